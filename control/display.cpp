#include "control/display.h"

namespace zt::control {

namespace {

// No display files yet: every name is a file that cannot be opened.
uint8_t noDisplay(const PString&, const PString&, uint8_t) { return 1; }

}  // namespace

DisplayFileFunc DisplayFileHook = noDisplay;

uint8_t DisplayFile(const PString& name, const PString& stopKeys, uint8_t paging) {
    return DisplayFileHook(name, stopKeys, paging);
}

}  // namespace zt::control
