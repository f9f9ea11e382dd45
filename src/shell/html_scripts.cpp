/*
 * Finds each inline script in an HTML text and builds the hash source expression that admits it
 * under the security policy. inline_script_texts scans case-insensitively for "<script" followed
 * by whitespace, '>', '/' or the end of the text. It finds the start tag's end with tag_end, which
 * skips any '>' inside quotes, then the next "</script". It keeps the text in between unless
 * has_src_attribute finds src among the tag's attributes. The returned views point into the given
 * html, so that text must outlive them.
 */
#include "shell/html_scripts.hpp"

#include <cctype>

#include "util/base64.hpp"
#include "util/sha256.hpp"

namespace peloryx::shell {
namespace {

char lower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// Only the haystack is lowered, so the needle must be given in lowercase; a needle longer than the
// haystack gives npos at once.
size_t find_ci(std::string_view hay, std::string_view needle, size_t from) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() && lower(hay[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// True when the start tag's attribute list holds an attribute named "src".
bool has_src_attribute(std::string_view attrs) {
  size_t i = 0;
  while (i < attrs.size()) {
    while (i < attrs.size() && (is_space(attrs[i]) || attrs[i] == '/')) ++i;
    const size_t name_start = i;
    while (i < attrs.size() && !is_space(attrs[i]) && attrs[i] != '=' && attrs[i] != '/') ++i;
    std::string name;
    for (size_t k = name_start; k < i; ++k) name += lower(attrs[k]);
    while (i < attrs.size() && is_space(attrs[i])) ++i;
    if (i < attrs.size() && attrs[i] == '=') {
      ++i;
      while (i < attrs.size() && is_space(attrs[i])) ++i;
      if (i < attrs.size() && (attrs[i] == '"' || attrs[i] == '\'')) {
        const char quote = attrs[i++];
        while (i < attrs.size() && attrs[i] != quote) ++i;
        if (i < attrs.size()) ++i;
      } else {
        while (i < attrs.size() && !is_space(attrs[i])) ++i;
      }
    }
    // A bare src counts too, with or without a value, and names are lowered first, so SRC matches.
    if (name == "src") return true;
    if (i == name_start) ++i;  // never stall on a stray character
  }
  return false;
}

// End of a start tag, skipping '>' inside quoted attribute values.
size_t tag_end(std::string_view html, size_t from) {
  char quote = 0;
  for (size_t i = from; i < html.size(); ++i) {
    const char c = html[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> inline_script_texts(std::string_view html) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while ((pos = find_ci(html, "<script", pos)) != std::string_view::npos) {
    // 7 is the length of "<script"; a longer name such as "<scripts" fails the next test and the
    // search goes on from after_name.
    const size_t after_name = pos + 7;
    if (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>' &&
        html[after_name] != '/') {
      pos = after_name;
      continue;
    }
    const size_t end = tag_end(html, after_name);
    if (end == std::string_view::npos) break;
    const size_t close = find_ci(html, "</script", end + 1);
    if (close == std::string_view::npos) break;
    if (!has_src_attribute(html.substr(after_name, end - after_name))) {
      // For "<script>a</script>" the '>' sits at 7 and the close at 9, giving the one character at
      // 8.
      out.push_back(html.substr(end + 1, close - end - 1));
    }
    pos = close + 8;
  }
  return out;
}

std::string sha256_source_expression(std::string_view text) {
  const auto digest = util::sha256(text);
  return "'sha256-" +
         util::base64_encode({reinterpret_cast<const char*>(digest.data()), digest.size()}) + "'";
}

}  // namespace peloryx::shell
