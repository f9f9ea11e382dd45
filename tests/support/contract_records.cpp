/*
 * Checks JSON values against the contract in config/events.json, read once per process: named
 * record shapes under "records" and event payload shapes under "events". A shape is either a type
 * string, handled by has_type, or an object of fields, handled by has_contract_shape; the two call
 * each other, so records may nest records and arrays of them. Failures carry a message naming the
 * field and the offending JSON.
 */
#include "support/contract_records.hpp"

#include <fstream>
#include <sstream>

#include "support/build_paths.hpp"

namespace peloryx::testing_support {
namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// Splits the type on '|' and tries each alternative in turn, succeeding on the first that matches;
// for "Foo[]|null" an array whose every item has shape Foo passes, as does null, and an empty
// array passes too.
AssertionResult has_type(const Json& value, const std::string& type) {
  const Json& records = contract_events().at("records");
  std::stringstream alternatives(type);
  for (std::string alternative; std::getline(alternatives, alternative, '|');) {
    if (alternative.size() > 2 && alternative.ends_with("[]")) {
      if (!value.is_array()) continue;
      const Json item = alternative.substr(0, alternative.size() - 2);
      bool all = true;
      for (const Json& v : value) all = all && has_contract_shape(v, item);
      if (all) return AssertionSuccess();
    } else if (alternative == "unknown" || (alternative == "null" && value.is_null()) ||
               (alternative == "bool" && value.is_boolean()) ||
               (alternative == "number" && value.is_number()) ||
               (alternative == "string" && value.is_string())) {
      return AssertionSuccess();
    } else if (records.contains(alternative)) {
      auto record = has_contract_shape(value, records.at(alternative));
      if (record) return record;
      // A record's own failure detail is kept only when the record was the whole type; for a union
      // the generic message below is given.
      if (type == alternative) return AssertionFailure() << alternative << ": " << record.message();
    }
  }
  return AssertionFailure() << value.dump() << " is not " << type;
}

}  // namespace

const Json& contract_events() {
  static const Json events = [] {
    std::ifstream in(std::string(PELORYX_SOURCE_DIR) + "/config/events.json");
    return Json::parse(in);
  }();
  return events;
}

// Walks the value's fields in step with the shape's, so fields must come in the shape's order:
// with shape {a, b?, c}, {a, c} passes, {c, a} fails at "a", and a field left over at the end
// fails as unlisted.
AssertionResult has_contract_shape(const Json& value, const Json& shape) {
  if (shape.is_string()) return has_type(value, shape.get<std::string>());
  if (!value.is_object()) return AssertionFailure() << value.dump() << " is not an object";
  auto it = value.begin();
  for (const auto& [field, inner] : shape.items()) {
    const bool optional = field.ends_with('?');
    const std::string key = optional ? field.substr(0, field.size() - 1) : field;
    if (it == value.end() || it.key() != key) {
      if (optional) continue;
      return AssertionFailure() << "\"" << key << "\" expected next in " << value.dump();
    }
    if (auto field_ok = has_contract_shape(it.value(), inner); !field_ok)
      return AssertionFailure() << key << ": " << field_ok.message();
    ++it;
  }
  if (it != value.end())
    return AssertionFailure() << "\"" << it.key() << "\" is not listed in " << value.dump();
  return AssertionSuccess();
}

AssertionResult written_as_record(const Json& value, const std::string& record) {
  const Json& records = contract_events().at("records");
  if (!records.contains(record)) return AssertionFailure() << "no record " << record;
  if (auto ok = has_contract_shape(value, records.at(record)); !ok)
    return AssertionFailure() << record << ": " << ok.message();
  return AssertionSuccess();
}

AssertionResult sent_as_listed(std::string_view event, const Json& payload) {
  // Only the first listed entry with this name is checked; a name not listed fails.
  for (const Json& listed : contract_events().at("events")) {
    if (listed.at("name") != event) continue;
    // An event without "kinds" has one payload shape; with kinds, the payload must be exactly
    // {"type", "payload"}, with "type" first and naming a listed kind whose shape the inner
    // payload must match.
    if (!listed.contains("kinds")) {
      if (auto ok = has_contract_shape(payload, listed.at("payload")); !ok)
        return AssertionFailure() << event << ": " << ok.message();
      return AssertionSuccess();
    }
    const Json& kinds = listed.at("kinds");
    const auto type = payload.is_object() ? payload.find("type") : payload.end();
    if (!payload.is_object() || payload.size() != 2 || payload.begin().key() != "type" ||
        !type->is_string() || !kinds.contains(type->get<std::string>()) ||
        !payload.contains("payload"))
      return AssertionFailure() << event << ": not {\"type\": a listed kind, \"payload\": ...}: "
                                << payload.dump();
    if (auto ok = has_contract_shape(payload.at("payload"), kinds.at(type->get<std::string>()));
        !ok)
      return AssertionFailure() << event << " " << type->get<std::string>() << ": " << ok.message();
    return AssertionSuccess();
  }
  return AssertionFailure() << event << " is not in config/events.json";
}

}  // namespace peloryx::testing_support
