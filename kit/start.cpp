// The kit's life cycle around the runtime's: initialisation, the start from
// the host's files, and the exit chain (the door's hook, then the runtime's
// exit procedure, then what a drop-file start leaves to tidy).
#include "control/watch.h"
#include "host/hostconfig.h"
#include "host/state.h"
#include "host/syslog.h"
#include "kit/kit.h"
#include "platform/dosfile.h"
#include "platform/runtime.h"
#include "platform/terminal.h"
#include "session/session.h"

namespace zt::kit {

KitState Kit;

namespace {

void (*gDoorMain)() = nullptr;

void timeWarningTrampoline(uint16_t minutesLeft) {
    if (Kit.timeWarning) Kit.timeWarning(minutesLeft);
}

// The runtime's warning one minute before the limit and its end at the
// limit, whatever the limit is.
bool inactivityAtLimit(uint16_t idleMinutes) {
    unsigned limit = Kit.inactivityLimit;
    if (limit == 0) return false;
    if (idleMinutes >= limit) return control::WarnInactivity(kDefaultInactivityLimit);
    if (idleMinutes + 1u == limit) control::WarnInactivity(kDefaultInactivityLimit - 1);
    return false;
}

// The door's handlers, or the runtime's own.
void installHandlers() {
    auto& s = host::Session;
    s.onTimeWarning = Kit.timeWarning ? timeWarningTrampoline : control::WarnTimeLeft;
    s.onInactivity = Kit.inactivityLimit == kDefaultInactivityLimit ? control::WarnInactivity : inactivityAtLimit;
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
    if (!host::Session.started && !StartFromDropFile()) {
        Kit.from = zintrak::StartedFrom::RemoteAccess;
        // Nothing to start and no screen to say so on: the reason goes to
        // standard error, and the exit code tells the BBS it failed.
        if (!host::hostFilesPresent() && !platform::TerminalPresent()) {
            const std::string dir = platform::ShownPath(host::Session.startDir);
            platform::ReportOnStderr("no DOOR32.SYS, DOOR.SYS, DORINFO1.DEF or Remote Access files in " + dir +
                                     ", and no terminal: nothing to start");
            platform::Halt(1);
        }
    }
    session::doorStart();
    for (const auto& note : Kit.notes) host::writeLogLine(PString(note));
    installHandlers();
}

void SetTimeWarning(void (*handler)(unsigned minutesLeft)) {
    Kit.timeWarning = handler;
    if (host::Session.started) installHandlers();
}

void SetInactivityLimit(unsigned minutes) {
    Kit.inactivityLimit = minutes;
    if (host::Session.started) installHandlers();
}

}  // namespace zt::kit
