# The floor program of bench/startup (a bare WebKitGTK window); the benchmark itself is
# bench/startup/run.mjs.
add_executable(vt_startup_floor ${CMAKE_SOURCE_DIR}/bench/startup/floor.c)
target_link_libraries(vt_startup_floor PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
target_compile_options(vt_startup_floor PRIVATE -Wno-pedantic)
vt_node_bench(startup ENV VT_BENCH_FLOOR=$<TARGET_FILE:vt_startup_floor> DEPENDS vt_startup_floor)
