// The sysop's terminal as the local console sees it. For now it shows the
// console's text as it is written (CP437 glyphs in UTF-8) and reads typed
// lines from the terminal in its normal line mode; the cell-buffer display
// with decoded keys replaces these hooks without changing the console.
#pragma once

#include "platform/crt.h"

namespace zt::platform {

struct TerminalState {
    int inFd = 0;
    int outFd = 1;
    bool outIsTty = false;
    bool inEof = false;
    uint8_t pending[256] = {};  // typed bytes read but not yet taken
    std::size_t pendingPos = 0, pendingEnd = 0;
};
extern TerminalState Terminal;

// Fills the console hooks with the terminal's output and keys.
void TerminalAttach(CrtHooks& hooks);
// Writes bytes to the terminal as they stand (escape sequences included).
void TerminalWriteRaw(const char* p, std::size_t n);

}  // namespace zt::platform
