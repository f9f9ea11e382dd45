/*
 * Keeps one process-wide asset lookup behind a mutex: set_asset_lookup replaces it, while
 * lookup_embedded_asset copies it under the lock, calls the copy unlocked, and answers nothing
 * when none is set.
 */
#include "core/assets.hpp"

#include <mutex>

namespace peloryx::core {
namespace {

std::mutex& lookup_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

AssetLookup& lookup_slot() {
  static auto* slot = new AssetLookup;
  return *slot;
}

}  // namespace

void set_asset_lookup(AssetLookup lookup) {
  std::lock_guard lock(lookup_mutex());
  lookup_slot() = std::move(lookup);
}

std::optional<std::string> lookup_embedded_asset(std::string_view key) {
  AssetLookup lookup;
  {
    std::lock_guard lock(lookup_mutex());
    lookup = lookup_slot();
  }
  if (!lookup) return std::nullopt;
  return lookup(key);
}

}  // namespace peloryx::core
