// The sysop's terminal: the console's 80x25 cell buffer drawn on a real
// terminal (CP437 glyphs as UTF-8, the 16 PC colours and blink, only changed
// cells, at idle moments), and the terminal's keys decoded into PC key codes.
// The terminal is standard output when that is a tty the caller's line does
// not use, or the tty named by DOOR_CONSOLE; otherwise the console runs
// headless (no keys) and DOOR_SCREEN_DUMP names a file that receives the
// final screen at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/crt.h"

namespace zt::platform {

// Fills the console hooks with the terminal's output and keys, choosing the
// terminal as above; lineOnStdio: the caller's line is standard input/output.
void TerminalAttach(CrtHooks& hooks, bool lineOnStdio);
// Draws the cells that changed since the last refresh (no-op headless).
void TerminalRefresh();
// The same during busy output: at most once a tick.
void TerminalRefreshDue();
// Gives the terminal back: cooked mode, cursor shown and placed below the
// picture, so what the door showed stays readable. Safe to call repeatedly.
void TerminalRelease();
// Takes the terminal again after a release and redraws it whole.
void TerminalResume();
// The descriptor to wait on for keys, or -1 when there is none.
int TerminalInputFd();
// True while a key sequence has begun and waits to be completed or timed out:
// the next look must come soon.
bool TerminalKeyPending();
// The terminal a program run for the sysop is given, or -1 headless.
int TerminalOutputFd();
// True when the console is drawn on a terminal (not headless).
bool TerminalPresent();
// Writes the screen as text lines (UTF-8) to DOOR_SCREEN_DUMP when it is set;
// to a name ending in .bin as the cells, character and attribute (4000 bytes).
void TerminalDumpScreen();
// The end of the program: dump, release.
void TerminalShutdown();

// Decodes what a terminal sends into PC key codes (a byte, or 0 and a scan
// code). Fed byte by byte; a lone ESC is resolved by TerminalKeysTimeout.
struct KeyDecoder {
    uint8_t seq[32] = {};
    std::size_t len = 0;
    uint8_t utf8Need = 0;  // continuation bytes still expected
    uint32_t utf8Code = 0;
};
// Appends the PC key codes for byte b to out (0, 1 or 2 bytes per key,
// several keys when a sequence turns out not to be one); returns the count.
std::size_t KeyDecoderFeed(KeyDecoder& d, uint8_t b, uint8_t* out, std::size_t cap);
// Nothing more came after a pending ESC prefix: flush it as keys.
std::size_t KeyDecoderTimeout(KeyDecoder& d, uint8_t* out, std::size_t cap);

}  // namespace zt::platform
