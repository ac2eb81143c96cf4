#include "run/run_main.h"

namespace morvix {

int runMain() { return 0; }

}  // namespace morvix
