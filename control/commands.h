// External commands: other programs run while the caller stays on line.
#pragma once

#include "platform/pstring.h"

namespace zt::control {

// Expands the command's macros, runs the program and takes the session back.
void RunCommand(const PString& command);

// Until external commands are in place a command goes through this hook;
// tests replace it to see what was asked for.
using RunCommandFunc = void (*)(const PString& command);
extern RunCommandFunc RunCommandHook;

}  // namespace zt::control
