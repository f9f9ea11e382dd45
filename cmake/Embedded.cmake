# Embedded files of the application shell: the page (web/dist, Brotli-packed
# by our host tool pack_assets) and the application configuration.

add_executable(pack_assets
  ${CMAKE_SOURCE_DIR}/tools/pack_assets/main.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/html_scripts.cpp)
target_include_directories(pack_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
pkg_check_modules(PACK_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
target_link_libraries(pack_assets PRIVATE PkgConfig::PACK_GLIB PkgConfig::BROTLI)

set(PELORYX_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(PELORYX_WEB_DIST ${PELORYX_WEB_DIR}/dist)
set(PELORYX_GENERATED ${CMAKE_BINARY_DIR}/generated/shell)
file(MAKE_DIRECTORY ${PELORYX_GENERATED})

set(page_inputs)
if(EXISTS ${PELORYX_WEB_DIR}/package.json)
  # The page project builds web/dist first (its npm packages come from scripts/setup).
  find_program(NPM_EXECUTABLE npm REQUIRED)
  file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS
    ${PELORYX_WEB_DIR}/src/*
    ${PELORYX_WEB_DIR}/static/*
    ${PELORYX_WEB_DIR}/public/*)
  file(GLOB web_config CONFIGURE_DEPENDS
    ${PELORYX_WEB_DIR}/*.json ${PELORYX_WEB_DIR}/*.js ${PELORYX_WEB_DIR}/*.ts ${PELORYX_WEB_DIR}/*.html)
  add_custom_command(
    OUTPUT ${PELORYX_GENERATED}/page-build.stamp
    COMMAND ${NPM_EXECUTABLE} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${PELORYX_GENERATED}/page-build.stamp
    WORKING_DIRECTORY ${PELORYX_WEB_DIR}
    DEPENDS ${web_sources} ${web_config}
    COMMENT "Building the page (npm run build in web/)"
    VERBATIM)
  list(APPEND page_inputs ${PELORYX_GENERATED}/page-build.stamp)
else()
  # No page project: pack whatever web/dist holds (a hand-made page).
  file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${PELORYX_WEB_DIST}/*)
  list(APPEND page_inputs ${dist_files})
endif()

add_custom_command(
  OUTPUT ${PELORYX_GENERATED}/embedded_assets.cpp
  COMMAND pack_assets assets ${PELORYX_WEB_DIST} ${PELORYX_GENERATED}/embedded_assets.cpp
  DEPENDS pack_assets ${page_inputs}
  COMMENT "Packing the page's files (web/dist)"
  VERBATIM)

add_custom_command(
  OUTPUT ${PELORYX_GENERATED}/app_config_data.cpp
  COMMAND pack_assets text kAppConfigJson ${CMAKE_SOURCE_DIR}/config/app.json
          ${PELORYX_GENERATED}/app_config_data.cpp
  DEPENDS pack_assets ${CMAKE_SOURCE_DIR}/config/app.json
  COMMENT "Embedding config/app.json"
  VERBATIM)

target_sources(peloryx_shell PRIVATE
  ${PELORYX_GENERATED}/embedded_assets.cpp
  ${PELORYX_GENERATED}/app_config_data.cpp)
