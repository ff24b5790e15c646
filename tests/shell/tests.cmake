# Shell tests: the built program in a real WebKitGTK window under X (scripts/test provides
# DISPLAY; the driver starts its own Xvfb when there is none). One ctest entry per file.
find_program(VT_NODE_EXECUTABLE node)
if(VT_NODE_EXECUTABLE)
  file(GLOB VT_SHELL_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/shell/*.test.js)
  foreach(test_file ${VT_SHELL_TESTS})
    get_filename_component(test_name ${test_file} NAME_WE)
    add_test(NAME shell_${test_name}
             COMMAND ${VT_NODE_EXECUTABLE} --test --test-concurrency=1 ${test_file})
    set_tests_properties(shell_${test_name} PROPERTIES
      LABELS shell
      TIMEOUT 600
      PROCESSORS 2
      ENVIRONMENT "VT_BINARY=$<TARGET_FILE:velmora-torvane>")
  endforeach()
endif()
