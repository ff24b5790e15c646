#pragma once

namespace vt::app {

// The program's start-up; returns the process exit code.
int run();

}  // namespace vt::app
