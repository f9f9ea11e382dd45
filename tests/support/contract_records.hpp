#pragma once
// The events and records of config/events.json, as the tests hold the native
// side to them: what the page's generated types promise is what is sent.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "util/json.hpp"

namespace peloryx::testing_support {

// config/events.json, read once.
const Json& contract_events();

// Whether `value` has the contract shape `shape`: a type text ("number|null",
// "string[]", a record name) or an object of field shapes, whose keys come
// in the listed order (a key ending in ? may be missing) and no others.
::testing::AssertionResult has_contract_shape(const Json& value, const Json& shape);

// Whether `value` is written as the record `record` says.
::testing::AssertionResult written_as_record(const Json& value, const std::string& record);

// Whether the event is listed and its payload has the listed shape; an event
// with kinds is {"type": a listed kind, "payload": that kind's record}.
::testing::AssertionResult sent_as_listed(std::string_view event, const Json& payload);

}  // namespace peloryx::testing_support
