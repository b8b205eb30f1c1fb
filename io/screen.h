// Screen operations that drive the local console and the caller's terminal
// together: each changes the local console and sends the caller the shortest
// command of its emulation (AVATAR, ANSI, or plain characters for a TTY).
#pragma once

#include <cstdint>

#include "platform/crt.h"

namespace zt::io {

inline constexpr uint8_t kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Sends the caller what turns its attribute into the local one. A TTY caller
// gets nothing and its attribute stays as it was.
void SyncRemoteAttr();
// The colour operations set the local attribute and then the caller's.
inline void DoorTextColor(uint8_t colour) {
    if (colour >= 16) colour = static_cast<uint8_t>((colour & 15) | 128);
    platform::Crt.textAttr = static_cast<uint8_t>((platform::Crt.textAttr & 0x70) | colour);
    SyncRemoteAttr();
}
inline void DoorTextBackground(uint8_t colour) {
    platform::Crt.textAttr = static_cast<uint8_t>((platform::Crt.textAttr & 0x8F) | ((colour & 7) << 4));
    SyncRemoteAttr();
}
inline void DoorLowVideo() {
    platform::Crt.textAttr &= 0xF7;
    SyncRemoteAttr();
}
inline void DoorHighVideo() {
    platform::Crt.textAttr |= 0x08;
    SyncRemoteAttr();
}
void DoorGotoXY(uint8_t x, uint8_t y);
void DoorClrScr();
void DoorClrEol();
void DoorRepeatChar(uint8_t c, uint8_t count);
uint8_t DoorWhereX();
uint8_t DoorWhereY();
void ShowNodeMessages();

}  // namespace zt::io
