# bench/secrets: round trips of the secret-store commands from the page of the real program,
# against the round trip of an unknown command name (transport and dispatcher, no work).
#   cmake --build <build> --target bench_secrets      (needs a display: Xvfb, or DISPLAY set)
find_program(VT_BENCH_NODE node)
if(VT_BENCH_NODE)
  add_custom_target(bench_secrets
    COMMAND ${CMAKE_COMMAND} -E env VT_BINARY=$<TARGET_FILE:velmora-torvane>
            ${VT_BENCH_NODE} ${CMAKE_SOURCE_DIR}/bench/secrets/run.mjs
    DEPENDS velmora-torvane
    USES_TERMINAL)
endif()
