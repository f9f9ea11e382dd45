# Every folder under src/ is a library that may use only the floors beneath
# it. One declaration per library names its floors; it drives both the link
# and a check, run as part of the build, that none of the library's files
# includes a header from a folder outside those floors.
#
#   app (the composition root)  on shell, monitors, reminders, sharing
#   shell, monitors, reminders   on core
#   sharing                      on clipboard, which is on core
#   core                         on util
# In the Windows build app stands on windows alone, and windows on shell,
# monitors, reminders and sharing.
#
#   peloryx_floor(<name> SOURCES <file>... [FLOORS <name>...] [ELSEWHERE <path>...])
#
# makes the static library peloryx_<name> from SOURCES, links the floors'
# libraries, and checks SOURCES and every file of src/<name>/ and its
# subfolders (a program built from one of them stands on the same floors).
# ELSEWHERE names files or subfolders of src/<name>/ that stand on other
# floors: the other platform's root, which that build checks, or a program's
# entry above the library.
# A library may include its own folder and, transitively, every floor of
# its floors.

set(PELORYX_FLOOR_CHECK ${CMAKE_CURRENT_LIST_DIR}/CheckFloors.cmake)
set(PELORYX_FOLDERS util core shell monitors reminders clipboard sharing windows app)

function(peloryx_floor name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;FLOORS;ELSEWHERE")
  set(target peloryx_${name})
  add_library(${target} STATIC ${arg_SOURCES})

  set(allowed ${name})
  foreach(floor IN LISTS arg_FLOORS)
    if(NOT TARGET peloryx_${floor})
      message(FATAL_ERROR "${target} stands on ${floor}, which is not declared yet")
    endif()
    get_property(below GLOBAL PROPERTY PELORYX_FLOORS_OF_${floor})
    list(APPEND allowed ${floor} ${below})
    target_link_libraries(${target} PUBLIC peloryx_${floor})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  list(SORT allowed)
  set_property(GLOBAL PROPERTY PELORYX_FLOORS_OF_${name} ${allowed})

  set(files ${arg_SOURCES})
  set(folder ${CMAKE_SOURCE_DIR}/src/${name})
  if(IS_DIRECTORY ${folder})
    file(GLOB_RECURSE own CONFIGURE_DEPENDS ${folder}/*.hpp ${folder}/*.cpp)
    foreach(path IN LISTS arg_ELSEWHERE)
      list(FILTER own EXCLUDE REGEX "^${folder}/${path}(/|$)")
    endforeach()
    list(APPEND files ${own})
  endif()
  list(FILTER files INCLUDE REGEX "^${CMAKE_SOURCE_DIR}/src/")
  list(REMOVE_DUPLICATES files)

  # The lists travel as one argument each, joined with "|".
  string(JOIN "|" allowed_arg ${allowed})
  string(JOIN "|" folders_arg ${PELORYX_FOLDERS})
  string(JOIN "|" files_arg ${files})
  string(JOIN ", " allowed_text ${allowed})
  set(stamp ${CMAKE_BINARY_DIR}/floors/${name}.checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=${target} -DALLOWED=${allowed_arg} -DFOLDERS=${folders_arg}
            -DFILES=${files_arg} -DROOT=${CMAKE_SOURCE_DIR} -DSTAMP=${stamp} -P ${PELORYX_FLOOR_CHECK}
    DEPENDS ${files} ${PELORYX_FLOOR_CHECK}
    COMMENT "Checking that ${target} includes only ${allowed_text}"
    VERBATIM)
  add_custom_target(${target}_floors DEPENDS ${stamp})
  add_dependencies(${target} ${target}_floors)
endfunction()
