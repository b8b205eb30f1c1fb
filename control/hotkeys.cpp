#include "control/hotkeys.h"

namespace zt::control {

HotkeyTable Hotkeys{};

}  // namespace zt::control
