// What the line and screen layer asks of the layers above it. The session
// installs the table at start-up; an empty entry leaves its part out.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

namespace zt::io {

struct LayerHooks {
    // Waits for one of the keys in set from either keyboard (node messages).
    uint8_t (*waitForKeyIn)(const PString& set) = nullptr;
    // Draws the status bar's page (a restored whole screen brings its bar back).
    void (*statusLine)(uint8_t page) = nullptr;
};
extern LayerHooks Hooks;

}  // namespace zt::io
