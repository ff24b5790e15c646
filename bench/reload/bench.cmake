# bench/reload: memory of the web process over many loads of the application's page, against
# as many loads of its logo.
#   cmake --build <build> --target bench_reload      (needs a display: Xvfb, or DISPLAY set)
vt_node_bench(reload)
