// The application's own IPC commands.
#pragma once

#include "shell/shell.hpp"

namespace vt::app {

// Takes charge of an invoke whose name is one of the application's commands (true), or leaves
// it untouched for the shell (false).
bool dispatch_command(shell::Invoke& invoke);

}  // namespace vt::app
