// The sysop's hotkeys: one handler slot per extended scan code.
#pragma once

#include <array>

namespace zt::control {

using HotkeyHandler = void (*)();
inline constexpr int kHotkeySlots = 151;
using HotkeyTable = std::array<HotkeyHandler, kHotkeySlots>;
extern HotkeyTable Hotkeys;

}  // namespace zt::control
