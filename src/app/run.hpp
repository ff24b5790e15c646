#pragma once

namespace vt::app {

// The program's start-up. Returns 101 when start-up fails; otherwise it ends the process itself
// with the shell's exit code once the window has closed (0), or once a second launch has handed
// over to the running instance (0).
int run();

}  // namespace vt::app
