// The door console: the text device standard input and output are bound to
// once the session has started.
#pragma once

#include "platform/textio.h"

namespace zt::io {

// The plain console devices as they were before the door console took over.
struct LocalConsoleRec {
    platform::TextRec input;
    platform::TextRec output;
    bool saved = false;
};
extern LocalConsoleRec LocalConsole;

void ConsoleInstall();
void ConsoleRestore();

}  // namespace zt::io
