// The local terminal emulator: the AVATAR interpreter that sees each door
// byte first, the ANSI interpreter that draws each byte last, the cell and
// area routines they use, and the save and restore of a screen area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pstring.h"

namespace zt::io {

struct AnsiState {
    bool escape = false;
    uint8_t paramCount = 0;
    uint8_t params[100] = {};
    uint8_t savedCol = 0, savedRow = 0;
};

// What a colour change (ESC [ parameters m) does to the attribute, all its
// parameters taken together: the bits kept, the bits set and the bits taken
// from the caller's attribute as it was before the sequence.
struct AnsiRendition {
    uint8_t keep = 0xFF, set = 0, fromRemote = 0;
};

// A sequence met before, known by its bytes (at most 12, those past its end
// zero): what it does, in 16 bytes. Art and doors send a few dozen of them
// again and again: colour changes, erases to the line's end (ending their
// lines), cursor moves forward over a gap and cursor puts. The parameters it
// leaves (a later ESC without "[" goes on with them) are read again from its
// bytes when they are needed. A place with no bytes is empty; what it holds
// then is never looked at, so an empty table is all zeros.
struct AnsiColourChange {
    enum Kind : uint8_t { kColour, kErase, kForward, kPut };
    uint64_t bytes = 0;  // the first 8; 0: an empty place
    uint32_t more = 0;   // bytes 8 to 11
    Kind kind = kColour;
    union {
        // A colour change's effect where the caller's attribute is the local
        // one (as it is wherever a remembered one is carried out): the bits
        // kept, and those set.
        struct {
            uint8_t keep, set;
        } colour{0, 0};
        uint8_t columns;  // a move forward's
        struct {
            uint8_t row, column;  // a put's (0 for 1)
        } to;
    };
};

struct EmulatorState {
    PString avatarBuffer;  // the AVATAR command being collected
    AnsiState ansi;
    bool inPattern = false;  // a repeated pattern is being written out
    // >= 0: the last sequence was the remembered one in this place, whose
    // parameters are copied into ansi only once another sequence needs them.
    int16_t paramsOf = -1;
    // The start of a sequence that the end of a write cut (ESC, "[", digits
    // and ";" only), kept as it is, the sequence under way, until its rest
    // comes and the whole is read in one go.
    uint8_t held[16] = {};
    uint8_t heldCount = 0;
};
extern EmulatorState Emulator;

// One door byte through the AVATAR interpreter: writes the bytes to go on
// with into out (0, 1 or 2) and returns their count.
std::size_t AvatarFilter(uint8_t b, uint8_t out[2]);
// True when the AVATAR interpreter, as it stands, would take byte b into
// the command it is collecting: b is then that command's, not text.
bool AvatarTakes(uint8_t b);
// One byte onto the local screen through the ANSI interpreter.
void LocalAnsiWrite(uint8_t b);
// True for the bytes that start an AVATAR command (0x0C, 0x16, 0x19).
inline bool AvatarStarts(uint8_t b) { return b == 0x0C || b == 0x16 || b == 0x19; }
// Bytes onto the local screen through the ANSI interpreter, as LocalAnsiWrite
// one at a time; text between sequences is drawn in one piece, and a whole
// ESC [ ... sequence is carried out in one go.
void LocalAnsiWriteBytes(const uint8_t* p, std::size_t n);

void LocalInsertCell();
void LocalDeleteChar();
void LocalScrollArea(const PString& cmd, bool up);  // cmd: the whole AVATAR command
void LocalFillArea(const PString& cmd);
void LocalClearArea(const PString& cmd);
void AvatarRepeatPattern(const PString& cmd);

// A saved screen area: the 8-byte header and the cells, as laid out in video
// memory.
struct ScreenSaveBlock {
    std::vector<uint8_t> bytes;
};
std::unique_ptr<ScreenSaveBlock> SaveScreenArea(uint8_t x, uint8_t y, uint8_t w, uint8_t h);
void RestoreScreenArea(std::unique_ptr<ScreenSaveBlock> block);

}  // namespace zt::io
