# Build-time generation of the embedded data: the configuration tables (config/), the web
# assets (web/, Brotli-compressed into a perfect-hash table), the window icon and the shell's
# global scripts. tools/vtgen validates config/ and writes one C++ source; any change to a file
# under config/ or web/ (including new files, via CONFIGURE_DEPENDS) regenerates it.
find_package(ZLIB REQUIRED)

add_executable(vtgen
  ${CMAKE_SOURCE_DIR}/tools/vtgen.cpp
  ${CMAKE_SOURCE_DIR}/src/context/asset_builder.cpp
  ${CMAKE_SOURCE_DIR}/src/context/perfect_hash.cpp
  ${CMAKE_SOURCE_DIR}/src/context/parsers.cpp)
target_include_directories(vtgen PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(vtgen PRIVATE PkgConfig::BROTLI nlohmann_json::nlohmann_json ZLIB::ZLIB)

file(GLOB_RECURSE VT_CONFIG_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/*)
list(FILTER VT_CONFIG_FILES EXCLUDE REGEX "/installation[^/]*\\.json$")
file(GLOB_RECURSE VT_WEB_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/web/*)
set(VT_GLOBAL_SCRIPTS
  ${CMAKE_SOURCE_DIR}/src/shell/scripts/bridge.js
  ${CMAKE_SOURCE_DIR}/src/shell/scripts/fs.js
  ${CMAKE_SOURCE_DIR}/src/shell/scripts/opener.js)
set(VT_WINDOW_ICON ${CMAKE_SOURCE_DIR}/icons/32x32.png)

set(VT_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(VT_GENERATED_TABLES ${VT_GENERATED_DIR}/vt_tables.gen.cpp)
set(vtgen_script_args "")
foreach(script ${VT_GLOBAL_SCRIPTS})
  list(APPEND vtgen_script_args --script ${script})
endforeach()

add_custom_command(
  OUTPUT ${VT_GENERATED_TABLES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VT_GENERATED_DIR}
  COMMAND vtgen --config ${CMAKE_SOURCE_DIR}/config --web ${CMAKE_SOURCE_DIR}/web
          --icon ${VT_WINDOW_ICON} ${vtgen_script_args} --out ${VT_GENERATED_TABLES}
  DEPENDS vtgen ${VT_CONFIG_FILES} ${VT_WEB_FILES} ${VT_GLOBAL_SCRIPTS} ${VT_WINDOW_ICON}
  COMMENT "Generating the embedded tables (config/, web/, icons/, global scripts)"
  VERBATIM)

list(APPEND VT_GENERATED_SOURCES ${VT_GENERATED_TABLES})
