#pragma once
// The routes behind the session check: upload, clipboard text, shelf
// listing and download, with the name rules they rely on.
#include <string>
#include <string_view>

#include "sharing/sharing_server.hpp"

namespace peloryx::sharing {

void handle_sharing_upload(HttpExchange& exchange, SharingContext& context);
void handle_sharing_clipboard(HttpExchange& exchange, SharingContext& context);
void handle_sharing_shelf(HttpExchange& exchange, SharingContext& context);
void handle_sharing_download(HttpExchange& exchange, std::string_view path,
                             SharingContext& context);
// A worker keeps the download reader it took until the worker ends; this
// hands it back to the run's pool.
void give_back_connection_reader(SharingContext& context);

// "X-Filename" to a plain file name: percent escapes and "+" decoded,
// folders and control characters dropped, at most 180 characters, no
// leading dots. Empty when nothing usable is left.
std::string clean_upload_name(std::string_view header_value);
// "upload_" + Unix seconds + ".bin".
std::string default_upload_name();

struct DownloadNames {
  std::string content_type;
  std::string ascii_name;
  std::string encoded_name;
};
DownloadNames download_names(std::string_view display_name);

}  // namespace peloryx::sharing
