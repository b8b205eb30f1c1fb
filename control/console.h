// The door console: the text device standard input and output are bound to
// once the session has started. Every write reaches the caller and the local
// screen; every line read is a small editor fed from both keyboards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

// What text from a caller (or from any file the sysop did not write) makes
// of a byte: a glyph shown as it is (32 and up, but DEL), a line end (CR or
// LF; CR LF is one), a blank (TAB), or nothing (every other control byte
// and DEL, so that no ESC, ^V, ^Y, ^L, ^K, ^F or ^A can act).
enum class CallerByte : uint8_t { Glyph, LineEnd, Blank, Dropped };
inline constexpr std::array<CallerByte, 256> kCallerBytes = [] {
    std::array<CallerByte, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = CallerByte::Dropped;
    t[0x7F] = CallerByte::Dropped;
    t['\r'] = t['\n'] = CallerByte::LineEnd;
    t['\t'] = CallerByte::Blank;
    return t;
}();

// Caller text to both screens as data, bytes as kCallerBytes says, line ends
// sent as CR LF: no backquote or control-character code acts and nothing
// reaches a terminal as a command. Runs of glyphs go to the line and the
// local screen in one piece; the keyboards are polled after every 128
// bytes, and stop keys stop it as they stop any write.
void ConsoleWriteText(const uint8_t* p, std::size_t n);
// Bytes as they are, for a door that builds its own sequences: no backquote
// or control-character codes, while ANSI and AVATAR commands act on both
// screens as in any write. Polled and stopped as ConsoleWriteText.
void ConsoleWriteRaw(const uint8_t* p, std::size_t n);

}  // namespace zt::control
