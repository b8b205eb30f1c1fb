// External commands: other programs run while the caller stays on line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/pstring.h"

namespace zt::control {

// Where a command's program runs: on the sysop's terminal, the caller's
// line handed over to it by its binding (the sysop's shell, the function-key
// commands, a door of its own), or on the caller's line itself, its terminal
// relayed by the door (see linerun.h).
enum class ProgramPlace : uint8_t { SysopTerminal, CallerLine };

// Expands the command's macros, runs the program and takes the session back.
void RunCommand(const PString& command, ProgramPlace place = ProgramPlace::SysopTerminal);

// Why the last program could not be started, shown again on the local screen
// only (nothing when it started): for callers that put back the screen the
// program ran on, which covers the line said at the time.
void ShowCommandFailure();

// A command line with its "*" macros replaced, the places where macro text
// went (data, never command syntax: the caller's name, the numbers, the
// interpreter's path), each cut where the 255-character line ends, and the
// switches the macros set.
struct ExpandedCommand {
    PString text;
    std::vector<std::pair<std::size_t, std::size_t>> macroSpans;  // [from, to) in text
    bool keepPort = false;   // *H: the line stays with the door
    bool swap = false;       // *M: run through the swap hook (none is installed)
    bool clearChat = false;  // *#: the wants-chat flag is cleared afterwards
};
ExpandedCommand ExpandCommandMacros(const PString& command);

// Every command goes through this hook; tests of other modules replace it to
// see what was asked for.
using RunCommandFunc = void (*)(const PString& command);
extern RunCommandFunc RunCommandHook;

// Starts the program (argument 0) and waits for it, the sysop's terminal
// handed over; tests replace it to watch the session from inside the run.
using RunProgramFunc = void (*)(const std::vector<std::string>& args);
extern RunProgramFunc RunProgramHook;

}  // namespace zt::control
