// What the text layer asks of the layers above it: the expander's and the
// status bar's display files and commands, the expander's key wait and pause.
// The session installs the table at start-up; an empty entry leaves its part
// out.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

namespace zt::text {

struct LayerHooks {
    uint8_t (*displayFile)(const PString& name, const PString& stopKeys, uint8_t paging) = nullptr;
    void (*runCommand)(const PString& command) = nullptr;
    // Shows again why the last command could not start, once the screen it
    // covered is back.
    void (*showCommandFailure)() = nullptr;
    uint8_t (*waitForKeyIn)(const PString& set) = nullptr;
    void (*delay)(uint16_t ms) = nullptr;
};
extern LayerHooks Hooks;

}  // namespace zt::text
