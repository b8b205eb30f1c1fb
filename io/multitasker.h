// Where the local screen lives and how an idle door gives its time away.
// Linux is the multitasker: an idle wait sleeps until the next tick or until
// the line or the keyboard has input.
#pragma once

namespace zt::io {

void UtilInit();
void DetectMultitasker();
// Sends what the line holds, refreshes the sysop's screen, then sleeps until
// the next tick (or `ticks` ticks on) or input from either side.
void ReleaseTimeSlice(int ticks = 1);

}  // namespace zt::io
