/*
 * Turns a request path into an embedded file and the headers it needs. serve_page_request tries
 * the path, then the path with ".html", then its folder's index.html, and finally the root
 * index.html, so an unknown route falls back to the page. The media type comes from
 * media_type_for, which trusts text extensions and lets the leading bytes correct picture and
 * sound ones. For HTML, each response gets a fresh nonce: it replaces the configured placeholder
 * in the body and goes into style-src, while the entry's inline-script hashes and the shell's go
 * into script-src.
 */
#include "shell/page_server.hpp"

#include <cstring>

#include "util/base64.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace peloryx::shell {
namespace {

std::string_view extension_of(std::string_view key) {
  // Slash or backslash: in "dir.v2/file" the last dot comes before the last separator, so there is
  // no extension; "a.tar.gz" gives "gz".
  const size_t slash = key.find_last_of("/\\");  // the last component, on either system
  const size_t dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

std::string sniffed_type(std::string_view body) {
  auto starts = [&](std::string_view magic, size_t at = 0) {
    return body.size() >= at + magic.size() && body.substr(at, magic.size()) == magic;
  };
  // Signatures are matched at offset 0, except the RIFF formats, whose subtype sits at offset 8;
  // an empty result means no known signature.
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
  if (starts("RIFF") && starts("WAVE", 8)) return "audio/wav";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("OggS")) return "audio/ogg";
  if (starts("ID3")) return "audio/mpeg";
  return {};
}

}  // namespace

std::string media_type_for(std::string_view key, std::string_view body) {
  // Lowercased, so "LOGO.PNG" matches "png". The text, font and icon types below come from the
  // extension alone, before any sniffing.
  const std::string ext = util::ascii_lower(extension_of(key));
  if (ext == "html" || ext == "htm") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "txt") return "text/plain; charset=utf-8";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ico") return "image/x-icon";
  // Sniffed bytes win over the remaining extensions: "a.png" holding JPEG bytes is served as
  // image/jpeg, and a file with no extension but PNG bytes as image/png.
  const std::string sniffed = sniffed_type(body);
  if (!sniffed.empty()) return sniffed;
  if (ext == "png") return "image/png";
  if (ext == "webp") return "image/webp";
  if (ext == "wav") return "audio/wav";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "ogg") return "audio/ogg";
  if (ext == "bmp") return "image/bmp";
  if (ext == "mp4") return "video/mp4";
  if (ext == "webm") return "video/webm";
  return "application/octet-stream";
}

std::string make_nonce() {
  char bytes[16];
  // Retries until fill_random reports success; 16 bytes give 24 Base64 characters.
  while (!util::fill_random(bytes, sizeof bytes)) {
  }
  return util::base64_encode({bytes, sizeof bytes});
}

std::string build_security_policy(const AppConfig& config,
                                  const std::vector<std::string>& script_hashes,
                                  std::string_view nonce) {
  std::string out;
  bool has_script = false, has_style = false;
  // script-src gets every hash and style-src the nonce, whichever source added the directive; the
  // flags record that each appeared. Example: config {default-src: 'self'}, hash h1 and nonce N
  // give "default-src 'self'; script-src 'self' h1; style-src 'self' 'nonce-N'".
  auto append = [&](const std::string& name, const std::vector<std::string>& sources) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) out += " " + s;
    if (name == "script-src") {
      has_script = true;
      for (const auto& h : script_hashes) out += " " + h;
    } else if (name == "style-src") {
      has_style = true;
      out += " 'nonce-" + std::string(nonce) + "'";
    }
  };
  for (const auto& [name, sources] : config.security_policy) append(name, sources);
  if (!has_script) append("script-src", {"'self'"});
  if (!has_style) append("style-src", {"'self'"});
  return out;
}

std::optional<PageResponse> serve_page_request(const AssetTable& assets, const AppConfig& config,
                                               std::string_view path,
                                               const std::vector<std::string>& shell_hashes) {
  // Only one trailing slash goes, so "/docs/" tries "/docs", "/docs.html", "/docs/index.html" and
  // last "/index.html"; "/" becomes empty and so index.html.
  if (path.ends_with("/")) path.remove_suffix(1);
  std::string p = util::percent_decode(path);
  if (p.empty()) {
    p = "index.html";
  } else if (p.front() == '/') {
    p.erase(0, 1);
  }
  const std::string candidates[] = {"/" + p, "/" + p + ".html", "/" + p + "/index.html",
                                    "/index.html"};
  for (const auto& key : candidates) {
    if (!assets.contains(key)) continue;
    std::optional<std::string> body = assets.lookup(key);
    // Once an entry that exists fails to load, no later candidate is tried.
    if (!body) return std::nullopt;  // a broken entry counts as missing
    PageResponse response;
    response.key = key;
    response.media_type = media_type_for(key, *body);
    if (response.media_type.starts_with("text/html")) {
      const std::string nonce = make_nonce();
      const std::string& placeholder = config.style_nonce_placeholder;
      if (!placeholder.empty()) {
        // The search resumes past the inserted nonce, so text inside the nonce is never taken for
        // another placeholder.
        for (size_t at = body->find(placeholder); at != std::string::npos;
             at = body->find(placeholder, at + nonce.size())) {
          body->replace(at, placeholder.size(), nonce);
        }
      }
      std::vector<std::string> hashes = assets.script_hashes(key);
      hashes.insert(hashes.end(), shell_hashes.begin(), shell_hashes.end());
      response.security_policy = build_security_policy(config, hashes, nonce);
    }
    response.body = std::move(*body);
    return response;
  }
  return std::nullopt;
}

}  // namespace peloryx::shell
