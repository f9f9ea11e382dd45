# The WebView2 SDK as NuGet ships it, restored by scripts/setup into
# build/deps/webview2 (the version pinned in tools/webview2/sdk.csproj).
# Sets PELORYX_WEBVIEW2_FOUND, and when found the interface library
# peloryx_webview2_sdk (the SDK's headers) and PELORYX_WEBVIEW2_LOADER (the
# x64 WebView2Loader.dll, which goes beside peloryx.exe).
file(READ ${CMAKE_SOURCE_DIR}/tools/webview2/sdk.csproj webview2_project)
string(REGEX MATCH "Include=\"Microsoft.Web.WebView2\" Version=\"\\[([^]]+)\\]\"" _ "${webview2_project}")
set(PELORYX_WEBVIEW2_VERSION ${CMAKE_MATCH_1})
set(PELORYX_WEBVIEW2_DIR
  ${CMAKE_SOURCE_DIR}/build/deps/webview2/packages/microsoft.web.webview2/${PELORYX_WEBVIEW2_VERSION}/build/native
  CACHE PATH "The WebView2 SDK's build/native folder")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/webview2/sdk.csproj)

if(EXISTS ${PELORYX_WEBVIEW2_DIR}/include/WebView2.h AND EXISTS ${PELORYX_WEBVIEW2_DIR}/x64/WebView2Loader.dll)
  set(PELORYX_WEBVIEW2_FOUND ON)
  set(PELORYX_WEBVIEW2_LOADER ${PELORYX_WEBVIEW2_DIR}/x64/WebView2Loader.dll)
  # WebView2.h names <EventToken.h>, which mingw-w64 ships in lower case.
  set(compat ${CMAKE_BINARY_DIR}/webview2-compat)
  file(MAKE_DIRECTORY ${compat})
  file(CREATE_LINK /usr/${PELORYX_MINGW}/include/eventtoken.h ${compat}/EventToken.h SYMBOLIC)
  add_library(peloryx_webview2_sdk INTERFACE)
  target_include_directories(peloryx_webview2_sdk SYSTEM INTERFACE ${PELORYX_WEBVIEW2_DIR}/include ${compat})
  message(STATUS "WebView2 SDK ${PELORYX_WEBVIEW2_VERSION}: ${PELORYX_WEBVIEW2_DIR}")
else()
  set(PELORYX_WEBVIEW2_FOUND OFF)
  message(STATUS "No WebView2 SDK in ${PELORYX_WEBVIEW2_DIR} (scripts/setup restores it with dotnet): "
                 "peloryx.exe is not built")
endif()
