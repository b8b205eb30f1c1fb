// What the kit's message editor and chat share: the next key with the
// caller's longer cursor sequences read whole, the word a typed line carries
// to the next one, and text shown as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zintrak/input.h"

namespace zt::kit {

// Ctrl-Left and Ctrl-Right (the caller's ^A and ^F), Alt-C.
inline constexpr int kKeyCtrlLeft = zintrak::kExtended + 0x73;
inline constexpr int kKeyCtrlRight = zintrak::kExtended + 0x74;
inline constexpr int kKeyAltC = zintrak::kExtended + 0x2E;

// A key that types a character (not a control byte, DEL or an extended key).
inline bool IsText(int key) { return key >= 0x20 && key < 0x100 && key != 0x7F; }

// The byte of a kit attribute (foreground + 16 x background + 128 blink).
inline uint8_t AttrByte(int attribute) { return static_cast<uint8_t>(attribute & 0xFF); }

// zintrak::GetKey's next key, except that a sequence the runtime passes on
// undecoded (ESC [ 5 ~ of xterm-like clients, ESC [ V of SyncTERM) is read to
// its end and taken as the key it stands for (PgUp, PgDn, Home, End, Ins,
// Del, the arrows); one that stands for none gives kNoKey. An ESC alone is
// ESC.
int GetEditKey();

// A typed line that has grown past width: the word at its end goes on to the
// next line. Cuts that word from line (with the spaces before it) and
// returns it; a line with no space in its first width characters breaks at
// width.
std::string CarryWord(std::string& line, std::size_t width);

// Writes text to both screens as it is: no codes, control bytes left out.
void WritePlain(std::string_view text);

// Rings the bell on the sysop's screen only.
void RingLocalBell();

}  // namespace zt::kit
