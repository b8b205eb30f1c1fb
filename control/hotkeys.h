// The sysop's hotkeys: one handler slot per extended scan code, dispatched by
// the input poll for keys of the local keyboard only.
#pragma once

#include <array>
#include <cstdint>

namespace zt::control {

using HotkeyHandler = void (*)();
inline constexpr int kHotkeySlots = 151;
using HotkeyTable = std::array<HotkeyHandler, kHotkeySlots>;
extern HotkeyTable Hotkeys;

// Empties the table and installs the runtime's own handlers: Alt-Q, Alt-O,
// Alt-S, Alt-G, Alt-H, Alt-J, Alt-L, Alt-N, Up, Down and Alt-F1..Alt-F10.
void InstallHotkeys();

void QuitToBbs();        // Alt-Q: back to the BBS, line up
void HangUp();           // Alt-H: drop DTR (local: end at once)
void LockOutCaller();    // Alt-L: security 0, message, time 0, hang up
void SysopShell();       // Alt-J: the command interpreter, screen saved around it
void SendLineNoise();    // Alt-G: a burst of random control characters
void ToggleSysopNext();  // Alt-N: the sysop-next mark
void SetPagingMode();    // Alt-O: paging hours, off or on
void ChangeSecurity();   // Alt-S: the caller's security level
void AddMinute();        // Up
void TakeMinute();       // Down: a full minute, as the watch takes one

// Where line noise gets its random numbers: each call returns 0..254. The
// default is a generator seeded from the clock; tests put in a fixed one.
using NoiseDrawFunc = uint8_t (*)();
extern NoiseDrawFunc NoiseDraw;
// Restarts the default generator from a fixed seed.
void SeedLineNoise(uint32_t seed);

}  // namespace zt::control
