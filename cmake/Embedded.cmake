# Embedded files of the application shell: the page (web/dist, packed by our
# host tool pack_assets) and the application configuration. Both builds
# include this once their shell library exists. The Linux build packs with
# Brotli; the Windows build, cross-compiled, packs with a host copy of the
# packer and zlib's deflate, which its mingw side can read.

set(PELORYX_PACKER_SOURCES
  ${CMAKE_SOURCE_DIR}/tools/pack_assets/main.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/html_scripts.cpp
  ${CMAKE_SOURCE_DIR}/src/util/base64.cpp
  ${CMAKE_SOURCE_DIR}/src/util/sha256.cpp)
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(pack_assets ${PELORYX_PACKER_SOURCES})
  target_include_directories(pack_assets PRIVATE ${CMAKE_SOURCE_DIR}/src)
  find_package(ZLIB REQUIRED)
  target_link_libraries(pack_assets PRIVATE PkgConfig::BROTLI ZLIB::ZLIB)
  set(PELORYX_PACKER pack_assets)
  set(PELORYX_PAGE_CODEC brotli)
else()
  # The host's compiler (the toolchain never searches programs in the mingw
  # root); the packer needs the host's Brotli and zlib headers.
  # Each file is compiled on its own, through the build's compiler cache
  # (cmake/CompilerCache.cmake) where there is one, then linked.
  find_program(PELORYX_HOST_CXX NAMES c++ g++ REQUIRED)
  set(host_tools ${CMAKE_BINARY_DIR}/host-tools)
  file(MAKE_DIRECTORY ${host_tools})
  set(PELORYX_PACKER ${host_tools}/pack_assets)
  set(packer_objects "")
  foreach(source ${PELORYX_PACKER_SOURCES})
    file(RELATIVE_PATH object ${CMAKE_SOURCE_DIR} ${source})
    string(REPLACE "/" "_" object "${object}")
    set(object ${host_tools}/${object}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${PELORYX_COMPILER_LAUNCHER} ${PELORYX_HOST_CXX} -std=c++20 -O2 -I${CMAKE_SOURCE_DIR}/src
              -c ${source} -o ${object}
      DEPENDS ${source} ${CMAKE_SOURCE_DIR}/src/shell/html_scripts.hpp
              ${CMAKE_SOURCE_DIR}/src/util/base64.hpp ${CMAKE_SOURCE_DIR}/src/util/sha256.hpp
      COMMENT "Compiling the host's pack_assets: ${source}"
      VERBATIM)
    list(APPEND packer_objects ${object})
  endforeach()
  add_custom_command(
    OUTPUT ${PELORYX_PACKER}
    COMMAND ${PELORYX_HOST_CXX} ${packer_objects} -o ${PELORYX_PACKER} -lbrotlienc -lz
    DEPENDS ${packer_objects}
    COMMENT "Linking the host's pack_assets"
    VERBATIM)
  set(PELORYX_PAGE_CODEC deflate)
endif()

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
  # The scripts write parts of the page (the loops among them) before it builds.
  file(GLOB web_config CONFIGURE_DEPENDS
    ${PELORYX_WEB_DIR}/*.json ${PELORYX_WEB_DIR}/*.js ${PELORYX_WEB_DIR}/*.ts ${PELORYX_WEB_DIR}/*.html
    ${PELORYX_WEB_DIR}/scripts/*.mjs)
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
  COMMAND ${PELORYX_PACKER} assets ${PELORYX_WEB_DIST} ${PELORYX_GENERATED}/embedded_assets.cpp
          ${PELORYX_PAGE_CODEC}
  DEPENDS ${PELORYX_PACKER} ${page_inputs}
  COMMENT "Packing the page's files (web/dist)"
  VERBATIM)

add_custom_command(
  OUTPUT ${PELORYX_GENERATED}/app_config_data.cpp
  COMMAND ${PELORYX_PACKER} text kAppConfigJson ${CMAKE_SOURCE_DIR}/config/app.json
          ${PELORYX_GENERATED}/app_config_data.cpp
  DEPENDS ${PELORYX_PACKER} ${CMAKE_SOURCE_DIR}/config/app.json
  COMMENT "Embedding config/app.json"
  VERBATIM)

target_sources(peloryx_shell PRIVATE
  ${PELORYX_GENERATED}/embedded_assets.cpp
  ${PELORYX_GENERATED}/app_config_data.cpp)
