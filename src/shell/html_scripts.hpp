#pragma once
// Inline <script> elements of an HTML document and the source expressions
// that admit them under the security policy. Shared by the asset packer
// (build time) and the shell (for its own injected script).
#include <string>
#include <string_view>
#include <vector>

namespace peloryx::shell {

// The exact text between the tags of every <script> element without a src
// attribute, in document order.
std::vector<std::string_view> inline_script_texts(std::string_view html);

// "'sha256-<base64>'" over the bytes of `text`.
std::string sha256_source_expression(std::string_view text);

}  // namespace peloryx::shell
