#include "shell/asset_table.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>

#include "shell/html_scripts.hpp"

namespace peloryx::shell {

extern const AssetTableData kEmbeddedAssetData;  // generated at build time

std::string brotli_compress(std::string_view bytes) {
  size_t out_size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (out_size == 0) out_size = bytes.size() + 1024;
  std::string out(out_size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                             &out_size, reinterpret_cast<uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(out_size);
  return out;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  char buffer[65536];
  size_t available_in = size;
  const uint8_t* next_in = data;
  BrotliDecoderResult result;
  do {
    size_t available_out = sizeof buffer;
    auto* next_out = reinterpret_cast<uint8_t*>(buffer);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(buffer, sizeof buffer - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  const AssetEntry* begin = m_data.entries;
  const AssetEntry* end = m_data.entries + m_data.count;
  const AssetEntry* it = std::lower_bound(
      begin, end, key, [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  return (it != end && it->key == key) ? it : nullptr;
}

bool AssetTable::contains(std::string_view key) const {
  return find(key) != nullptr;
}

std::optional<std::string> AssetTable::lookup(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decompress(entry->data, entry->size);
}

std::vector<std::string> AssetTable::script_hashes(std::string_view key) const {
  std::vector<std::string> out;
  for (size_t i = 0; i < m_data.hash_count; ++i) {
    if (m_data.hashes[i].key == key) out.emplace_back(m_data.hashes[i].expression);
  }
  return out;
}

std::shared_ptr<const AssetTable> AssetTable::from_files(
    const std::map<std::string, std::string>& files) {
  struct Store {
    std::vector<std::string> keys, blobs, hash_keys, hash_exprs;
    std::vector<AssetEntry> entries;
    std::vector<ScriptHash> hashes;
  };
  auto store = std::make_shared<Store>();
  store->keys.reserve(files.size());
  store->blobs.reserve(files.size());
  for (const auto& [path, bytes] : files) {  // std::map: already sorted
    store->keys.push_back(path.starts_with("/") ? path : "/" + path);
    store->blobs.push_back(brotli_compress(bytes));
    if (store->keys.back().ends_with(".html")) {
      for (std::string_view script : inline_script_texts(bytes)) {
        store->hash_keys.push_back(store->keys.back());
        store->hash_exprs.push_back(sha256_source_expression(script));
      }
    }
  }
  for (size_t i = 0; i < store->keys.size(); ++i) {
    store->entries.push_back(
        AssetEntry{store->keys[i], reinterpret_cast<const unsigned char*>(store->blobs[i].data()),
                   store->blobs[i].size()});
  }
  std::sort(store->entries.begin(), store->entries.end(),
            [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
  for (size_t i = 0; i < store->hash_keys.size(); ++i) {
    store->hashes.push_back(ScriptHash{store->hash_keys[i], store->hash_exprs[i]});
  }
  auto table = std::make_shared<AssetTable>(AssetTableData{
      store->entries.data(), store->entries.size(), store->hashes.data(), store->hashes.size()});
  table->m_owned = store;
  return table;
}

const AssetTable& embedded_assets() {
  static const AssetTable table(kEmbeddedAssetData);
  return table;
}

}  // namespace peloryx::shell

#include "shell/assets.hpp"

namespace peloryx::shell {
std::optional<std::string> lookup_asset(std::string_view key) {
  return embedded_assets().lookup(key);
}
}  // namespace peloryx::shell
