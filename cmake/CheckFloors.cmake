# Fails when a file of LIBRARY includes a header of a source folder outside
# ALLOWED (run by the build; see Floors.cmake). Lists arrive joined with "|".
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" allowed "${ALLOWED}")
string(REPLACE "|" ";" folders "${FOLDERS}")
string(REPLACE "|" ";" files "${FILES}")
string(JOIN "|" folder_pattern ${folders})
string(JOIN ", " allowed_text ${allowed})

set(faults 0)
foreach(file IN LISTS files)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${folder_pattern})/")
  foreach(line IN LISTS includes)
    string(REGEX MATCH "\"((${folder_pattern})/[^\"]*)\"" quoted "${line}")
    set(header ${CMAKE_MATCH_1})
    set(folder ${CMAKE_MATCH_2})
    if(NOT folder IN_LIST allowed)
      file(RELATIVE_PATH shown ${ROOT} ${file})
      message(SEND_ERROR "${shown} includes \"${header}\": ${LIBRARY} may include only ${allowed_text}")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${LIBRARY} reaches above its floors (${faults} include(s)); "
                      "move the code down or hand it over through core::Services")
endif()
file(TOUCH ${STAMP})
