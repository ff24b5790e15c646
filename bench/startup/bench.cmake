# The floor program of bench/startup (a bare WebKitGTK window); the benchmark itself is
# bench/startup/run.mjs.
add_executable(vt_startup_floor ${CMAKE_SOURCE_DIR}/bench/startup/floor.c)
target_link_libraries(vt_startup_floor PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
target_compile_options(vt_startup_floor PRIVATE -Wno-pedantic)
find_program(VT_BENCH_NODE node)
if(VT_BENCH_NODE)
  add_custom_target(bench_startup
    COMMAND ${CMAKE_COMMAND} -E env VT_BINARY=$<TARGET_FILE:velmora-torvane>
            VT_BENCH_FLOOR=$<TARGET_FILE:vt_startup_floor>
            ${VT_BENCH_NODE} ${CMAKE_SOURCE_DIR}/bench/startup/run.mjs
    DEPENDS velmora-torvane vt_startup_floor
    USES_TERMINAL)
endif()
