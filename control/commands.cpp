#include "control/commands.h"

namespace zt::control {

namespace {

// No external programs yet: a command runs nothing.
void noCommand(const PString&) {}

}  // namespace

RunCommandFunc RunCommandHook = noCommand;

void RunCommand(const PString& command) { RunCommandHook(command); }

}  // namespace zt::control
