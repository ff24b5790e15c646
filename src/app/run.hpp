#pragma once

namespace vt::app {

// The program's start-up. Returns the process exit code of a failed start-up (101) or of a
// launch that handed over to the running instance (0); once the window has closed the process
// ends from within the shell.
int run();

}  // namespace vt::app
