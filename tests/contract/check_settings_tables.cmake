# Both generators of the settings table (cmake/Settings.cmake for C++,
# web/scripts/settings-table.mjs for the page) refuse the same faulty tables
# with the same message naming the setting, and both take the same sound
# ones. Each case changes one entry of the real config/settings.json.
#   cmake -DSOURCE=<repo> -DNODE=<node> -DWORK=<scratch> -P check_settings_tables.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(READ ${SOURCE}/config/settings.json table)

# Index of the entry with `key`.
function(entry_index out key)
  string(JSON count LENGTH "${table}" settings)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON k GET "${table}" settings ${i} key)
    if(k STREQUAL key)
      set(${out} ${i} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "no setting ${key} in config/settings.json")
endfunction()

# key | REMOVE member or SET member value | the message both must give.
set(cases
    "glassOpacity|REMOVE|range||a number needs its range"
    "audioVolume|SET|range|[0]|range must be two numbers"
    "notchOffsetY|SET|range|[0, \"40\"]|range must be two numbers"
    "prayerTimezone|SET|default|\"UTC+7\"|the default 'UTC+7' is no decimal"
    "glassOpacity|SET|default|92|the default is written as a string"
    "ambientGlow|REMOVE|rule||rule is missing"
    "ambientGlow|SET|rule|\"always\"|a boolean needs the rule unlessFalse or onlyIfTrue, not 'always'"
    "audioMuted|SET|default|\"yes\"|a boolean defaults to true or false"
    "accentTheme|SET|type|\"colour\"|unknown type 'colour'"
    "waterReminderEnabled|SET|schedulerRule|\"never\"|a boolean needs the rule unlessFalse or onlyIfTrue, not 'never'"
    "prayerTimezone|SET|secondKey|\"prayer_latitude\"|the second key 'prayer_latitude' is listed twice"
    "waterGoalLiters|SET|default|\"9.0\"|the default '9.0' lies outside range"
    "notchOffsetX|SET|default|\"-121\"|the default '-121' lies outside range"
    "waterGoalLiters|SET|range|[5, 0.5]|range runs from high to low"
    "prayerReminderMins|SET|schedulerRange|[120, 0]|schedulerRange runs from high to low"
    "prayerReminderMins|SET|schedulerRange|[15, 120]|the default '10' lies outside schedulerRange"
    "waterIntervalMinutes|SET|choices|[30, 45, 60, 900]|a choice lies outside range"
    "waterIntervalMinutes|SET|choices|[0.5, 60]|a choice lies outside range"
    "waterIntervalMinutes|SET|choices|[30, \"45\"]|choices must be numbers"
    "waterIntervalMinutes|SET|default|\"75\"|the default '75' is not one of choices"
    "glassOpacity|SET|slider|{\"min\": 40, \"max\": 100, \"step\": 5, \"delay\": 180}|slider lies outside range"
    "notchOffsetY|SET|slider|{\"min\": 0, \"max\": 41, \"step\": 2, \"delay\": 180}|slider lies outside range"
    "waterGoalLiters|SET|slider|{\"min\": 0.4, \"max\": 4, \"step\": 0.1, \"delay\": 160}|slider lies outside range"
    "audioVolume|SET|slider|{\"min\": 100, \"max\": 0, \"step\": 5, \"delay\": 120}|slider runs from high to low"
    "pomodoroFocusMins|SET|slider|{\"min\": 15, \"step\": 5, \"delay\": 160}|slider needs a number min and max"
    "pomodoroFocusMins|SET|slider|{\"min\": 15, \"max\": 60, \"delay\": 160}|slider needs a number step above 0"
    "audioVolume|SET|slider|{\"min\": 0, \"max\": 100, \"step\": 0, \"delay\": 120}|slider needs a number step above 0"
    "audioVolume|SET|slider|{\"min\": 0, \"max\": 100, \"step\": -5, \"delay\": 120}|slider needs a number step above 0"
    "waterGoalLiters|SET|slider|{\"min\": 1, \"max\": 4, \"step\": 1e-12, \"delay\": 160}|slider needs a number step above 0"
    "notchOffsetY|SET|slider|{\"min\": 0, \"max\": 40, \"step\": \"2\", \"delay\": 180}|slider needs a number step above 0"
    "waterIntervalMinutes|SET|slider|{\"min\": 30, \"max\": 90, \"step\": 15, \"delay\": 160}|a number offers a slider or choices, not both"
    "audioVolume|SET|default|\"82\"|the default '82' is not one of the slider's steps"
    "notchOffsetX|SET|default|\"-118\"|the default '-118' is not one of the slider's steps"
    "waterGoalLiters|SET|default|\"2.05\"|the default '2.05' is not one of the slider's steps"
    "waterGoalLiters|SET|default|\"4.5\"|the default '4.5' is not one of the slider's steps"
    "prayerReminderMins|SET|default|\"30\"|the default '30' is not one of the slider's steps"
    "glassOpacity|REMOVE|defaultBetweenSteps||the default '92' is not one of the slider's steps"
    "glassOpacity|SET|default|\"90\"|the default '90' is one of the slider's steps, yet defaultBetweenSteps is set"
    "waterIntervalMinutes|SET|defaultBetweenSteps|true|defaultBetweenSteps is set without a slider")

