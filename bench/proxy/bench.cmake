# bench/proxy: the http_request proxy driven from the page against direct libcurl requests, both
# to a small loopback server built here.
#   cmake --build <build> --target bench_proxy      (needs a display: Xvfb, or DISPLAY set)
add_executable(bench_proxy_direct ${CMAKE_SOURCE_DIR}/bench/proxy/direct.cpp)
target_link_libraries(bench_proxy_direct PRIVATE CURL::libcurl)
add_executable(bench_proxy_floor_server ${CMAKE_SOURCE_DIR}/bench/proxy/floor_server.cpp)
find_package(Threads REQUIRED)
target_link_libraries(bench_proxy_floor_server PRIVATE Threads::Threads)
vt_node_bench(proxy
  ENV VT_BENCH_DIRECT=$<TARGET_FILE:bench_proxy_direct>
      VT_BENCH_SERVER=$<TARGET_FILE:bench_proxy_floor_server>
  DEPENDS bench_proxy_direct bench_proxy_floor_server)
