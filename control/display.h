// Display files: a text picture sent to both screens in the variant that
// suits the caller.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

namespace zt::control {

// Shows the display file `name`: 0 sent to its end, 1 no file could be
// opened, 2 stopped at a more prompt, else the key that ended it.
uint8_t DisplayFile(const PString& name, const PString& stopKeys, uint8_t paging);

// Until display files are in place a display goes through this hook; tests
// replace it to see what was asked for.
using DisplayFileFunc = uint8_t (*)(const PString& name, const PString& stopKeys, uint8_t paging);
extern DisplayFileFunc DisplayFileHook;

}  // namespace zt::control
