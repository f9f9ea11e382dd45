# Configures tree/ with the build's floors (FLOORS_CMAKE) and builds each
# library's check: a file in a floor's subfolder (a program's source, the web
# process's module, the web-view host) that includes from above fails the
# build with its message; a floor without one passes. WORK is a scratch folder.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/tree -B ${WORK} -G ${GENERATOR}
          -DFLOORS_CMAKE=${FLOORS_CMAKE}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the tree did not configure: ${out}")
endif()

set(failures "")
# library | the line its build must fail with
set(cases
    "core|src/core/fetch_process/main.cpp includes \"sharing/server.hpp\" (folder sharing): peloryx_core may include only core, util"
    "shell|src/shell/web_process/release_message.hpp includes \"../../app/app.hpp\" (folder app): peloryx_shell may include only core, shell, util"
    "windows|src/windows/webview/host_impl.hpp includes <app/windows/window_program.hpp> (folder app): peloryx_windows may include only core, shell, util, windows")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" c "${c}")
  list(GET c 0 library)
  list(GET c 1 expected)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target peloryx_${library}_floors
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(REGEX REPLACE "[ \t\r\n]+" " " out "${out}")
  string(REGEX MATCHALL "\\(folder " named "${out}")
  list(LENGTH named named_count)
  string(FIND "${out}" "${expected}" at)
  if(result EQUAL 0)
    list(APPEND failures "peloryx_${library} built with: ${expected}")
  elseif(at EQUAL -1 OR NOT named_count EQUAL 1)
    list(APPEND failures "peloryx_${library}: expected only '${expected}', said: ${out}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target peloryx_util_floors
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT result EQUAL 0)
  list(APPEND failures "peloryx_util failed: ${out}")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "floors of subfolders:\n  ${text}")
endif()
