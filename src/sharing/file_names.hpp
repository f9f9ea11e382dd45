#pragma once
// The name rules of the phone's transfers: what an upload is stored as, and
// what a download is called in its answer.
#include <string>
#include <string_view>

namespace peloryx::sharing {

// "X-Filename" to a plain file name: percent escapes and "+" decoded, the
// composed form (NFC), folders, control characters and characters that
// show nothing dropped, at most 180 characters, no leading dots. Empty when
// nothing usable is left.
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