# key | member | value: changes both must take.
set(taken
    # 1 + 23 steps of 0.1, which adds up to 3.3000000000000003 in doubles.
    "waterGoalLiters|default|\"3.3\""
    "waterGoalLiters|slider|{\"min\": 0.5, \"max\": 5, \"step\": 0.25, \"delay\": 160}"
    "notchOffsetX|default|\"-115\""
    "audioVolume|slider|{\"min\": 0, \"max\": 100, \"step\": 80, \"delay\": 120}")

set(failures "")
set(n 0)
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" c "${c}")
  list(GET c 0 key)
  list(GET c 1 action)
  list(GET c 2 member)
  list(GET c 3 value)
  list(GET c 4 message)
  entry_index(i ${key})
  if(action STREQUAL "REMOVE")
    string(JSON changed REMOVE "${table}" settings ${i} ${member})
  else()
    string(JSON changed SET "${table}" settings ${i} ${member} "${value}")
  endif()
  math(EXPR n "${n} + 1")
  file(WRITE ${WORK}/table${n}.json "${changed}")
  set(expected "config/settings.json, ${key}: ${message}")

  execute_process(
    COMMAND ${CMAKE_COMMAND} -DPELORYX_SETTINGS_JSON=${WORK}/table${n}.json
            -DPELORYX_SETTINGS_HEADER=${WORK}/table${n}.hpp -P ${SOURCE}/cmake/Settings.cmake
    RESULT_VARIABLE cmake_result OUTPUT_VARIABLE cmake_out ERROR_VARIABLE cmake_out)
  execute_process(
    COMMAND ${NODE} ${SOURCE}/web/scripts/settings-table.mjs ${WORK}/table${n}.json ${WORK}/table${n}.ts
    RESULT_VARIABLE node_result OUTPUT_VARIABLE node_out ERROR_VARIABLE node_out)
  # CMake wraps and indents its messages.
  string(REGEX REPLACE "[ \t\r\n]+" " " cmake_out "${cmake_out}")
  string(STRIP "${node_out}" node_out)
  if(cmake_result EQUAL 0 OR EXISTS ${WORK}/table${n}.hpp)
    list(APPEND failures "Settings.cmake took: ${expected}")
  else()
    string(FIND "${cmake_out}" "${expected}" at)
    if(at EQUAL -1)
      list(APPEND failures "Settings.cmake: expected '${expected}', said: ${cmake_out}")
    endif()
  endif()
  if(node_result EQUAL 0 OR EXISTS ${WORK}/table${n}.ts)
    list(APPEND failures "settings-table.mjs took: ${expected}")
  elseif(NOT node_out STREQUAL expected)
    list(APPEND failures "settings-table.mjs: expected '${expected}', said: ${node_out}")
  endif()
endforeach()

foreach(c IN LISTS taken)
  string(REPLACE "|" ";" c "${c}")
  list(GET c 0 key)
  list(GET c 1 member)
  list(GET c 2 value)
  entry_index(i ${key})
  string(JSON changed SET "${table}" settings ${i} ${member} "${value}")
  math(EXPR n "${n} + 1")
  file(WRITE ${WORK}/table${n}.json "${changed}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DPELORYX_SETTINGS_JSON=${WORK}/table${n}.json
            -DPELORYX_SETTINGS_HEADER=${WORK}/table${n}.hpp -P ${SOURCE}/cmake/Settings.cmake
    RESULT_VARIABLE cmake_result OUTPUT_VARIABLE cmake_out ERROR_VARIABLE cmake_out)
  execute_process(
    COMMAND ${NODE} ${SOURCE}/web/scripts/settings-table.mjs ${WORK}/table${n}.json ${WORK}/table${n}.ts
    RESULT_VARIABLE node_result OUTPUT_VARIABLE node_out ERROR_VARIABLE node_out)
  if(NOT cmake_result EQUAL 0)
    list(APPEND failures "Settings.cmake refused ${key} ${member} ${value}: ${cmake_out}")
  endif()
  if(NOT node_result EQUAL 0)
    list(APPEND failures "settings-table.mjs refused ${key} ${member} ${value}: ${node_out}")
  endif()
endforeach()

# The table itself passes both.
execute_process(
  COMMAND ${CMAKE_COMMAND} -DPELORYX_SETTINGS_JSON=${SOURCE}/config/settings.json
          -DPELORYX_SETTINGS_HEADER=${WORK}/table.hpp -P ${SOURCE}/cmake/Settings.cmake
  RESULT_VARIABLE cmake_result OUTPUT_QUIET ERROR_QUIET)
execute_process(
  COMMAND ${NODE} ${SOURCE}/web/scripts/settings-table.mjs ${SOURCE}/config/settings.json ${WORK}/table.ts
  RESULT_VARIABLE node_result OUTPUT_QUIET ERROR_QUIET)
if(NOT cmake_result EQUAL 0 OR NOT node_result EQUAL 0)
  list(APPEND failures "config/settings.json itself was refused")
endif()

if(failures)
  string(JOIN "\n" text ${failures})
  message(FATAL_ERROR "${text}")
endif()
