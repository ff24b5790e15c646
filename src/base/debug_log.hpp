// The native host's trace file: velmora_debug.log in the temporary directory.
#pragma once

#include <string_view>

namespace vt {

// Appends "[HH:MM:SS.mmm] message\n". Never fails; callable from any thread.
void debug_log(std::string_view message);

}  // namespace vt
