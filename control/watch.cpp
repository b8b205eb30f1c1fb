#include "control/watch.h"

namespace zt::control {

// The session watch is not running yet: no minutes are counted, no carrier
// is checked and no warning is given.
void WatchSession() {}
void WarnTimeLeft(uint16_t) {}
bool WarnInactivity(uint16_t) { return false; }

}  // namespace zt::control
