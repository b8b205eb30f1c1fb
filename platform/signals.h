// Signals the door turns into events instead of dying: a hang-up is carrier
// loss; a request to stop ends the door through its exit procedure, with the
// caller's record written back. A hang-up the BBS sends (kill) ends the call
// on every line; one the kernel sends because the controlling terminal went
// away is carrier loss only where that terminal is the caller's (stdio):
// otherwise it is the sysop's terminal, and the caller is served on.
#pragma once

#include <csignal>

namespace zt::platform {

extern volatile std::sig_atomic_t HangupSignalled;      // SIGHUP, from anywhere
extern volatile std::sig_atomic_t LineHangupSignalled;  // SIGHUP sent by a process
extern volatile std::sig_atomic_t StopSignalled;    // SIGTERM or SIGINT

void InstallSignalHandlers();

}  // namespace zt::platform
