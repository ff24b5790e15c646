// Helpers for tests that wait on deliveries to this thread's GLib main context.
#pragma once

#include <glib.h>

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

// Runs the main context for a moment, for deliveries that should not come.
inline void drain() {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  while (std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace vt::testing
