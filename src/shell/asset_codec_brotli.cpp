// The page's table on Linux: Brotli, as pack_assets writes it there.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include "shell/asset_table.hpp"

namespace peloryx::shell {

std::string compress_asset(std::string_view bytes) {
  // A bound of 0 means the input is too large for Brotli to bound, so a rough size is tried
  // instead.
  size_t out_size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (out_size == 0) out_size = bytes.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                             &out_size, reinterpret_cast<uint8_t*>(out.data()))) {
    // Failure is answered as an empty string.
    return {};
  }
  out.resize(out_size);
  return out;
}

std::optional<std::string> decompress_asset(const unsigned char* data, size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  char buffer[65536];
  size_t available_in = size;
  const uint8_t* next_in = data;
  BrotliDecoderResult result;
  // Decodes in 64 KiB pieces for as long as the decoder asks for more output room.
  do {
    size_t available_out = sizeof buffer;
    auto* next_out = reinterpret_cast<uint8_t*>(buffer);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(buffer, sizeof buffer - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // Truncated input ends the loop with NEEDS_MORE_INPUT, and leftover bytes follow a complete
  // stream; both, like a decoding error, answer nothing.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

}  // namespace peloryx::shell
