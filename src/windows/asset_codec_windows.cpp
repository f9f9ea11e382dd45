// The page's table on Windows: zlib's deflate (the mingw side has no
// Brotli), as pack_assets writes it for this build.
#include <zlib.h>

#include <limits>

#include "shell/asset_table.hpp"

namespace peloryx::shell {

std::string compress_asset(std::string_view bytes) {
  // zlib counts lengths in uLong, so a larger input gets the empty result. No successful
  // compression returns that, because any zlib stream has a header and a checksum.
  if (bytes.size() > std::numeric_limits<uLong>::max()) return {};
  uLongf out_size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(out_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &out_size,
                reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()),
                Z_BEST_COMPRESSION) != Z_OK) {
    return {};
  }
  out.resize(out_size);
  return out;
}

std::optional<std::string> decompress_asset(const unsigned char* data, size_t size) {
  // avail_in is a uInt, so the whole input must fit in one pass.
  if (size > std::numeric_limits<uInt>::max()) return std::nullopt;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  stream.next_in = const_cast<Bytef*>(data);
  stream.avail_in = static_cast<uInt>(size);
  std::string out;
  char buffer[65536];
  int result;
  // inflate answers Z_OK while it makes progress; any other answer ends the loop.
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  } while (result == Z_OK);
  // Bytes left after the stream's end count as failure, as does a stream cut short.
  const bool whole = result == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace peloryx::shell
