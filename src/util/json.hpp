#pragma once
// JSON as the page and the database records see it: keys keep the order in
// which they were written.
#include <nlohmann/json.hpp>
#include <string>

namespace peloryx {

using Json = nlohmann::ordered_json;

// Serialises without throwing on invalid UTF-8 from outside data (player
// metadata, clipboard text): bad bytes become U+FFFD.
inline std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace peloryx
