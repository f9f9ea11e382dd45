# The settings table (config/settings.json) as a C++ header of constants,
# generated when CMake configures; a change of the table re-runs it. The page
# makes its own copy with web/scripts/settings-table.mjs, which refuses a
# faulty table with the same message. Run as a script it checks and writes
# another table:
#   cmake -DPELORYX_SETTINGS_JSON=<table> -DPELORYX_SETTINGS_HEADER=<out> -P Settings.cmake

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()
if(NOT DEFINED PELORYX_SETTINGS_JSON)
  set(PELORYX_SETTINGS_JSON ${CMAKE_SOURCE_DIR}/config/settings.json)
endif()
if(NOT DEFINED PELORYX_SETTINGS_HEADER)
  set(PELORYX_SETTINGS_HEADER ${CMAKE_BINARY_DIR}/generated/core/settings_table.hpp)
endif()
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PELORYX_SETTINGS_JSON})
endif()
file(READ ${PELORYX_SETTINGS_JSON} settings_json)

function(settings_fail key message)
  message(FATAL_ERROR "config/settings.json, ${key}: ${message}")
endfunction()

# out_var = the member as text, or "" when the entry has none.
function(settings_member out_var entry member)
  string(JSON value ERROR_VARIABLE missing GET "${entry}" ${member})
  if(missing)
    set(value "")
  endif()
  set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

# out_var = the member as text; a missing one stops the build.
function(settings_required out_var key entry member)
  string(JSON value ERROR_VARIABLE missing GET "${entry}" ${member})
  if(missing)
    settings_fail("${key}" "${member} is missing")
  endif()
  set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

function(settings_rule out_var key rule)
  if(rule STREQUAL "unlessFalse")
    set(${out_var} "BoolRule::OnUnlessFalse" PARENT_SCOPE)
  elseif(rule STREQUAL "onlyIfTrue")
    set(${out_var} "BoolRule::OnOnlyIfTrue" PARENT_SCOPE)
  else()
    settings_fail(${key} "a boolean needs the rule unlessFalse or onlyIfTrue, not '${rule}'")
  endif()
endfunction()

# out_var = "{min, max}" from a [min, max] member, or fallback when absent.
function(settings_range out_var key entry member fallback)
  string(JSON range ERROR_VARIABLE missing GET "${entry}" ${member})
  if(missing)
    set(${out_var} "${fallback}" PARENT_SCOPE)
    return()
  endif()
  string(JSON length ERROR_VARIABLE not_a_list LENGTH "${entry}" ${member})
  if(not_a_list OR NOT length EQUAL 2)
    settings_fail(${key} "${member} must be two numbers")
  endif()
  string(JSON low_type TYPE "${entry}" ${member} 0)
  string(JSON high_type TYPE "${entry}" ${member} 1)
  string(JSON low GET "${entry}" ${member} 0)
  string(JSON high GET "${entry}" ${member} 1)
  if(NOT low_type STREQUAL "NUMBER" OR NOT high_type STREQUAL "NUMBER")
    settings_fail(${key} "${member} must be two numbers")
  endif()
  set(${out_var} "{${low}, ${high}}" PARENT_SCOPE)
endfunction()

