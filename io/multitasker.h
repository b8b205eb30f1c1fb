// Where the local screen lives and how an idle door gives its time away.
// Linux is the multitasker: an idle wait sleeps until the next tick or until
// the line or the keyboard has input.
#pragma once

#include <cstddef>

namespace zt::io {

// A key queue holding this many bytes takes no more: further keys wait in
// the keyboard or the line until the door reads some.
inline constexpr std::size_t kKeyQueueLimit = 250;

void UtilInit();
void DetectMultitasker();
// Sends what the line holds, refreshes the sysop's screen, then sleeps until
// the next tick (or `ticks` ticks on) or input from either side. Input for a
// full key queue does not end the wait: only the door itself makes room.
void ReleaseTimeSlice(int ticks = 1);

}  // namespace zt::io
