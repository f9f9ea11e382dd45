/*
 * Makes the run's two secrets and compares presented values against them. Both generators draw
 * from util::fill_random and fall back to the wall clock, in nanoseconds since the epoch, only
 * when that source fails. The fixed constants and the process id only keep a fallback from being
 * the bare clock.
 */
#include "sharing/secrets.hpp"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "util/random.hpp"

namespace peloryx::sharing {
namespace {

using u128 = unsigned __int128;

// Any fixed values serve: they only keep the clock fallbacks from being the
// bare clock.
constexpr uint64_t kPinMix = 0x9e3779b97f4a7c15ULL;
constexpr u128 kBeforeEpoch = 0x5eed'c0de'5eed'c0deULL;
constexpr std::array<uint8_t, 16> kTokenPatternA = {0x3a, 0x91, 0x5c, 0xe2, 0x07, 0xbd, 0x64, 0x18,
                                                    0xf5, 0x2e, 0x89, 0x40, 0xd3, 0x76, 0x1b, 0xac};
constexpr std::array<uint8_t, 16> kTokenPatternB = {0xc4, 0x0f, 0x7a, 0x93, 0x5e, 0xe1, 0x28, 0xb6,
                                                    0x4d, 0x82, 0xf9, 0x35, 0x6b, 0x10, 0xa7, 0xde};

std::optional<u128> nanos_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // A clock set before the epoch gives no reading, and each caller puts its own fixed value in its
  // place.
  if (nanos < 0) return std::nullopt;
  return static_cast<u128>(nanos);
}

}  // namespace

std::string generate_pin() {
  constexpr uint32_t kUsableBelow = 4'294'000'000U;  // largest multiple of 10^6 below 2^32
  uint64_t pin = 0;
  bool drawn = false;
  // Draws at or above the bound are drawn again, so each of the million remainders comes from
  // exactly 4294 values. For example, 123,456,789 gives 456789, while 4,294,500,000 is redrawn.
  for (int attempt = 0; attempt < 32 && !drawn; ++attempt) {
    uint32_t value = 0;
    if (util::fill_random(&value, sizeof value) && value < kUsableBelow) {
      pin = value % 1'000'000U;
      drawn = true;
    }
  }
  if (!drawn) {
    const u128 t = nanos_since_epoch().value_or(kBeforeEpoch);
    const u128 mixed = t ^ kPinMix ^ (static_cast<u128>(::getpid()) << 16);
    pin = static_cast<uint64_t>(mixed % 1'000'000U);
  }
  // The digits are filled from the last one backwards, so a PIN of 42 becomes "000042".
  std::string text(6, '0');
  for (int i = 5; i >= 0; --i) {
    text[static_cast<size_t>(i)] = static_cast<char>('0' + pin % 10);
    pin /= 10;
  }
  return text;
}

std::string generate_session_token() {
  std::array<uint8_t, 32> bytes{};
  if (!util::fill_random(bytes.data(), bytes.size())) {
    // In the fallback, the clock's 16 bytes, lowest first, fill both halves, each half masked with
    // its own pattern.
    u128 t = nanos_since_epoch().value_or(0);
    std::array<uint8_t, 16> clock{};
    for (auto& b : clock) {
      b = static_cast<uint8_t>(t & 0xff);
      t >>= 8;
    }
    for (size_t i = 0; i < 16; ++i) {
      bytes[i] = clock[i] ^ kTokenPatternA[i];
      bytes[16 + i] = clock[i] ^ kTokenPatternB[i];
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  // Each byte becomes two digits, high nibble first, so 0x3a gives "3a".
  for (const uint8_t b : bytes) {
    text.push_back(kHex[b >> 4]);
    text.push_back(kHex[b & 0x0f]);
  }
  return text;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  // Unequal lengths return at once, so only the length can show in the time taken.
  if (a.size() != b.size()) return false;
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<uint8_t>(diff | (static_cast<uint8_t>(a[i]) ^ static_cast<uint8_t>(b[i])));
  }
  return diff == 0;
}

}  // namespace peloryx::sharing
