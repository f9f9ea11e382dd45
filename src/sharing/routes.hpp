#pragma once
// The routes behind the session check: upload, clipboard text, shelf
// listing and download.
#include <string_view>

#include "sharing/sharing_server.hpp"

namespace peloryx::sharing {

void handle_sharing_upload(HttpExchange& exchange, SharingContext& context);
void handle_sharing_clipboard(HttpExchange& exchange, SharingContext& context);
void handle_sharing_shelf(HttpExchange& exchange, SharingContext& context);
void handle_sharing_download(HttpExchange& exchange, std::string_view path,
                             SharingContext& context);

}  // namespace peloryx::sharing
