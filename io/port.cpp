#include "io/port.h"

namespace zt::io {

// No line is bound yet: every session runs as a local one until the FOSSIL
// stand-in and its line bindings are in place.
void ComStart() {}
void ComClose() {}
bool ComCarrier() { return false; }
void ComWaitSent() {}
void ComSetDtr(bool) {}

}  // namespace zt::io
