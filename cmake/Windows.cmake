# The Windows build: the portable sources and the Windows adapters,
# cross-built with mingw-w64, the program with its window (peloryx.exe, where
# the WebView2 SDK was restored) and without (peloryx-headless.exe), and
# their test suites, run under wine.

# GCC 12 gives false -Wrestrict warnings on string concatenation at -O2 and above.
add_compile_options(-Wall -Wextra -Wno-multichar -Wno-restrict)
if(PELORYX_WERROR)
  add_compile_options(-Werror)
endif()
# 64-bit file sizes in the C runtime's stat and fstat.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 _FILE_OFFSET_BITS=64)
include(${CMAKE_SOURCE_DIR}/cmake/Contract.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/UnicodeTables.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/WebView2.cmake)

# Header-only libraries come from the host: only their own folders are
# exposed, never the host's system headers.
set(PELORYX_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${PELORYX_HOST_HEADERS})
file(CREATE_LINK /usr/include/nlohmann ${PELORYX_HOST_HEADERS}/nlohmann SYMBOLIC)
file(CREATE_LINK /usr/include/stb ${PELORYX_HOST_HEADERS}/stb SYMBOLIC)
file(CREATE_LINK /usr/include/boost ${PELORYX_HOST_HEADERS}/boost SYMBOLIC)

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
  src/clipboard/copy_commands.cpp
  src/clipboard/content_key.cpp
  src/clipboard/history_store.cpp
  src/clipboard/image_save.cpp
  src/clipboard/module.cpp
  src/clipboard/processing.cpp
  src/clipboard/shelf_store.cpp
  src/clipboard/vanished_rows.cpp
  src/app/startup.cpp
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
  src/util/default_ignorable.cpp
  src/util/numbers.cpp
  src/util/path_within.cpp
  src/util/text.cpp
  src/util/unicode_nfc.cpp
  src/util/windows_names.cpp)
list(APPEND PELORYX_PORTABLE_SOURCES
  src/clipboard/clipboard_library.cpp)
# The program's core beneath its window: the command table and the bodies
# that need nothing of Linux.
list(APPEND PELORYX_PORTABLE_SOURCES
  src/clipboard/drop_handler.cpp
  src/clipboard/history_commands.cpp
  src/clipboard/paste.cpp
  src/clipboard/shelf_access.cpp
  src/clipboard/shelf_commands.cpp
  src/core/command_table.cpp
  src/core/core_commands.cpp
  src/core/http_client.cpp
  src/core/lifecycle.cpp
  src/monitors/hardware_module.cpp
  src/monitors/hardware_sampler.cpp
  src/monitors/lyrics.cpp
  src/monitors/lyrics_module.cpp
  src/reminders/module.cpp
  src/reminders/prayer_commands.cpp
  src/reminders/scheduler.cpp
  src/reminders/sound_commands.cpp
  src/reminders/todo_commands.cpp
  src/reminders/todo_daily.cpp
  src/reminders/water_commands.cpp
  src/sharing/admission.cpp
  src/sharing/clipboard_writer.cpp
  src/sharing/connection_answers.cpp
  src/sharing/connection_loop.cpp
  src/sharing/download_lookup.cpp
  src/sharing/file_names.cpp
  src/sharing/http_server.cpp
  src/sharing/lan_address.cpp
  src/sharing/module.cpp
  src/sharing/phone_pages.cpp
  src/sharing/qr_encoder.cpp
  src/sharing/qr_svg_writer.cpp
  src/sharing/request_serving.cpp
  src/sharing/routes.cpp
  src/sharing/secrets.cpp
  src/sharing/sharing_server.cpp
  src/sharing/sharing_state.cpp
  src/sharing/socket_stream.cpp
  src/util/report.cpp
  src/util/thread_pool.cpp)
# The shell's parts that need no GTK or WebKit: the window's arithmetic, the
# page's files and their serving, the command bridge's bookkeeping.
list(APPEND PELORYX_PORTABLE_SOURCES
  src/shell/placement.cpp)
# The window and file commands' bodies, shared with Linux.
list(APPEND PELORYX_PORTABLE_SOURCES
  src/clipboard/file_commands.cpp
  src/shell/window_commands.cpp)
# The page's files, their serving and the page's events, as the web-view
# host uses them (the system's own parts are windows/*_windows.cpp).
list(APPEND PELORYX_PORTABLE_SOURCES
  src/shell/app_config.cpp
  src/shell/asset_scope.cpp
  src/shell/asset_table.cpp
  src/shell/bridge_invoke.cpp
  src/shell/dialog_options.cpp
  src/shell/html_scripts.cpp
  src/shell/page_event_queue.cpp
  src/shell/page_server.cpp
  src/shell/url_forms.cpp
  src/util/base64.cpp
  src/util/random.cpp
  src/util/sha256.cpp)
