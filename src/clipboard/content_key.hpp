#pragma once
// Keys that identify clipboard contents by their bytes. Both are stored in
// the database and name cache files, so their output must never change.
#include <cstdint>
#include <string>
#include <string_view>

namespace peloryx::clipboard {

// prefix ":" h1 h2 "_" length, where h1 (FNV-1a 64) and h2 (same walk with
// the golden-ratio multiplier and another seed) run over header_a,
// header_b and the content length as little-endian 64-bit numbers, then
// the content bytes. One pass, no copy.
std::string hash_clipboard_content(std::string_view prefix, uint64_t header_a, uint64_t header_b,
                                   std::string_view bytes);

// The `hash` of a text row: FNV-1a 64 of the (already trimmed) text's bytes
// as 16 lower-case hex digits.
std::string hash_clipboard_text(std::string_view trimmed_text);

// Cache file name for an image key: every character that is not an ASCII
// letter or digit becomes "_", then ".png".
std::string clipboard_image_file_name(std::string_view key);

}  // namespace peloryx::clipboard
