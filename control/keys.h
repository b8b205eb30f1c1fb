// Key input: the sysop's keyboard and the caller's bytes merged into one
// stream of key codes (a byte, or 0 and a scan code), the caller's cursor
// sequences decoded, the watch and the hotkeys run on every poll.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

namespace zt::control {

bool PollInput();
// In the exit only: no more input will come (the caller's line has ended, a
// local call's keyboard has gone, or the system asked the door to stop).
// Waits then end at once: GetKey gives ENTER, WaitForKeyIn 0 (or ENTER when
// the set holds it), delays and WaitForKey return.
bool InputEnded();
// Waits until a key is waiting (true), or the input has ended (false).
bool AwaitKey();
uint8_t GetKey();
// The next key byte of the queues, the sysop's first, without a poll: for a
// caller that has just polled (AwaitKey true), so that a key costs one poll.
uint8_t TakeQueuedKey();
uint8_t WaitForKeyIn(const PString& set);
void FlushInput();
void DoorDelay(uint16_t ms);
// Polls for up to ms (whole ticks) until a key is waiting; true when one is.
bool WaitForKey(uint16_t ms);
// Polls for up to ms (whole ticks) as DoorDelay does, but ends as soon as
// the key GetKey would return next is key (left waiting); true when it did.
bool DelayUntilKey(uint16_t ms, uint8_t key);

}  // namespace zt::control