file(GLOB PELORYX_WINDOWS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/windows/*.cpp)
# The web-view host, on the WebView2 SDK's interfaces (only where the SDK was
# restored).
if(PELORYX_WEBVIEW2_FOUND)
  file(GLOB PELORYX_WEBVIEW_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/windows/webview/*.cpp)
  list(APPEND PELORYX_WINDOWS_SOURCES ${PELORYX_WEBVIEW_SOURCES})
endif()
list(TRANSFORM PELORYX_PORTABLE_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
# The page's sounds, embedded for native playback (on Linux native playback
# reads them from the packed page, which this build carries too).
file(GLOB PELORYX_SOUND_FILES ${CMAKE_SOURCE_DIR}/web/public/sounds/*.wav)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PELORYX_SOUND_FILES})
set(sound_table "")
set(sound_data "")
set(index 0)
foreach(sound ${PELORYX_SOUND_FILES})
  get_filename_component(sound_name ${sound} NAME)
  file(READ ${sound} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(APPEND sound_data "const unsigned char kSound${index}[] = {${hex}};\n")
  string(APPEND sound_table "    {\"/sounds/${sound_name}\", kSound${index}, sizeof kSound${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/embedded_sounds.cpp CONTENT [=[
// Generated from web/public/sounds by cmake/Windows.cmake.
#include "windows/embedded_sounds.hpp"

#include <cstddef>

namespace peloryx::windows {
namespace {
@sound_data@
struct Sound {
  const char* key;
  const unsigned char* bytes;
  std::size_t size;
};
const Sound kSounds[] = {
@sound_table@};
}  // namespace

std::optional<std::string> embedded_sound(std::string_view key) {
  for (const Sound& sound : kSounds) {
    if (key == sound.key) return std::string(reinterpret_cast<const char*>(sound.bytes), sound.size);
  }
  return std::nullopt;
}

}  // namespace peloryx::windows
]=] @ONLY)

# Each folder is a library on the floors beneath it, as in the Linux build
# (cmake/Floors.cmake); the Windows adapters stand beside the subsystems,
# and the composition root (src/app: the shared start-up steps, and in
# src/app/windows the Windows modules, start-up and windowed program) sees
# them all.
file(GLOB PELORYX_ROOT_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/app/windows/*.cpp ${CMAKE_SOURCE_DIR}/src/app/windows/*.hpp)
if(NOT PELORYX_WEBVIEW2_FOUND)
  list(REMOVE_ITEM PELORYX_ROOT_SOURCES ${CMAKE_SOURCE_DIR}/src/app/windows/window_program.cpp
    ${CMAKE_SOURCE_DIR}/src/app/windows/window_program.hpp)
endif()
foreach(folder util core shell monitors reminders clipboard sharing app)
  set(PELORYX_${folder}_SOURCES ${PELORYX_PORTABLE_SOURCES})
  list(FILTER PELORYX_${folder}_SOURCES INCLUDE REGEX "/src/${folder}/")
endforeach()

include(${CMAKE_SOURCE_DIR}/cmake/Settings.cmake)
peloryx_floor(util SOURCES ${PELORYX_util_SOURCES})
target_include_directories(peloryx_util PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
target_include_directories(peloryx_util SYSTEM PUBLIC ${PELORYX_HOST_HEADERS})
target_compile_definitions(peloryx_util PUBLIC PELORYX_VERSION="${PROJECT_VERSION}")
peloryx_floor(core SOURCES ${PELORYX_core_SOURCES} FLOORS util)
target_link_libraries(peloryx_core PUBLIC peloryx_sqlite)
peloryx_floor(shell SOURCES ${PELORYX_shell_SOURCES} FLOORS core)
# The page's files and config/app.json, packed as on Linux (deflate here).
include(${CMAKE_SOURCE_DIR}/cmake/Embedded.cmake)
peloryx_floor(monitors SOURCES ${PELORYX_monitors_SOURCES} FLOORS core)
peloryx_floor(reminders SOURCES ${PELORYX_reminders_SOURCES} FLOORS core)
peloryx_floor(clipboard SOURCES ${PELORYX_clipboard_SOURCES} FLOORS core)
peloryx_floor(sharing SOURCES ${PELORYX_sharing_SOURCES} FLOORS clipboard)
# The C runtime's rand_s, for the phone server's PIN and session token and
# the page's style nonces.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/util/random.cpp PROPERTIES COMPILE_DEFINITIONS _CRT_RAND_S)
peloryx_floor(windows SOURCES ${PELORYX_WINDOWS_SOURCES} ${CMAKE_BINARY_DIR}/generated/embedded_sounds.cpp
  FLOORS shell monitors reminders sharing)
target_link_libraries(peloryx_windows PUBLIC winmm iphlpapi)
target_link_libraries(peloryx_windows PUBLIC user32 gdi32 shell32 winhttp ws2_32 mswsock)
# The main window and the drag out of it (OLE, the drag-image helper), and
# the known folders of the asset scope.
target_link_libraries(peloryx_windows PUBLIC ole32 uuid)
# zlib for the page's packed files.
find_library(PELORYX_MINGW_ZLIB NAMES libz.a z)
if(NOT PELORYX_MINGW_ZLIB)
  message(FATAL_ERROR "No zlib for mingw-w64 (libz-mingw-w64-dev): run scripts/setup")
endif()
target_link_libraries(peloryx_windows PUBLIC ${PELORYX_MINGW_ZLIB})
if(PELORYX_WEBVIEW2_FOUND)
  target_link_libraries(peloryx_windows PUBLIC peloryx_webview2_sdk ole32 oleaut32 shlwapi)
endif()
peloryx_floor(app SOURCES ${PELORYX_app_SOURCES} ${PELORYX_ROOT_SOURCES} FLOORS windows)

# What the tests and helpers link: the whole program but main(). The
# adapters answer the platform calls that the floors beneath them declare,
# so the linker searches the libraries together.
add_library(peloryx_lib INTERFACE)
target_link_libraries(peloryx_lib INTERFACE
  "$<LINK_GROUP:RESCAN,peloryx_app,peloryx_windows,peloryx_shell,peloryx_sharing,peloryx_clipboard,peloryx_reminders,peloryx_monitors,peloryx_core,peloryx_util>")

# The programs a user runs carry no debug information: it is most of their
# size and slows every first start of a fresh copy. It stays beside each in
# NAME.debug, which a debugger finds through the link the program keeps.
function(peloryx_keep_debug_apart target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# The program without its window, driven over standard input and output.
add_executable(peloryx-headless ${CMAKE_SOURCE_DIR}/src/main_headless_windows.cpp)
target_link_libraries(peloryx-headless PRIVATE peloryx_lib)
peloryx_keep_debug_apart(peloryx-headless)

# The program with its window: the page in WebView2. Its loader goes beside it.
if(PELORYX_WEBVIEW2_FOUND)
  add_executable(peloryx WIN32 ${CMAKE_SOURCE_DIR}/src/main_windows.cpp)
  target_link_libraries(peloryx PRIVATE peloryx_lib)
  target_link_options(peloryx PRIVATE -municode)
  peloryx_keep_debug_apart(peloryx)
  add_custom_command(TARGET peloryx POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PELORYX_WEBVIEW2_LOADER} $<TARGET_FILE_DIR:peloryx>
    VERBATIM)
endif()

# peloryx.exe's resources: the version block, the application manifest and
# the program icon, put together from the PNGs that tools/art/build.sh
# renders.
if(PELORYX_WEBVIEW2_FOUND)
  enable_language(RC)
  set(resources ${CMAKE_SOURCE_DIR}/src/windows/resources)
  set(PELORYX_ICON_FILE ${CMAKE_BINARY_DIR}/generated/peloryx.ico)
  set(PELORYX_MANIFEST_FILE ${CMAKE_BINARY_DIR}/generated/peloryx.exe.manifest)
  set(icon_images "")
  foreach(size 16 24 32 48 64 256)
    list(APPEND icon_images ${resources}/icon-${size}.png)
  endforeach()
  add_custom_command(OUTPUT ${PELORYX_ICON_FILE}
    COMMAND python3 ${resources}/make_icon.py ${PELORYX_ICON_FILE} ${icon_images}
    DEPENDS ${resources}/make_icon.py ${icon_images}
    VERBATIM)
  configure_file(${resources}/peloryx.exe.manifest.in ${PELORYX_MANIFEST_FILE} @ONLY)
  configure_file(${resources}/peloryx.rc.in ${CMAKE_BINARY_DIR}/generated/peloryx.rc @ONLY)
  set_source_files_properties(${CMAKE_BINARY_DIR}/generated/peloryx.rc PROPERTIES
    OBJECT_DEPENDS "${PELORYX_ICON_FILE};${PELORYX_MANIFEST_FILE}")
  target_sources(peloryx PRIVATE ${CMAKE_BINARY_DIR}/generated/peloryx.rc ${PELORYX_ICON_FILE})
endif()

# GoogleTest from the source Debian's googletest package ships.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Every test program runs through the wine wrapper with this folder's prefix.
set(PELORYX_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-test ${PELORYX_WINE_PREFIX})

enable_testing()
add_subdirectory(tests/windows)
