#pragma once
// The page's files, stored compressed in a table sorted by key ("/" + path
// from the page root), and the inline-script hashes of its HTML files. The
// build generates the embedded table; tests build their own. The codec is
// the system's: Brotli on Linux, zlib's deflate on Windows (the mingw side
// has no Brotli); pack_assets writes the same one.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peloryx::shell {

struct AssetEntry {
  std::string_view key;
  const unsigned char* data;  // compressed stream (compress_asset)
  size_t size;
};

struct ScriptHash {
  std::string_view key;         // the HTML file
  std::string_view expression;  // "'sha256-...'"
};

struct AssetTableData {
  const AssetEntry* entries;  // sorted by key
  size_t count;
  const ScriptHash* hashes;
  size_t hash_count;
};

class AssetTable {
 public:
  explicit AssetTable(const AssetTableData& data) : m_data(data) {}

  // A table of the given files (path key -> bytes), compressed now; for tests.
  static std::shared_ptr<const AssetTable> from_files(
      const std::map<std::string, std::string>& files);

  // The decompressed bytes of the entry with exactly this key, in a fresh
  // buffer; nothing when there is no such entry or it does not decompress.
  std::optional<std::string> lookup(std::string_view key) const;
  bool contains(std::string_view key) const;
  // The inline-script hashes of one HTML file.
  std::vector<std::string> script_hashes(std::string_view key) const;
  size_t size() const { return m_data.count; }
  const AssetTableData& data() const { return m_data; }

 private:
  const AssetEntry* find(std::string_view key) const;

  AssetTableData m_data;
  // Backing store of tables built at run time.
  std::shared_ptr<void> m_owned;
};

// The page embedded in the executable.
const AssetTable& embedded_assets();

// The table's codec (one implementation per system). Compression answers
// an empty text when it fails (a stream is never empty); decompression
// nothing when the stream is broken or has bytes after its end.
std::string compress_asset(std::string_view bytes);
std::optional<std::string> decompress_asset(const unsigned char* data, size_t size);

}  // namespace peloryx::shell
