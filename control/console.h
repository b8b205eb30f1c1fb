// The door console: the text device standard input and output are bound to
// once the session has started. Every write reaches the caller and the local
// screen; every line read is a small editor fed from both keyboards.
#pragma once

#include "platform/pstring.h"
#include "platform/textio.h"

namespace zt::control {

// The plain console devices as they were before the door console took over.
struct LocalConsoleRec {
    platform::TextRec input;
    platform::TextRec output;
    bool saved = false;
};
extern LocalConsoleRec LocalConsole;

// The control-code expander's place in the output path: appends what byte c
// turns into to out. The expander by default; ConsoleIdentity passes bytes
// as they are (tests of the layers below it).
using ExpandHook = void (*)(uint8_t c, PString& out);
extern ExpandHook ConsoleExpand;
extern ExpandHook ConsoleIdentity;

void ConsoleInstall();
void ConsoleInitDevice(platform::TextRec& f);
int ConsoleOpen(platform::TextRec& f);
int ConsoleTransfer(platform::TextRec& f);
void ConsoleReadLine(platform::TextRec& f);
// The most characters a line read from the door console takes (at most what
// the device holds, which is the default).
extern std::size_t LineInputLimit;
void ConsoleWriteChunk(platform::TextRec& f);
int ConsoleNoOp(platform::TextRec& f);
// Ends an AVATAR command still being collected: its bytes go on to the
// caller and the local screen as they are, in order; no code of the
// expander acts on them.
void ConsoleEndAvatarCommand();
// Puts the saved plain console back into standard input and output.
void ConsoleRestore();

// The column a chunk starting with the centring code begins at (1 to 80).
uint8_t CentredColumn(const uint8_t* p, std::size_t n);

}  // namespace zt::control
