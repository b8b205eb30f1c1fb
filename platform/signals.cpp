#include "platform/signals.h"

#include <signal.h>

namespace zt::platform {

volatile std::sig_atomic_t HangupSignalled = 0;
volatile std::sig_atomic_t StopSignalled = 0;

namespace {

void onHangup(int) { HangupSignalled = 1; }
void onStop(int) { StopSignalled = 1; }

void install(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a blocked wait returns and sees the flag
    ::sigaction(sig, &sa, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
    HangupSignalled = 0;
    StopSignalled = 0;
    install(SIGHUP, onHangup);
    install(SIGTERM, onStop);
    install(SIGINT, onStop);
}

}  // namespace zt::platform
