# Fails when a file of LIBRARY includes a header of a source folder outside
# ALLOWED (run by the build; see Floors.cmake). Lists arrive joined with "|".
#
# Every spelling of an include counts, read as the compiler finds it:
#   "sharing/x.hpp"       from src/ (unless it lies beside the including file)
#   "../sharing/x.hpp"    "./x.hpp": from the including file's folder
#   <sharing/x.hpp>       from src/
# An include that lands in src/<folder>/ for one of FOLDERS names that folder;
# anything else (the system's headers, generated ones) is not looked at.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" allowed "${ALLOWED}")
string(REPLACE "|" ";" folders "${FOLDERS}")
string(REPLACE "|" ";" files "${FILES}")
string(JOIN ", " allowed_text ${allowed})
cmake_path(SET source_root NORMALIZE "${ROOT}/src/")

# Sets `out` to the project folder the include `path` (its delimiter
# `open`, " or <) of a file in `file_dir` lands in, or to "".
function(included_folder out open path file_dir)
  set(${out} "" PARENT_SCOPE)
  if(open STREQUAL "\"")
    string(REGEX MATCH "^\\.\\.?/" from_here "${path}")
    cmake_path(SET beside NORMALIZE "${file_dir}/${path}")
    if(from_here OR EXISTS "${beside}")
      set(resolved "${beside}")
    else()
      cmake_path(SET resolved NORMALIZE "${source_root}${path}")
    endif()
  else()
    cmake_path(SET resolved NORMALIZE "${source_root}${path}")
  endif()
  string(LENGTH "${source_root}" root_length)
  string(SUBSTRING "${resolved}" 0 ${root_length} head)
  if(NOT head STREQUAL source_root)
    return()
  endif()
  string(SUBSTRING "${resolved}" ${root_length} -1 below)
  # Only a header inside a folder names it; src/<name> alone is no folder's.
  if(NOT below MATCHES "^([^/]+)/.")
    return()
  endif()
  if(CMAKE_MATCH_1 IN_LIST folders)
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  endif()
endfunction()

set(faults 0)
foreach(file IN LISTS files)
  cmake_path(GET file PARENT_PATH file_dir)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*(\"([^\"]*)\"|<([^>]*)>)")
      continue()
    endif()
    set(written "${CMAKE_MATCH_1}")
    string(SUBSTRING "${written}" 0 1 open)
    if(open STREQUAL "<")
      set(path "${CMAKE_MATCH_3}")
    else()
      set(path "${CMAKE_MATCH_2}")
    endif()
    included_folder(folder "${open}" "${path}" "${file_dir}")
    if(folder AND NOT folder IN_LIST allowed)
      file(RELATIVE_PATH shown ${ROOT} ${file})
      message(SEND_ERROR "${shown} includes ${written} (folder ${folder}): "
                         "${LIBRARY} may include only ${allowed_text}")
      math(EXPR faults "${faults} + 1")
    endif()
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${LIBRARY} reaches above its floors (${faults} include(s)); "
                      "move the code down or hand it over through core::Services")
endif()
file(TOUCH ${STAMP})