string(JSON settings_count LENGTH "${settings_json}" settings)
math(EXPR settings_last "${settings_count} - 1")
set(settings_constants "")
set(settings_all "")
set(settings_seen "")
foreach(i RANGE ${settings_last})
  string(JSON entry GET "${settings_json}" settings ${i})
  settings_required(key "#${i}" "${entry}" key)
  settings_required(type ${key} "${entry}" type)
  settings_required(default_text ${key} "${entry}" default)
  string(JSON default_type TYPE "${entry}" default)
  if(NOT key MATCHES "^[a-z][A-Za-z0-9]*$")
    settings_fail("${key}" "a key is lower camelCase")
  endif()
  if(key IN_LIST settings_seen)
    settings_fail(${key} "listed twice")
  endif()
  list(APPEND settings_seen ${key})
  if(NOT default_type STREQUAL "STRING")
    settings_fail(${key} "the default is written as a string")
  endif()

  set(default_number 0)
  set(range "{0, 0}")
  set(rule "BoolRule::NotABoolean")
  settings_member(scheduler_rule_text "${entry}" schedulerRule)
  if(type STREQUAL "bool")
    set(type_name "SettingType::Boolean")
    if(NOT default_text MATCHES "^(true|false)$")
      settings_fail(${key} "a boolean defaults to true or false")
    endif()
    settings_required(rule_text ${key} "${entry}" rule)
    settings_rule(rule ${key} "${rule_text}")
  elseif(type STREQUAL "int" OR type STREQUAL "decimal")
    if(type STREQUAL "int")
      set(type_name "SettingType::Integer")
      set(number_pattern "^-?[0-9]+$")
    else()
      set(type_name "SettingType::Decimal")
      set(number_pattern "^-?[0-9]+(\\.[0-9]+)?$")
    endif()
    if(NOT default_text MATCHES "${number_pattern}")
      settings_fail(${key} "the default '${default_text}' is no ${type}")
    endif()
    set(default_number ${default_text})
    settings_range(range ${key} "${entry}" range "")
    if(range STREQUAL "")
      settings_fail(${key} "a number needs its range")
    endif()
  elseif(type STREQUAL "text")
    set(type_name "SettingType::Text")
  else()
    settings_fail(${key} "unknown type '${type}'")
  endif()
  if(scheduler_rule_text STREQUAL "")
    set(scheduler_rule ${rule})
  else()
    settings_rule(scheduler_rule ${key} "${scheduler_rule_text}")
  endif()
  settings_range(scheduler_range ${key} "${entry}" schedulerRange "${range}")
  settings_member(second_key "${entry}" secondKey)
  if(NOT second_key STREQUAL "")
    if(NOT second_key MATCHES "^[a-z][a-z0-9_]*$")
      settings_fail(${key} "a second key is lower snake_case")
    endif()
    if(second_key IN_LIST settings_seen)
      settings_fail(${key} "the second key '${second_key}' is listed twice")
    endif()
    list(APPEND settings_seen ${second_key})
  endif()

  string(SUBSTRING ${key} 0 1 first)
  string(SUBSTRING ${key} 1 -1 rest)
  string(TOUPPER ${first} first)
  set(name "k${first}${rest}")
  string(APPEND settings_constants
    "inline constexpr SettingSpec ${name}{\"${key}\", ${type_name}, \"${default_text}\", ${default_number}, ${range}, "
    "${rule}, ${scheduler_range}, ${scheduler_rule}, \"${second_key}\"};\n")
  string(APPEND settings_all "    &${name},\n")
endforeach()

file(CONFIGURE OUTPUT ${PELORYX_SETTINGS_HEADER} CONTENT [=[
// Generated from config/settings.json by cmake/Settings.cmake: edit the table, not this file.
#pragma once

namespace peloryx::core::settings {

@settings_constants@
// Every setting, in seeding order.
inline constexpr const SettingSpec* kAll[] = {
@settings_all@};

}  // namespace peloryx::core::settings
]=] @ONLY)

# The page's copy, made now too, so that a changed table also rebuilds the
# page (its build depends on the files under web/src).
find_program(PELORYX_NODE node)
if(NOT CMAKE_SCRIPT_MODE_FILE AND PELORYX_NODE AND EXISTS ${CMAKE_SOURCE_DIR}/web/scripts/settings-table.mjs)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/scripts/settings-table.mjs)
  execute_process(COMMAND ${PELORYX_NODE} ${CMAKE_SOURCE_DIR}/web/scripts/settings-table.mjs
    RESULT_VARIABLE settings_page_result)
  if(NOT settings_page_result EQUAL 0)
    message(FATAL_ERROR "web/scripts/settings-table.mjs failed")
  endif()
endif()
