# The command and event contract (config/commands.json, config/events.json)
# as C++ headers in the build folder: contract/command_specs.hpp for the
# command table, contract/bridge_kinds.hpp for the shell's bridges, and for
# the emitters contract/event_names.hpp (names, and the kinds of
# "pelora-event") and contract/records.hpp (record keys). They are written
# while CMake configures, and an edit of either JSON file makes the next
# build configure again, so every library sees them without a target
# dependency of its own.
set(PELORYX_CONTRACT_INPUTS
  ${CMAKE_SOURCE_DIR}/config/commands.json
  ${CMAKE_SOURCE_DIR}/config/events.json
  ${CMAKE_SOURCE_DIR}/tools/contract/generate.cmake)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PELORYX_CONTRACT_INPUTS})
execute_process(
  COMMAND ${CMAKE_COMMAND}
    -DCOMMANDS=${CMAKE_SOURCE_DIR}/config/commands.json
    -DEVENTS=${CMAKE_SOURCE_DIR}/config/events.json
    -DOUT=${CMAKE_BINARY_DIR}/generated
    -P ${CMAKE_SOURCE_DIR}/tools/contract/generate.cmake
  RESULT_VARIABLE contract_result)
if(NOT contract_result EQUAL 0)
  message(FATAL_ERROR "The command and event contract in config/ could not be generated")
endif()
include_directories(${CMAKE_BINARY_DIR}/generated)

# The page's side (web/src/lib/generated/contract.ts) is written by the
# page's own npm scripts; writing it here too lets the page build, which
# watches web/src, notice a contract edit.
find_program(PELORYX_NODE node)
if(PELORYX_NODE AND EXISTS ${CMAKE_SOURCE_DIR}/web/scripts/contract.mjs)
  execute_process(COMMAND ${PELORYX_NODE} ${CMAKE_SOURCE_DIR}/web/scripts/contract.mjs
    RESULT_VARIABLE page_contract_result)
  if(NOT page_contract_result EQUAL 0)
    message(FATAL_ERROR "The page's contract types could not be generated")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/scripts/contract.mjs)
endif()
