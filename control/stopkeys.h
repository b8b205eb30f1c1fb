// Stop keys of prompts and display files: the keys that stop output, held in
// SessionState.stopKeys (a leading 0 once one was pressed).
#pragma once

#include "platform/pstring.h"

namespace zt::control {

// Arms the stop keys (empty: output cannot be stopped) and lets the line
// send what it holds first.
void SetStopKeys(const PString& keys);

}  // namespace zt::control
