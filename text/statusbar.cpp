#include "text/statusbar.h"

namespace zt::text {

// No status bar is drawn yet; the door keeps the whole 25-line window.
void StatusLine(uint8_t) {}

}  // namespace zt::text
