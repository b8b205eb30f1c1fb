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

// Reads one line typed by the caller or the sysop, echoed to both, with
// BACKSPACE to correct; ENTER ends it (the line end is echoed, not
// returned). At most max_length characters are taken (1-250), further ones
// are ignored; control and extended keys are ignored.
std::string ReadLine(std::size_t max_length = 80);

// Waits ms milliseconds (in ticks of 55 ms) while polling the keyboards.
void Delay(unsigned ms);

}  // namespace zintrak
