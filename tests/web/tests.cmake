# Page tests: every tests/web/*.test.js is one ctest entry (label "web") that runs the file with
# node's test runner; the files drive Debian's chromium through playwright-core: its headless shell
# where installed (a new page there costs about half the CPU of the full browser's headless mode),
# else the full browser. In shell mode
# the page's own commands are answered by vt-command-host: the native dispatcher, secret store
# and proxy without a window.
add_executable(vt-command-host ${CMAKE_CURRENT_LIST_DIR}/command_host.cpp)
target_link_libraries(vt-command-host PRIVATE vt_core)

find_program(VT_NODE node)
find_program(VT_WEB_BROWSER NAMES chromium-headless-shell chromium chromium-browser PATHS /usr/bin)
file(GLOB VT_WEB_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/web/*.test.js)

if(NOT VT_NODE OR NOT VT_WEB_BROWSER)
  message(WARNING "web tests: node (${VT_NODE}) or chromium (${VT_WEB_BROWSER}) not found; run scripts/setup")
  add_test(NAME web_prerequisites
           COMMAND ${CMAKE_COMMAND} -E echo "node or chromium is missing: run scripts/setup")
  set_tests_properties(web_prerequisites PROPERTIES LABELS web WILL_FAIL TRUE)
  return()
endif()

foreach(test_js ${VT_WEB_TESTS})
  get_filename_component(test_file ${test_js} NAME)
  string(REGEX REPLACE "\\.test\\.js$" "" test_stem ${test_file})
  add_test(NAME web_${test_stem}
           COMMAND ${VT_NODE} --test --test-reporter=spec ${test_js}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(web_${test_stem} PROPERTIES
    LABELS web
    TIMEOUT 600
    PROCESSORS 2
    ENVIRONMENT "VT_CHROMIUM=${VT_WEB_BROWSER};VT_ARTIFACT_DIR=${CMAKE_BINARY_DIR}/web-artifacts;NODE_PATH=${CMAKE_SOURCE_DIR}/node_modules;VT_COMMAND_HOST=$<TARGET_FILE:vt-command-host>")
endforeach()

# Lint of the project's JavaScript (eslint.config.js at the root) with the ESLint that
# scripts/setup installs from package-lock.json (npm ci).
add_test(NAME web_lint
         COMMAND ${VT_NODE} ${CMAKE_SOURCE_DIR}/node_modules/eslint/bin/eslint.js --max-warnings 0 .
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(web_lint PROPERTIES LABELS web TIMEOUT 300)
