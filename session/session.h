// The door's life cycle: the initialisation that runs before the door
// program, the start-up a door program calls once, and the exit procedure
// that hands the caller back to the BBS at every end.
#pragma once

namespace zt::session {

// Runs before the door program's own first step.
void doorInit();
// Gives the lower layers what they call up to: the language's prompts, key
// waits, the status bar, display files and commands. doorInit does it first.
void InstallHooks();
// Starts the session for the caller the BBS handed over, or ends the program.
void doorStart();
// The exit procedure: runs once at every end of the program.
void doorExitProc();

}  // namespace zt::session
