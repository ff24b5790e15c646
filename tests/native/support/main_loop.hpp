// Helpers for tests that wait on deliveries to this thread's GLib main context.
#pragma once

#include <glib.h>

#include "shell/shell.hpp"

#include <chrono>
#include <thread>

namespace vt::testing {

// Iterates the main context until `done()` holds; false when a minute passed without it (the
// bound only ends a test that is failing: a loaded machine may take seconds for a delivery).
template <typename Done>
bool pump_until(Done done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs everything posted to the main thread so far, and nothing more: deliveries are queued in
// order, so once a sentinel posted now has run, every delivery posted before it has run too.
// The check that a stray delivery did not come, after the thread that could post it has ended.
inline bool barrier() {
  bool reached = false;
  vt::shell::post_to_main([&reached] { reached = true; });
  return pump_until([&reached] { return reached; });
}

// Runs the main context for a moment, for deliveries that should not come from work still
// running on another thread (no sentinel can follow work whose end is not known).
inline void drain() {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace vt::testing
