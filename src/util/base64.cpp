/*
 * Encodes bytes as standard Base64 with "=" padding, and decodes it strictly. Encoding packs each
 * three bytes into 24 bits and reads them out as four 6-bit letters, padding a short tail.
 * Decoding checks every symbol, the length and the padding before it makes any byte. It then
 * streams 6-bit values into an accumulator and emits a byte whenever eight bits are ready.
 */
#include "util/base64.hpp"

#include <cstdint>

namespace peloryx::util {

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes becomes four characters: 5 bytes reserve (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() - i;
  // One leftover byte fills 12 bits, the last 4 of them zero: two letters and two "=".
  if (rest == 1) {
    const uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const uint32_t v =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, std::string& error) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Padding may only close the text: at most two "=" at the very end.
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const size_t data_len = text.size() - padding;
  for (size_t i = 0; i < data_len; ++i) {
    if (value_of(text[i]) < 0) {
      error = "Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) +
              ", offset " + std::to_string(i) + ".";
      return std::nullopt;
    }
  }
  // A length of 1 mod 4 leaves 6 bits, short of a byte. Lengths of 2 and 3 mod 4 carry one and two
  // bytes.
  if (data_len % 4 == 1) {
    error = "Invalid input length.";
    return std::nullopt;
  }
  // For example, data_len 6 leaves 2, so two "=" are expected; 7 expects one; 8 expects none.
  const size_t expected_padding = (4 - data_len % 4) % 4;
  if (padding != expected_padding) {
    error = "Invalid padding";
    return std::nullopt;
  }
  std::string out;
  out.reserve(data_len / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < data_len; ++i) {
    // acc keeps shifting left and drops old high bits. That does no harm, because bits stays under
    // 8 after each emit and only the low bits are read.
    acc = (acc << 6) | static_cast<uint32_t>(value_of(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The 2 or 4 bits left from a short last group must be zero, so each byte string has one
  // spelling: "QQ==" passes, "QR==" fails.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    error = "Invalid last symbol " +
            std::to_string(static_cast<unsigned char>(text[data_len - 1])) + ", offset " +
            std::to_string(data_len - 1) + ".";
    return std::nullopt;
  }
  return out;
}

}  // namespace peloryx::util
