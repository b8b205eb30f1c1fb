// Stop keys of prompts and display files: the keys that stop output, held in
// SessionState.stopKeys (empty: nothing stops; armed; triggered once a 0 is
// put in front), and the more prompt of a display that has filled a screen.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

namespace zt::control {

// Arms the stop keys (empty: output cannot be stopped) and lets the line
// send what it holds first.
void SetStopKeys(const PString& keys);
// Whether output is to stop: with no stop keys, any queued key; triggered,
// always; armed, a stop key typed (put back for TakeStopKey), other keys lost.
bool StopKeyPressed();
// Waits for a stop key, takes it, throws away what the line has not sent and
// clears the stop keys.
uint8_t TakeStopKey();

// The more prompt: prompt is the language text whose first three characters
// are its keys (continue, stop, non-stop) and whose text starts at the fifth.
// Returns 1, 2 or 3 for the key chosen; ENTER counts as the first.
uint8_t MorePrompt(const PStr<80>& prompt);

}  // namespace zt::control
