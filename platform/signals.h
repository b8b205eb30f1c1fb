// Signals the door turns into events instead of dying: a hang-up is carrier
// loss on a terminal line; a request to stop ends the door through its exit
// procedure, with the caller's record written back.
#pragma once

#include <csignal>

namespace zt::platform {

extern volatile std::sig_atomic_t HangupSignalled;  // SIGHUP
extern volatile std::sig_atomic_t StopSignalled;    // SIGTERM or SIGINT

void InstallSignalHandlers();

}  // namespace zt::platform
