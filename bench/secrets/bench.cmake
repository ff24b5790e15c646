# bench/secrets: round trips of the secret-store commands from the page of the real program,
# against the round trip of an unknown command name (transport and dispatcher, no work).
#   cmake --build <build> --target bench_secrets      (needs a display: Xvfb, or DISPLAY set)
vt_node_bench(secrets)
