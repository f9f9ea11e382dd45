#pragma once
// Answers the web view's requests for the page's own origin from the
// embedded files: route fallbacks, media types and, for HTML, the security
// policy with the inline-script hashes and a fresh style nonce.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_config.hpp"
#include "shell/asset_table.hpp"

namespace peloryx::shell {

struct PageResponse {
  std::string key;  // the entry served
  std::string body;
  std::string media_type;
  std::optional<std::string> security_policy;  // HTML only
};

// `path` is the request's path (percent-encoded, with its leading "/").
// `shell_hashes` admit the shell's own injected scripts. Nothing when no
// entry matches after the fallbacks (or the entry does not decompress).
std::optional<PageResponse> serve_page_request(const AssetTable& assets, const AppConfig& config,
                                               std::string_view path,
                                               const std::vector<std::string>& shell_hashes);

// The policy text with the page's hashes and the nonce added.
std::string build_security_policy(const AppConfig& config,
                                  const std::vector<std::string>& script_hashes,
                                  std::string_view nonce);

// A media type from the key's extension, corrected by the leading bytes of
// pictures and sounds.
std::string media_type_for(std::string_view key, std::string_view body);

// 128 random bits, Base64.
std::string make_nonce();

}  // namespace peloryx::shell
