// Screen operations that drive the local console and the caller's terminal
// together: each changes the local console and sends the caller the shortest
// command of its emulation (AVATAR, ANSI, or plain characters for a TTY).
#pragma once

#include <cstdint>

namespace zt::io {

inline constexpr uint8_t kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void DoorTextColor(uint8_t colour);
void DoorTextBackground(uint8_t colour);
void DoorLowVideo();
void DoorHighVideo();
void SyncRemoteAttr();
void DoorGotoXY(uint8_t x, uint8_t y);
void DoorClrScr();
void DoorClrEol();
void DoorRepeatChar(uint8_t c, uint8_t count);
uint8_t DoorWhereX();
uint8_t DoorWhereY();
void ShowNodeMessages();

}  // namespace zt::io
