/*
 * Builds the text keys that name clipboard contents by their bytes. The content key runs two hash
 * lanes and renders them as the prefix, 32 hex digits and the decimal length. The text key uses
 * one lane. The file name keeps only ASCII letters and digits. TwoLane folds the fixed-width
 * header numbers byte by byte, then hash_clipboard_content walks the content in local copies of
 * the same two states.
 */
#include "clipboard/content_key.hpp"

#include <charconv>

namespace peloryx::clipboard {
namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr uint64_t kSecondSeed = 0xaf63bd4c8601b7dfULL;
constexpr uint64_t kSecondPrime = 0x9e3779b97f4a7c15ULL;

void append_hex64(std::string& out, uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Emits the top nibble first and always writes 16 digits, so 0x1f becomes fifteen zeros then f,
  // that is 000000000000001f.
  for (int shift = 60; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

struct TwoLane {
  uint64_t h1 = kFnvOffset;
  uint64_t h2 = kSecondSeed;

  void feed(uint8_t b) {
    h1 = (h1 ^ b) * kFnvPrime;
    h2 = (h2 ^ b) * kSecondPrime;
  }
  void feed_le64(uint64_t v) {
    // Feeds the lowest byte first, so the key does not depend on the machine's byte order.
    for (int i = 0; i < 8; ++i) feed(static_cast<uint8_t>(v >> (8 * i)));
  }
};

}  // namespace

std::string hash_clipboard_content(std::string_view prefix, uint64_t header_a, uint64_t header_b,
                                   std::string_view bytes) {
  TwoLane lanes;
  lanes.feed_le64(header_a);
  lanes.feed_le64(header_b);
  lanes.feed_le64(static_cast<uint64_t>(bytes.size()));
  // Locals keep the two lanes in registers across the long loop.
  uint64_t h1 = lanes.h1, h2 = lanes.h2;
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    h1 = (h1 ^ b) * kFnvPrime;
    h2 = (h2 ^ b) * kSecondPrime;
  }

  std::string out;
  // Room for the prefix, the colon, 32 hex digits, the underscore and at most 20 decimal digits of
  // a 64-bit length.
  out.reserve(prefix.size() + 1 + 32 + 1 + 20);
  out.append(prefix);
  out += ':';
  append_hex64(out, h1);
  append_hex64(out, h2);
  out += '_';
  char digits[24];
  // 24 bytes hold the 20 digits of the largest 64-bit value, so this conversion always fits.
  const auto res =
      std::to_chars(digits, digits + sizeof digits, static_cast<uint64_t>(bytes.size()));
  out.append(digits, res.ptr);
  return out;
}

std::string hash_clipboard_text(std::string_view trimmed_text) {
  uint64_t h = kFnvOffset;
  // The same walk as lane one, with no header or length mixed in, so it never equals a content
  // key's hex part.
  for (const char c : trimmed_text) h = (h ^ static_cast<uint8_t>(c)) * kFnvPrime;
  std::string out;
  out.reserve(16);
  append_hex64(out, h);
  return out;
}

std::string clipboard_image_file_name(std::string_view key) {
  std::string name;
  name.reserve(key.size() + 4);
  for (const char c : key) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += keep ? c : '_';
  }
  name += ".png";
  return name;
}

}  // namespace peloryx::clipboard
