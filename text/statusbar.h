// The sysop's two-line status bar with its pages.
#pragma once

#include <cstdint>

namespace zt::text {

void StatusLine(uint8_t page);

}  // namespace zt::text
