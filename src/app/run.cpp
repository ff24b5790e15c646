#include "app/run.hpp"

namespace vt::app {

int run() { return 101; }

}  // namespace vt::app
