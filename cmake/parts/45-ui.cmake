# The pages of ui/: built with Vite into the build tree and embedded in the
# desktop application as one generated source of byte arrays with a sorted
# table of path, MIME type and bytes.
#
# Run as a script (cmake -DTAVRIN_EMBED_DIST=... -DTAVRIN_EMBED_OUT=... -P this
# file) it writes that source, touching it only when its content changes.

if(DEFINED TAVRIN_EMBED_DIST)
  file(GLOB_RECURSE files RELATIVE ${TAVRIN_EMBED_DIST} ${TAVRIN_EMBED_DIST}/*)
  list(SORT files)
  set(arrays "")
  set(table "")
  set(i 0)
  foreach(f IN LISTS files)
    get_filename_component(ext ${f} LAST_EXT)
    string(TOLOWER "${ext}" ext)
    set(mime "application/octet-stream")
    if(ext STREQUAL ".html")
      set(mime "text/html")
    elseif(ext STREQUAL ".js" OR ext STREQUAL ".mjs")
      set(mime "text/javascript")
    elseif(ext STREQUAL ".css")
      set(mime "text/css")
    elseif(ext STREQUAL ".json")
      set(mime "application/json")
    elseif(ext STREQUAL ".svg")
      set(mime "image/svg+xml")
    elseif(ext STREQUAL ".png")
      set(mime "image/png")
    elseif(ext STREQUAL ".jpg" OR ext STREQUAL ".jpeg")
      set(mime "image/jpeg")
    elseif(ext STREQUAL ".gif")
      set(mime "image/gif")
    elseif(ext STREQUAL ".webp")
      set(mime "image/webp")
    elseif(ext STREQUAL ".ico")
      set(mime "image/x-icon")
    elseif(ext STREQUAL ".woff2")
      set(mime "font/woff2")
    elseif(ext STREQUAL ".woff")
      set(mime "font/woff")
    elseif(ext STREQUAL ".ttf")
      set(mime "font/ttf")
    elseif(ext STREQUAL ".txt")
      set(mime "text/plain")
    endif()
    file(SIZE ${TAVRIN_EMBED_DIST}/${f} size)
    if(size GREATER 0)
      file(READ ${TAVRIN_EMBED_DIST}/${f} hex HEX)
      string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    else()
      set(bytes "0")
    endif()
    string(APPEND arrays "// ${f}\nconst unsigned char a${i}[] = {${bytes}};\n")
    string(APPEND table "    {\"${f}\", \"${mime}\", {a${i}, ${size}}},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  set(content "// Generated from the built pages; do not edit.
#include \"platform/gtk/assets.hpp\"

namespace platform::gtk {
namespace {
${arrays}
const Asset kAssets[] = {
${table}    {\"\", \"\", {}},
};
}  // namespace

std::span<const Asset> embedded_assets() { return {kAssets, std::size(kAssets) - 1}; }

}  // namespace platform::gtk
")
  set(old "")
  if(EXISTS ${TAVRIN_EMBED_OUT})
    file(READ ${TAVRIN_EMBED_OUT} old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${TAVRIN_EMBED_OUT} "${content}")
  endif()
  return()
endif()

# The Node.js of tools/node first, where scripts/install-deps put one (the
# system's was too old); the page tools find it through PATH.
find_program(TAVRIN_NPM npm HINTS ${CMAKE_SOURCE_DIR}/tools/node/node_modules/.bin NO_CACHE)
get_filename_component(TAVRIN_NPM_DIR "${TAVRIN_NPM}" DIRECTORY)
set(TAVRIN_UI_DIST ${CMAKE_BINARY_DIR}/ui/dist)
set(TAVRIN_UI_ASSETS_CPP ${CMAKE_BINARY_DIR}/ui/ui_assets.cpp)
file(GLOB_RECURSE tavrin_ui_sources CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ui/src/*
  ${CMAKE_SOURCE_DIR}/ui/public/*
  ${CMAKE_SOURCE_DIR}/ui/*.html)
list(APPEND tavrin_ui_sources
  ${CMAKE_SOURCE_DIR}/ui/package.json
  ${CMAKE_SOURCE_DIR}/ui/package-lock.json
  ${CMAKE_SOURCE_DIR}/ui/vite.config.ts
  ${CMAKE_SOURCE_DIR}/ui/tsconfig.json)

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/ui/dist.stamp
  COMMAND ${CMAKE_COMMAND} -E env TAVRIN_UI_OUT=${TAVRIN_UI_DIST}
          sh -c "test -d node_modules || { echo 'ui/node_modules is missing: run scripts/install-deps' >&2; exit 1; }; PATH='${TAVRIN_NPM_DIR}':$PATH exec '${TAVRIN_NPM}' run --silent build"
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/ui/dist.stamp
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
  DEPENDS ${tavrin_ui_sources}
  COMMENT "Building the pages (vite)"
  VERBATIM)

add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/ui/assets.stamp
  BYPRODUCTS ${TAVRIN_UI_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -DTAVRIN_EMBED_DIST=${TAVRIN_UI_DIST} -DTAVRIN_EMBED_OUT=${TAVRIN_UI_ASSETS_CPP}
          -P ${CMAKE_CURRENT_LIST_FILE}
  COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/ui/assets.stamp
  DEPENDS ${CMAKE_BINARY_DIR}/ui/dist.stamp ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Embedding the pages"
  VERBATIM)

add_custom_target(tavrin_ui_build DEPENDS ${CMAKE_BINARY_DIR}/ui/assets.stamp)
add_library(tavrin_ui_assets STATIC ${TAVRIN_UI_ASSETS_CPP})
add_dependencies(tavrin_ui_assets tavrin_ui_build)
target_link_libraries(tavrin_ui_assets PUBLIC tavrin_options)
