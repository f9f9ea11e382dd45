# The Windows check build: the portable sources and the Windows adapters,
# cross-built with mingw-w64, and their test suites, run under wine. The
# web-view host and the executable as a whole are not built here.

# GCC 12 gives false -Wrestrict warnings on string concatenation at -O2 and above.
add_compile_options(-Wall -Wextra -Wno-multichar -Wno-restrict)
if(PELORYX_WERROR)
  add_compile_options(-Werror)
endif()
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)

# Header-only libraries come from the host: only their own folders are
# exposed, never the host's system headers.
set(PELORYX_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${PELORYX_HOST_HEADERS})
file(CREATE_LINK /usr/include/nlohmann ${PELORYX_HOST_HEADERS}/nlohmann SYMBOLIC)
file(CREATE_LINK /usr/include/stb ${PELORYX_HOST_HEADERS}/stb SYMBOLIC)

# SQLite's public-domain amalgamation, fetched by scripts/setup.
set(PELORYX_SQLITE_DIR ${CMAKE_SOURCE_DIR}/build/deps/sqlite3 CACHE PATH "Folder with sqlite3.c and sqlite3.h")
if(NOT EXISTS ${PELORYX_SQLITE_DIR}/sqlite3.c)
  message(FATAL_ERROR "No SQLite amalgamation in ${PELORYX_SQLITE_DIR}: run scripts/setup")
endif()
add_library(peloryx_sqlite STATIC ${PELORYX_SQLITE_DIR}/sqlite3.c)
target_include_directories(peloryx_sqlite SYSTEM PUBLIC ${PELORYX_SQLITE_DIR})
target_compile_definitions(peloryx_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
target_compile_options(peloryx_sqlite PRIVATE -w)

# The portable part of the shared sources, and the Windows adapters.
set(PELORYX_PORTABLE_SOURCES
  src/clipboard/clipboard_records.cpp
  src/clipboard/content_key.cpp
  src/clipboard/history_store.cpp
  src/clipboard/image_save.cpp
  src/clipboard/processing.cpp
  src/clipboard/shelf_store.cpp
  src/clipboard/vanished_rows.cpp
  src/core/assets.cpp
  src/core/daily.cpp
  src/core/database.cpp
  src/core/events.cpp
  src/core/file_uri.cpp
  src/core/schema.cpp
  src/core/settings.cpp
  src/monitors/hardware_text.cpp
  src/monitors/metrics_rules.cpp
  src/monitors/nvidia_smi.cpp
  src/monitors/system_metrics.cpp
  src/reminders/audio_settings.cpp
  src/reminders/prayer_times.cpp
  src/reminders/setting_values.cpp
  src/reminders/wav_data.cpp
  src/util/numbers.cpp
  src/util/path_within.cpp
  src/util/text.cpp
  src/util/windows_names.cpp)
list(APPEND PELORYX_PORTABLE_SOURCES
  src/clipboard/clipboard_library.cpp)
file(GLOB PELORYX_WINDOWS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/windows/*.cpp)
list(TRANSFORM PELORYX_PORTABLE_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
add_library(peloryx_windows STATIC ${PELORYX_PORTABLE_SOURCES} ${PELORYX_WINDOWS_SOURCES})
target_include_directories(peloryx_windows PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_include_directories(peloryx_windows SYSTEM PUBLIC ${PELORYX_HOST_HEADERS})
target_compile_definitions(peloryx_windows PUBLIC PELORYX_VERSION="${PROJECT_VERSION}")
target_link_libraries(peloryx_windows PUBLIC peloryx_sqlite winmm iphlpapi)
target_link_libraries(peloryx_windows PUBLIC user32 gdi32 shell32)

# GoogleTest from the source Debian's googletest package ships.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Every test program runs through the wine wrapper with this folder's prefix.
set(PELORYX_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-test ${PELORYX_WINE_PREFIX})

enable_testing()
add_subdirectory(tests/windows)
