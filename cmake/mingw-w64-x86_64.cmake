# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix thread
# model: the win32 one has no std::thread). Everything links statically, so
# the programs need no mingw DLL next to them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELORYX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELORYX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELORYX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${PELORYX_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PELORYX_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
