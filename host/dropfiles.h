// The files through which the BBS hands the caller over: EXITINFO.BBS (read
// at start, written back at every end), DORINFO1.DEF (the COM port) and
// USERON.BBS (this node's record).
#pragma once

namespace zt::host {

void readExitInfo();
void readDropFile();
void writeExitInfo();

}  // namespace zt::host
