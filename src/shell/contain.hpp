// Code that GLib, GTK, WebKit or GStreamer call back into runs inside contain(): an exception
// that unwound through their C frames would end the program (or leave it half-way through a
// signal emission), so none may leave a callback.
#pragma once

#include <cstdio>
#include <exception>

namespace vt::shell {

// Runs `fn`; what it throws is reported on stderr as a failure of `what` and goes no further.
// Returns whether `fn` ran to its end.
template <class Fn>
bool contain(const char* what, Fn&& fn) noexcept {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora-torvane: %s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "velmora-torvane: %s failed\n", what);
  }
  return false;
}

}  // namespace vt::shell
