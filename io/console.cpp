#include "io/console.h"

namespace zt::io {

LocalConsoleRec LocalConsole;

// Keeps the plain console for the exit. Standard input and output stay on it
// until the door console device is in place.
void ConsoleInstall() {
    LocalConsole.input = platform::Input;
    LocalConsole.output = platform::Output;
    LocalConsole.saved = true;
}

void ConsoleRestore() {
    if (!LocalConsole.saved) return;
    platform::Input = LocalConsole.input;
    platform::Output = LocalConsole.output;
}

}  // namespace zt::io
