#include "platform/signals.h"

#include <signal.h>

namespace zt::platform {

volatile std::sig_atomic_t HangupSignalled = 0;
volatile std::sig_atomic_t LineHangupSignalled = 0;
volatile std::sig_atomic_t StopSignalled = 0;

namespace {

// The tty layer's hang-up comes with SI_KERNEL; kill, sigqueue and tgkill
// from a process carry a code of 0 or below.
void onHangup(int, siginfo_t* info, void*) {
    HangupSignalled = 1;
    if (!info || info->si_code <= 0) LineHangupSignalled = 1;
}
void onStop(int, siginfo_t*, void*) { StopSignalled = 1; }

void install(int sig, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction sa {};
    sa.sa_sigaction = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO;  // no SA_RESTART: a blocked wait returns and sees the flag
    ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
    HangupSignalled = 0;
    LineHangupSignalled = 0;
    StopSignalled = 0;
    install(SIGHUP, onHangup);
    install(SIGTERM, onStop);
    install(SIGINT, onStop);
}

}  // namespace zt::platform
