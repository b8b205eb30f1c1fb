// The watch over time left, carrier and keyboard inactivity, run at the start
// of every input poll.
#pragma once

#include <cstdint>

namespace zt::control {

// One run: tick accounting, carrier, whole minutes, status fields. May end
// the program, except in the exit, where it only notes a lost line.
void WatchSession();
// Whether the caller's line has ended: a remote line found without carrier
// (logged "Carrier lost." the first time), or hung up by the door.
bool LineEnded();
// Adds (positive) or takes (negative) minutes, one at a time.
void AdjustTimeLeft(int16_t minutes);
// The default time-warning and inactivity handlers.
void WarnTimeLeft(uint16_t minutesLeft);
bool WarnInactivity(uint16_t idleMinutes);

}  // namespace zt::control
