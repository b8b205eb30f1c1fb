// The door kit's own state: how the session was started, the door's exit
// hook and time warning, and the private host tree of a drop-file start.
#pragma once

#include <string>
#include <vector>

#include "host/doorfiles.h"
#include "zintrak/session.h"

namespace zt::kit {

// The runtime's own limit: a warning after 3 idle minutes, the end at 4.
inline constexpr unsigned kDefaultInactivityLimit = 4;

struct KitState {
    zintrak::StartedFrom from = zintrak::StartedFrom::NotStarted;
    void (*exitHook)() = nullptr;
    void (*timeWarning)(unsigned minutesLeft) = nullptr;
    unsigned inactivityLimit = kDefaultInactivityLimit;  // minutes; 0 = none
    // A drop-file start: the file, the private tree made for the call and
    // the environment the kit changed for it.
    host::DropCaller dropCaller;
    std::string treeDir;  // empty: not a drop-file start
    bool raWasSet = false;
    std::string raBefore;
    // What the call's log gets once the session has started: what of the
    // BBS's node will not work (a hang-up that cannot reach the caller).
    std::vector<std::string> notes;
};
extern KitState Kit;

// RunDoor: Init inside the run time, then the door.
int Run(void (*doorMain)());
// The runtime's initialisation and the kit's exit chain: the door's hook,
// the runtime's exit procedure, then a drop-file start's tidying.
void Init();
// doorStart: from Remote Access's files, or from a drop file.
void Start();
void SetTimeWarning(void (*handler)(unsigned minutesLeft));
void SetInactivityLimit(unsigned minutes);

// When the start directory has no Remote Access files but a DOOR32.SYS,
// DOOR.SYS or DORINFO1.DEF: reads it, writes a private host tree for the
// call and points the runtime at it; false when there is nothing to do. A
// drop file that cannot be read ends the program (one line, exit code 0).
bool StartFromDropFile();
// Before the run time starts its console: a drop file that puts the caller
// on standard input/output (the sysop naming no binding) binds the line
// there at once, so the sysop's screen is never drawn on the caller's
// terminal. A drop file that cannot be read counts too: Start then ends the
// door with its one line, which must not be painted on a caller's screen.
void BindStdioLineEarly();
// At the end of a drop-file start: the caller's time left and security back
// into DOOR.SYS, the private tree removed, the environment put back.
void FinishDropFileStart();

}  // namespace zt::kit
