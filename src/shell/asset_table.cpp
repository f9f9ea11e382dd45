/*
 * Keeps the page's files compressed in a table sorted by key and answers lookups by binary search,
 * decompressing each hit into a fresh string. The embedded table is a function-local static over
 * generated data. Tables built from a file map put their strings and arrays in one shared store,
 * which the table keeps alive, so the views in the entries stay valid as long as the table lives.
 */
#include "shell/asset_table.hpp"

#include <algorithm>

#include "shell/html_scripts.hpp"

namespace peloryx::shell {

extern const AssetTableData kEmbeddedAssetData;  // generated at build time

const AssetEntry* AssetTable::find(std::string_view key) const {
  const AssetEntry* begin = m_data.entries;
  const AssetEntry* end = m_data.entries + m_data.count;
  // Binary search needs the entries sorted by key. If "/a.css" is missing between "/a.bin" and
  // "/b.js", `it` lands on "/b.js" and the exact comparison below answers nullptr.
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
  // Decompresses again on every call. A broken stream gives nothing, the same as a missing key.
  return decompress_asset(entry->data, entry->size);
}

std::vector<std::string> AssetTable::script_hashes(std::string_view key) const {
  std::vector<std::string> out;
  // Linear scan that keeps every hash stored under this key, in the order it was added.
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
  // Entries and hashes hold views and pointers into these vectors, so none of them may grow once
  // those arrays are built below.
  auto store = std::make_shared<Store>();
  store->keys.reserve(files.size());
  store->blobs.reserve(files.size());
  for (const auto& [path, bytes] : files) {  // std::map: already sorted
    // Keys are normalized to a leading "/", so "img/a.png" becomes "/img/a.png". If "a" and "/a"
    // are both given, both are kept and find returns only one of them.
    store->keys.push_back(path.starts_with("/") ? path : "/" + path);
    store->blobs.push_back(compress_asset(bytes));
    // Only HTML files get script hashes, one per inline script text.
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
  // Needed even though the map is sorted, because adding "/" can reorder keys. The map puts "/z"
  // before "a", but "/a" sorts before "/z".
  std::sort(store->entries.begin(), store->entries.end(),
            [](const AssetEntry& a, const AssetEntry& b) { return a.key < b.key; });
  for (size_t i = 0; i < store->hash_keys.size(); ++i) {
    store->hashes.push_back(ScriptHash{store->hash_keys[i], store->hash_exprs[i]});
  }
  auto table = std::make_shared<AssetTable>(AssetTableData{
      store->entries.data(), store->entries.size(), store->hashes.data(), store->hashes.size()});
  // Attaching the store ties its lifetime to the table.
  table->m_owned = store;
  return table;
}

const AssetTable& embedded_assets() {
  // Built once, on first use; the initialization is thread-safe.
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
