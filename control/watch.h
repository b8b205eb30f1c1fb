// The watch over time left, carrier and keyboard inactivity.
#pragma once

#include <cstdint>

namespace zt::control {

void WatchSession();
void WarnTimeLeft(uint16_t minutesLeft);
bool WarnInactivity(uint16_t idleMinutes);

}  // namespace zt::control
