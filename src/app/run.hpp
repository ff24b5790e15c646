#pragma once

#include "context/app_context.hpp"

namespace vt::app {

// The program's start-up. Returns 101 when start-up fails; otherwise it ends the process itself
// with the shell's exit code once the window has closed (0), or once a second launch has handed
// over to the running instance (0).
int run();

// The same with the constants the application context is built from given (a bad one ends the
// start-up with 101).
int run(const context::ContextConstants& constants);

}  // namespace vt::app
