#pragma once
// One setting's entry in config/settings.json, the table every default,
// range and boolean rule comes from, as the tests compare with it.
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/build_paths.hpp"
#include "util/json.hpp"

namespace peloryx::testing_support {

inline Json settings_json_entry(const std::string& key) {
  std::ifstream in(std::string(PELORYX_SOURCE_DIR) + "/config/settings.json");
  const Json table = Json::parse(in);
  for (const Json& entry : table.at("settings")) {
    if (entry.at("key") == key) return entry;
  }
  throw std::runtime_error("no setting " + key + " in config/settings.json");
}

}  // namespace peloryx::testing_support
