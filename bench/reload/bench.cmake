# bench/reload: memory of the web process over many loads of the application's page, against
# as many loads of its logo.
#   cmake --build <build> --target bench_reload      (needs a display: Xvfb, or DISPLAY set)
find_program(VT_BENCH_NODE node)
if(VT_BENCH_NODE)
  add_custom_target(bench_reload
    COMMAND ${CMAKE_COMMAND} -E env VT_BINARY=$<TARGET_FILE:velmora-torvane>
            ${VT_BENCH_NODE} ${CMAKE_SOURCE_DIR}/bench/reload/run.mjs
    DEPENDS velmora-torvane
    USES_TERMINAL)
endif()
