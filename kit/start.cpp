// The kit's life cycle around the runtime's: initialisation, the start from
// the host's files, and the exit chain (the door's hook, then the runtime's
// exit procedure, then what a drop-file start leaves to tidy).
#include "control/watch.h"
#include "host/state.h"
#include "kit/kit.h"
#include "platform/runtime.h"
#include "session/session.h"

namespace zt::kit {

KitState Kit;

namespace {

void (*gDoorMain)() = nullptr;

void timeWarningTrampoline(uint16_t minutesLeft) {
    if (Kit.timeWarning) Kit.timeWarning(minutesLeft);
}

void installTimeWarning() {
    host::Session.onTimeWarning = Kit.timeWarning ? timeWarningTrampoline : control::WarnTimeLeft;
}

// After the door's hook: the runtime's exit procedure, which may end the
// program itself; the chain goes on to a drop-file start's write-back and
// clean-up either way.
void runtimeExit() {
    platform::Runtime.exitProc = FinishDropFileStart;
    session::doorExitProc();
}

// First in the chain: the door's own hook, once, while the session is up.
// It runs to its end whatever the line does: nothing on the line ends the
// program now (see control::InputEnded), hotkeys do not act (their keys
// reach the hook as keys), and output flows even if a stop key had stopped it.
void kitExitProc() {
    platform::Runtime.exitProc = runtimeExit;
    auto& s = host::Session;
    if (auto hook = Kit.exitHook; hook && s.started) {
        Kit.exitHook = nullptr;
        s.exiting = true;
        s.hotkeyReady = false;
        s.stopKeys.clear();
        hook();
    }
}

void body() {
    Init();
    gDoorMain();
}

}  // namespace

void Init() {
    session::doorInit();
    Kit = KitState{};
    platform::Runtime.exitProc = kitExitProc;
}

int Run(void (*doorMain)()) {
    gDoorMain = doorMain;
    if (!gDoorMain) return 0;
    BindStdioLineEarly();
    return platform::RunProgram(body);
}

void Start() {
    if (!host::Session.started) {
        if (!StartFromDropFile()) Kit.from = zintrak::StartedFrom::RemoteAccess;
    }
    session::doorStart();
    installTimeWarning();
}

void SetTimeWarning(void (*handler)(unsigned minutesLeft)) {
    Kit.timeWarning = handler;
    if (host::Session.started) installTimeWarning();
}

}  // namespace zt::kit
