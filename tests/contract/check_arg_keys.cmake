# Compiles arg_key_reader.cpp with the build's compiler as a command body
# would be: the key spelt as config/commands.json has it compiles, and a
# misspelt key or a raw string fails the build, the compiler naming why.
#   cmake -DCXX=<compiler> -DINCLUDES=<dir|dir> -P check_arg_keys.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" include_dirs "${INCLUDES}")
list(TRANSFORM include_dirs PREPEND "-I")

function(compile result_var output_var)
  execute_process(
    COMMAND ${CXX} -std=c++20 -fsyntax-only ${include_dirs} ${ARGN}
            ${CMAKE_CURRENT_LIST_DIR}/arg_key_reader.cpp
    RESULT_VARIABLE result
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${output_var} "${out}" PARENT_SCOPE)
endfunction()

set(failures "")
compile(result out)
if(NOT result EQUAL 0)
  list(APPEND failures "the key spelt as the contract has it does not compile:\n${out}")
endif()

# Each wrong read, and what the compiler must say about it.
set(wrong_reads
    "ARG_KEY_MISSPELT|kTitel"
    "ARG_KEY_RAW_STRING|no matching")
foreach(wrong IN LISTS wrong_reads)
  string(REPLACE "|" ";" wrong "${wrong}")
  list(GET wrong 0 define)
  list(GET wrong 1 named)
  compile(result out -D${define})
  if(result EQUAL 0)
    list(APPEND failures "${define}: compiled")
  elseif(NOT out MATCHES "error" OR NOT out MATCHES "${named}")
    list(APPEND failures "${define}: failed without naming '${named}':\n${out}")
  endif()
endforeach()

if(failures)
  string(JOIN "\n" text ${failures})
  message(FATAL_ERROR "${text}")
endif()
