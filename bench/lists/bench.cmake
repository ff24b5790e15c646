# bench/lists: the creation pages with a busy creator's lists in the real window (page draws and
# search keystrokes against the same cards put in place from one prebuilt HTML string, the
# task-list loader against the fetch of the same records, the works page's refresh of
# unfinished works); the records are in bench/creator.mjs.
#   cmake --build <build> --target bench_lists      (needs a display: Xvfb, or DISPLAY set)
vt_node_bench(lists)
