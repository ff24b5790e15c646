# bench/longday: a long day in one window (page changes and http_request calls against the
# stand-in), memory and open descriptors over all processes of the program along the way.
#   cmake --build <build> --target bench_longday      (needs a display: Xvfb, or DISPLAY set)
vt_node_bench(longday)
