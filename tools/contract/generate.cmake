# Writes the native side of the command and event contract:
#   cmake -DCOMMANDS=config/commands.json -DEVENTS=config/events.json -DOUT=<dir> -P generate.cmake
# gives <dir>/contract/command_specs.hpp, <dir>/contract/command_args.hpp,
# <dir>/contract/bridge_kinds.hpp (the bridge's message kinds),
# <dir>/contract/event_names.hpp (event names and the kinds of an enveloped
# event) and <dir>/contract/records.hpp (record keys).
# A file is only rewritten when its text changes, so nothing rebuilds for a
# run that changed nothing.

function(write_if_changed path text)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${text}")
endfunction()

# string(JSON <mode>) on `json` that stops at a malformed contract.
function(json out mode json)
  string(JSON value ERROR_VARIABLE error ${mode} "${json}" ${ARGN})
  if(error)
    message(FATAL_ERROR "${error}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

set(arg_types string String bool Bool u8 U8 u16 U16 u32 U32 u64 U64 i32 I32 i64 I64 f64 F64)
set(modes inCall InCall task Task blocking Blocking ordered Ordered network Network)

# Answers the second word of the pair whose first word is `key`.
function(lookup out key)
  list(FIND ARGN "${key}" index)
  math(EXPR odd "${index} % 2")
  if(index LESS 0 OR odd)
    message(FATAL_ERROR "unknown value '${key}' in the contract")
  endif()
  math(EXPR index "${index} + 1")
  list(GET ARGN ${index} value)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

set(banner "// Generated from config/ by tools/contract/generate.cmake; edit the JSON instead.\n")

# "dueDate" becomes kDueDate.
function(key_constant out key)
  string(SUBSTRING "${key}" 0 1 first)
  string(SUBSTRING "${key}" 1 -1 rest)
  string(TOUPPER "${first}" first)
  set(${out} "k${first}${rest}" PARENT_SCOPE)
endfunction()

# Commands.
file(READ "${COMMANDS}" commands_json)
json(commands GET "${commands_json}" commands)
json(count LENGTH "${commands}")
set(rows "")
set(key_blocks "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  json(command GET "${commands}" ${i})
  json(name GET "${command}" name)
  if(NOT name MATCHES "^[a-z][a-z0-9_]*$")
    message(FATAL_ERROR "config/commands.json, ${name}: a command name is lower snake_case")
  endif()
  set(keys "")
  json(mode GET "${command}" mode)
  json(state GET "${command}" state)
  lookup(mode_name "${mode}" ${modes})
  json(arg_count LENGTH "${command}" args)
  set(args "")
  if(arg_count GREATER 0)
    math(EXPR last_arg "${arg_count} - 1")
    foreach(a RANGE ${last_arg})
      json(arg GET "${command}" args ${a})
      string(JSON ignored ERROR_VARIABLE no_flag GET "${arg}" ignored)
      if(NOT no_flag AND ignored)
        continue()
      endif()
      json(key GET "${arg}" key)
      json(type GET "${arg}" type)
      json(required GET "${arg}" required)
      lookup(type_name "${type}" ${arg_types})
      if(required)
        set(optional false)
      else()
        set(optional true)
      endif()
      if(NOT args STREQUAL "")
        string(APPEND args ", ")
      endif()
      string(APPEND args "{\"${key}\", ArgType::${type_name}, ${optional}}")
      if(NOT key MATCHES "^[a-z][A-Za-z0-9]*$")
        message(FATAL_ERROR "config/commands.json, ${name}: the argument key '${key}' is not lower camelCase")
      endif()
      key_constant(constant "${key}")
      if(required)
        set(key_type "RequiredArg")
      else()
        set(key_type "OptionalArg")
      endif()
      string(APPEND keys "inline constexpr ${key_type}<ArgType::${type_name}> ${constant}{\"${key}\"};\n")
    endforeach()
  endif()
  if(NOT keys STREQUAL "")
    string(APPEND key_blocks "namespace ${name} {\n${keys}}  // namespace ${name}\n\n")
  endif()
  if(state)
    set(state true)
  else()
    set(state false)
  endif()
  string(APPEND rows "      {\"${name}\", {${args}}, Mode::${mode_name}, ${state}},\n")
endforeach()

write_if_changed("${OUT}/contract/command_specs.hpp" "${banner}#pragma once
#include <vector>

#include \"core/command_table.hpp\"

namespace peloryx::core::contract {

// Every command in the order of config/commands.json.
inline std::vector<CommandSpec> command_specs() {
  return {
${rows}  };
}

}  // namespace peloryx::core::contract
")

write_if_changed("${OUT}/contract/command_args.hpp" "${banner}#pragma once
#include \"core/command_table.hpp\"

// Each command's argument keys, typed as the table checks them: a body of
// add_todo reads call.args.get(arg::add_todo::kTitle). Ignored arguments
// have no key; a command without arguments has no namespace.
namespace peloryx::core::arg {

${key_blocks}}  // namespace peloryx::core::arg
")

# "pelora-drag-drop" becomes kPeloraDragDrop, "is_primary" kIsPrimary.
function(constant_name out text)
  string(REGEX REPLACE "[-_]" ";" words "${text}")
  set(constant "k")
  foreach(word ${words})
    string(SUBSTRING "${word}" 0 1 first)
    string(SUBSTRING "${word}" 1 -1 rest)
    string(TOUPPER "${first}" first)
    string(APPEND constant "${first}${rest}")
  endforeach()
  set(${out} "${constant}" PARENT_SCOPE)
endfunction()

# One constant per text, and the same names as the lines of an array.
function(constant_lines out_constants out_names)
  set(constants "")
  set(names "")
  foreach(text ${ARGN})
    constant_name(constant "${text}")
    string(APPEND constants "inline constexpr const char* ${constant} = \"${text}\";\n")
    string(APPEND names "    ${constant},\n")
  endforeach()
  set(${out_constants} "${constants}" PARENT_SCOPE)
  set(${out_names} "${names}" PARENT_SCOPE)
endfunction()

# A header of one constant per name in namespace `space`, then kAll listing
# them in order ("Every <what>."), then `more`.
function(write_names_header path space what more)
  constant_lines(constants names ${ARGN})
  write_if_changed("${path}" "${banner}#pragma once
#include <array>

namespace ${space} {

${constants}
// Every ${what}.
inline constexpr std::array kAll = {
${names}};
${more}
}  // namespace ${space}
")
endfunction()

# The member names of a JSON object (CMake's JSON reader sorts them).
function(json_members out object)
  json(count LENGTH "${object}")
  set(members "")
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      json(member MEMBER "${object}" ${i})
      list(APPEND members "${member}")
    endforeach()
  endif()
  set(${out} "${members}" PARENT_SCOPE)
endfunction()

# "pelora-event" and "AlertPayload" become pelora_event and alert_payload.
function(namespace_name out text)
  string(REGEX REPLACE "([a-z0-9])([A-Z])" "\\1_\\2" text "${text}")
  string(REPLACE "-" "_" text "${text}")
  string(TOLOWER "${text}" text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Events, and the kinds of each event sent as an envelope.
file(READ "${EVENTS}" events_json)
json(events GET "${events_json}" events)
json(count LENGTH "${events}")
set(event_names "")
set(kind_blocks "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  json(event GET "${events}" ${i})
  json(name GET "${event}" name)
  list(APPEND event_names "${name}")
  string(JSON kinds ERROR_VARIABLE no_kinds GET "${event}" kinds)
  if(no_kinds)
    continue()
  endif()
  namespace_name(space "${name}")
  json_members(kind_list "${kinds}")
  constant_lines(kind_constants kind_names ${kind_list})
  string(APPEND kind_blocks "
// \"${name}\" is sent as {\"type\": kind, \"payload\": the kind's record};
// kKinds holds every kind.
namespace ${space} {

inline constexpr const char* kTypeKey = \"type\";
inline constexpr const char* kPayloadKey = \"payload\";
${kind_constants}
inline constexpr std::array kKinds = {
${kind_names}};

}  // namespace ${space}
")
endforeach()
write_names_header("${OUT}/contract/event_names.hpp" peloryx::core::event
  "event in the order of config/events.json" "${kind_blocks}" ${event_names})

# Records: the keys of each record (CMake's JSON reader sorts an object's
# members, so the order a record is written in is the JSON file's, checked
# by the tests, not these constants').
json(records GET "${events_json}" records)
json_members(record_list "${records}")
set(record_blocks "")
foreach(record ${record_list})
  namespace_name(space "${record}")
  json(fields GET "${records}" "${record}")
  json_members(keys "${fields}")
  list(TRANSFORM keys REPLACE "\\?$" "")
  constant_lines(key_constants unused ${keys})
  string(APPEND record_blocks "
// ${record}
namespace ${space} {
${key_constants}}  // namespace ${space}
")
endforeach()

write_if_changed("${OUT}/contract/records.hpp" "${banner}#pragma once

namespace peloryx::core::record {
${record_blocks}
}  // namespace peloryx::core::record
")

# The bridge's message kinds (commands.json "bridge"): what the injected
# script sends the shell, and what the shell's bridges tell apart.
json(bridge GET "${commands_json}" bridge)
json(count LENGTH "${bridge}")
set(bridge_kinds "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  json(kind GET "${bridge}" ${i} kind)
  list(APPEND bridge_kinds "${kind}")
endforeach()
write_names_header("${OUT}/contract/bridge_kinds.hpp" peloryx::core::bridge
  "kind in the order of config/commands.json" "" ${bridge_kinds})
