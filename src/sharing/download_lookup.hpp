#pragma once
// Finding the shelf entry a download names: through read connections of
// the run's own, each worker keeping one, and the shared connection when
// the database is not a file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sharing/sharing_server.hpp"

namespace peloryx::sharing {

struct DownloadEntry {
  std::string path;
  std::string display_name;
};

// The id after "/api/download/" (repeated prefixes removed); 0 when it does
// not parse.
int64_t parse_download_id(std::string_view path);
// The entry a listing would show under this id; nothing when there is none
// or the lookup failed.
std::optional<DownloadEntry> find_download(SharingContext& context, int64_t id);
// Drops the entry's row when its file is gone, as a listing would.
void forget_if_vanished(SharingContext& context, int64_t id, const std::string& path);
// A worker keeps the download reader it took until the worker ends; this
// hands it back to the run's pool.
void give_back_connection_reader(SharingContext& context);

}  // namespace peloryx::sharing
