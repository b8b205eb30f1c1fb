// Key input: the sysop's keyboard and the caller's bytes merged into one
// stream of key codes (a byte, or 0 and a scan code), the caller's cursor
// sequences decoded, the watch and the hotkeys run on every poll.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

namespace zt::control {

bool PollInput();
uint8_t GetKey();
uint8_t WaitForKeyIn(const PString& set);
void FlushInput();
void DoorDelay(uint16_t ms);
// Polls for up to ms (whole ticks) until a key is waiting; true when one is.
bool WaitForKey(uint16_t ms);
// Polls for up to ms (whole ticks) as DoorDelay does, but ends as soon as
// the key GetKey would return next is key (left waiting); true when it did.
bool DelayUntilKey(uint16_t ms, uint8_t key);

}  // namespace zt::control
