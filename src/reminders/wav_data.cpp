/*
 * Picks the WAV bytes to play for a sound kind, either from an override file in the sounds
 * directory or from the embedded assets, and scales the volume of 16-bit PCM data in place.
 * read_wav_file limits the size and checks the RIFF/WAVE signature before any bytes are returned.
 * inspect_wav walks the chunk list to find the format and the sample range, and scale_wav_volume
 * relies on that layout to rewrite each sample.
 */
#include "reminders/wav_data.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "core/assets.hpp"
#include "reminders/sound_playback.hpp"

namespace peloryx::reminders {
namespace {

namespace fs = std::filesystem;

// The 20 MiB cap is checked twice: once against the size the filesystem reports, and again against
// the bytes actually read, which can differ if the file changes in between.
constexpr uint64_t kMaxWavBytes = 20ull * 1024 * 1024;

// Paths are UTF-8 text on every platform.
fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Reads a little-endian value. The caller must keep at+1 (at+3 for u32_at) inside the string.
uint16_t u16_at(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}

uint32_t u32_at(const std::string& b, size_t at) {
  return static_cast<uint32_t>(u16_at(b, at)) | (static_cast<uint32_t>(u16_at(b, at + 2)) << 16);
}

}  // namespace

// Walks the chunks that follow the 12-byte RIFF header. Each chunk has a 4-byte id and a 32-bit
// size. A data range that runs past the buffer is clipped to it, and a later chunk with the same
// id replaces an earlier one.
WavLayout inspect_wav(const std::string& b) {
  WavLayout out;
  const uint64_t len = b.size();
  uint64_t pos = 12;
  while (pos + 8 <= len) {
    const uint32_t size = u32_at(b, pos + 4);
    const uint64_t begin = pos + 8;
    const uint64_t end = std::min<uint64_t>(begin + size, len);
    const std::string_view id(b.data() + pos, 4);
    // The 16-byte minimum keeps the reads at offsets 0, 8 and 14 in range: format tag 1 means PCM,
    // and bits per sample sits at offset 14.
    if (id == "fmt " && end - begin >= 16) {
      out.pcm16 = u16_at(b, begin) == 1 && u16_at(b, begin + 14) == 16;
      out.byte_rate = u32_at(b, begin + 8);
    } else if (id == "data") {
      out.data = std::pair<size_t, size_t>(begin, end);
    }
    // An odd-sized chunk is followed by one pad byte. For example, size 7 at begin 20 makes the
    // next chunk start at 28.
    const uint64_t next = begin + size + (size & 1u);
    if (next <= pos) break;
    pos = next;
  }
  return out;
}

// 44 bytes is the size of the canonical header. Only the two signatures are compared here.
bool has_wav_header(const std::string& b) {
  return b.size() >= 44 && b.compare(0, 4, "RIFF") == 0 && b.compare(8, 4, "WAVE") == 0;
}

// Returns an empty string when neither an override nor an embedded asset exists.
std::string choose_sound_bytes(SoundKind kind, const std::string& sounds_dir) {
  const std::string file = std::string(sound_kind_name(kind)) + ".wav";
  if (auto bytes = read_wav_file(sounds_dir + "/" + file)) return std::move(*bytes);
  return core::lookup_embedded_asset("/sounds/" + file).value_or(std::string());
}

Json to_json(const PlaySoundResult& result) {
  Json j = Json::object();
  j["played"] = result.played;
  j["backend"] = result.backend;
  return j;
}

std::optional<std::string> read_wav_file(const std::string& path_text) {
  const fs::path path = utf8_path(path_text);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxWavBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || bytes.size() > kMaxWavBytes) return std::nullopt;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return std::nullopt;
  }
  return bytes;
}

// A volume of 100 or more leaves the bytes unchanged. Below that, the gain is (volume/100)^1.35:
// volume 50 gives about 0.392, so a sample of 1000 becomes 392, and volume 0 silences the data.
void scale_wav_volume(std::string& bytes, unsigned volume) {
  if (volume >= 100) return;
  const WavLayout layout = inspect_wav(bytes);
  if (!layout.pcm16 || !layout.data) return;
  const float gain = std::pow(static_cast<float>(volume) / 100.0f, 1.35f);
  const auto [begin, end] = *layout.data;
  // A trailing odd byte is left untouched.
  for (size_t at = begin; at + 2 <= end; at += 2) {
    const auto sample = static_cast<int16_t>(u16_at(bytes, at));
    const float scaled = std::round(static_cast<float>(sample) * gain);
    const auto clamped = static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
    const auto bits = static_cast<uint16_t>(clamped);
    bytes[at] = static_cast<char>(bits & 0xFF);
    bytes[at + 1] = static_cast<char>(bits >> 8);
  }
}

}  // namespace peloryx::reminders
