#include "sharing/file_names.hpp"

#include <chrono>

#include "util/default_ignorable.hpp"
#include "util/text.hpp"
#include "util/unicode_nfc.hpp"
#include "util/windows_names.hpp"

namespace peloryx::sharing {
namespace {

constexpr std::size_t kNameCharacters = 180;
// Room under the file system's 255-byte name limit for " (999)" or
// "_" + milliseconds.
constexpr std::size_t kNameBytes = 200;

bool is_control(char32_t cp) {
  return cp <= 31 || (cp >= 127 && cp <= 159);
}

const char* content_type_for(const std::string& lower_name) {
  struct Ending {
    const char* suffix;
    const char* type;
  };
  static constexpr Ending kEndings[] = {
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".pdf", "application/pdf"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/plain; charset=utf-8"},
      {".zip", "application/zip"},
  };
  for (const Ending& ending : kEndings) {
    if (std::string_view(lower_name).ends_with(ending.suffix)) return ending.type;
  }
  return "application/octet-stream";
}

}  // namespace

std::string default_upload_name() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  return "upload_" + std::to_string(seconds) + ".bin";
}

std::string clean_upload_name(std::string_view header_value) {
  // One spelling of each name: "café" sent with a combining accent is the
  // same name as "café" sent with "é", so it cannot be stored twice.
  const std::string decoded(util::trim_unicode_whitespace(
      util::to_nfc(util::percent_decode(header_value, util::PercentPlus::form))));
  const std::size_t slash = decoded.find_last_of("/\\");
  const std::string last(util::trim_unicode_whitespace(
      slash == std::string::npos ? std::string_view(decoded)
                                 : std::string_view(decoded).substr(slash + 1)));
  // Characters that show nothing yet change a name: direction overrides
  // and isolates make it read differently from what it is, and a zero-width
  // character makes it look the same as another name on the shelf.
  const std::string visible = util::drop_default_ignorables(last);
  std::string kept;
  std::size_t characters = 0;
  util::for_each_code_point(visible, [&](char32_t cp, std::string_view bytes) {
    if (is_control(cp) || cp == '"' || cp == '/' || cp == '\\') return;
    if (characters >= kNameCharacters || kept.size() + bytes.size() > kNameBytes) {
      characters = kNameCharacters;
      return;
    }
    kept.append(bytes);
    ++characters;
  });
  std::string name(util::trim_unicode_whitespace(kept));
  const std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) return std::string();
#ifdef _WIN32
  // A phone must never name a device or a reserved character on Windows.
  return util::windows_safe_file_name(name.substr(first));
#else
  return name.substr(first);
#endif
}

DownloadNames download_names(std::string_view display_name) {
  const std::string text = util::lossy_utf8(display_name);
  std::string safe;
  util::for_each_code_point(text, [&](char32_t cp, std::string_view bytes) {
    if (is_control(cp)) return;
    if (cp == '"' || cp == '/' || cp == '\\') {
      safe.push_back('_');
    } else {
      safe.append(bytes);
    }
  });
  DownloadNames names;
  names.content_type = content_type_for(util::ascii_lower(text));
  util::for_each_code_point(safe, [&](char32_t cp, std::string_view bytes) {
    if (cp > 127 || cp == ';') {
      names.ascii_name.push_back('_');
    } else {
      names.ascii_name.append(bytes);
    }
  });
  if (util::trim_unicode_whitespace(names.ascii_name).empty()) {
    names.ascii_name = "peloryx_download.bin";
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : safe) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      names.encoded_name.push_back(c);
    } else {
      names.encoded_name.push_back('%');
      names.encoded_name.push_back(kHex[byte >> 4]);
      names.encoded_name.push_back(kHex[byte & 0x0F]);
    }
  }
  return names;
}

}  // namespace peloryx::sharing
