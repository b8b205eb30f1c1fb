// What the host layer asks of the layers above it. The session installs the
// table at start-up; an empty entry leaves its part out.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

namespace zt::host {

struct LayerHooks {
    // A prompt of the caller's language (the log's and the dates' month names).
    PString (*promptText)(uint16_t id) = nullptr;
};
extern LayerHooks Hooks;

}  // namespace zt::host
