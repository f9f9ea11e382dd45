# Runs the build's floors check (CHECK) on the files of fixture/ as the
# build runs it for peloryx_monitors, whose floors are core and util: every
# spelling of an include from above fails, naming the file and the include,
# and the allowed ones pass. WORK is a scratch folder.
cmake_minimum_required(VERSION 3.25)
set(root ${CMAKE_CURRENT_LIST_DIR}/fixture)
set(here ${root}/src/monitors)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run_check result_var output_var stamp)
  string(JOIN "|" files_arg ${ARGN})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=peloryx_monitors -DALLOWED=core|monitors|util
            "-DFOLDERS=util|core|shell|monitors|reminders|clipboard|sharing|windows"
            "-DFILES=${files_arg}" -DROOT=${root} -DSTAMP=${stamp} -P ${CHECK}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  set(${result_var} ${result} PARENT_SCOPE)
  string(REGEX REPLACE "[ \t\r\n]+" " " out "${out}")
  set(${output_var} "${out}" PARENT_SCOPE)
endfunction()

set(failures "")

# Each include from above, as the check must name it.
set(faults
    "src/monitors/quoted_above.hpp includes \"sharing/server.hpp\" (folder sharing)"
    "src/monitors/relative_above.cpp includes \"../sharing/server.hpp\" (folder sharing)"
    "src/monitors/relative_above.cpp includes \"./../clipboard/shelf.hpp\" (folder clipboard)"
    "src/monitors/angle_above.cpp includes <shell/shell.hpp> (folder shell)"
    "src/monitors/deep/nested_above.hpp includes \"../../sharing/routes.hpp\" (folder sharing)")
run_check(result out ${WORK}/above.checked ${here}/quoted_above.hpp ${here}/relative_above.cpp
          ${here}/angle_above.cpp ${here}/deep/nested_above.hpp ${here}/allowed.cpp)
if(result EQUAL 0)
  list(APPEND failures "includes from above passed")
endif()
if(EXISTS ${WORK}/above.checked)
  list(APPEND failures "a failed check left its stamp")
endif()
foreach(fault IN LISTS faults)
  string(FIND "${out}" "${fault}" at)
  if(at EQUAL -1)
    list(APPEND failures "not named: ${fault}")
  endif()
endforeach()
string(REGEX MATCHALL " includes " named "${out}")
list(LENGTH named named_count)
if(NOT named_count EQUAL 5 OR NOT out MATCHES "\\(5 include\\(s\\)\\)")
  list(APPEND failures "expected exactly the 5 faults above")
endif()

# The same files with one fault each, one at a time: each fails alone.
foreach(file quoted_above.hpp angle_above.cpp deep/nested_above.hpp)
  run_check(result one ${WORK}/one.checked ${here}/${file})
  if(result EQUAL 0)
    list(APPEND failures "${file} passed on its own")
  endif()
endforeach()

# Its own folder, its floors (in every spelling), the system's headers and
# generated ones pass, and the stamp is written.
run_check(result allowed_out ${WORK}/allowed.checked ${here}/allowed.cpp
          ${here}/deep/allowed_nested.hpp ${here}/own.hpp)
if(NOT result EQUAL 0 OR NOT EXISTS ${WORK}/allowed.checked)
  list(APPEND failures "allowed includes failed: ${allowed_out}")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "floors check:\n  ${text}\nits output was: ${out}")
endif()
message(STATUS "floors check: every include from above fails, the allowed ones pass")
