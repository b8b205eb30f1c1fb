// Keys from the caller and the sysop's keyboard, polling, line input and
// timed waits. Part of <zintrak/door.h>.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zintrak {

// A key is 1-255 for a character, or kExtended + the PC scan code for a key
// without one (arrows, function keys, ...). The caller's cursor sequences
// (ESC [ A ...) and control keys (^R PgUp, ^C PgDn, ^G Del ...) arrive as the
// same extended keys as the sysop's keys.
enum : int {
    kExtended = 0x100,
    kKeyHome = kExtended + 0x47,
    kKeyUp = kExtended + 0x48,
    kKeyPgUp = kExtended + 0x49,
    kKeyLeft = kExtended + 0x4B,
    kKeyRight = kExtended + 0x4D,
    kKeyEnd = kExtended + 0x4F,
    kKeyDown = kExtended + 0x50,
    kKeyPgDn = kExtended + 0x51,
    kKeyIns = kExtended + 0x52,
    kKeyDel = kExtended + 0x53,
    kKeyShiftTab = kExtended + 0x0F,  // the caller's ESC [ Z
    kKeyCtrlLeft = kExtended + 0x73,  // the caller's ^A
    kKeyCtrlRight = kExtended + 0x74, // the caller's ^F
    kKeyBackspace = 8,
    kKeyTab = 9,
    kKeyEnter = 13,
    kKeyEscape = 27,
    kNoKey = -1,
};

// Looks at both keyboards once and runs the watch (time left, carrier,
// inactivity) and any sysop hotkey pressed; true when a key is waiting.
// Call it in a door's own loops so that the door stays responsive.
bool PollInput();

// Waits for the next key from either side (the sysop's first) and returns
// it. The door may end meanwhile (carrier lost, time up, hotkey). In the
// exit hook, once the caller's line has gone: kNoKey at once.
int GetKey();

// Waits at most ms milliseconds for a key: the key, or kNoKey when none came.
int WaitForKey(unsigned ms);

// Waits for one of the characters in keys (case counts) and returns it;
// other keys are dropped. kNoKey as GetKey gives it.
int WaitForKeyIn(std::string_view keys);

// Drops every key typed so far.
void FlushInput();

// ---- Line input ----------------------------------------------------------
// A line is typed into a small editor at the cursor, on both screens, from
// either keyboard: Left/Right, Home/End, Ctrl-Left/Ctrl-Right (a word),
// BACKSPACE, Del, Ins (insert or overwrite), ^Y (clear); ENTER ends it
// (the line end is echoed, not returned). A caller's Del at the end of the
// line takes the character before it, as terminals that send DEL for
// BACKSPACE mean. Other control and extended keys are ignored. The field
// never reaches column 80 (a character there would move the caller's cursor
// to the next line): a longer line scrolls within it. Each change sends the
// cells that differ and the shortest cursor moves of the caller's terminal
// (ANSI, AVATAR, or BACKSPACE and characters on a plain one). When a hotkey
// or a time warning writes meanwhile, the line is drawn again where the
// cursor then is. What is typed is caller text (see WriteCallerText). In
// the exit hook, once the caller has gone, a line reads as empty at once.

struct LineOptions {
    std::size_t maxLength = 80;  // characters taken, 1-255
    std::string value;           // the starting value (cleaned as the filter says), cursor at its end
    std::string allowed;         // only these characters are taken; empty: any from 32 up (but DEL)
    bool upperCase = false;      // letters a-z are taken as A-Z
    bool hidden = false;         // each character shown as hiddenChar (passwords)
    char hiddenChar = '*';
    bool overwrite = false;      // start in overwrite mode rather than insert
    int width = 0;               // columns the field takes; 0: maxLength + 1, to column 79 at most
};

// The characters of a number, for LineOptions::allowed.
inline constexpr const char* kDigits = "0123456789";

// Reads a line as options say and returns it.
std::string ReadLine(const LineOptions& options);
// Reads a line of at most max_length characters (1-255) with no filter.
std::string ReadLine(std::size_t max_length = 80);

// Waits ms milliseconds (in ticks of 55 ms) while polling the keyboards.
void Delay(unsigned ms);

}  // namespace zintrak
