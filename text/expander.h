// The control-code expander: a character-at-a-time state machine over door
// text. Backquote codes set colours and move the cursor; the host BBS's
// control-character codes pause, beep, clear, run commands, show files and
// insert data (the macros).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/state.h"
#include "io/screen.h"
#include "platform/crt.h"
#include "platform/pstring.h"

namespace zt::text {

struct ExpanderState {
    PStr<10> codeBuffer;     // backquote code being collected, from its backquote
    bool kPending = false;   // a ^K was seen: the next character picks a ^K macro
    bool fPending = false;   // a ^F was seen: the next character picks a ^F macro
    PStr<3> attrBuffer;      // ^K[ attribute: placeholder + up to two hex digits
    PStr<4> promptBuffer;    // ^K] prompt number: placeholder + up to three digits
    PStr<81> commandBuffer;  // ^X command: placeholder + up to 80 characters
    PStr<81> fileBuffer;     // ^K! display-file name: placeholder + up to 80 characters
};
extern ExpanderState Expander;

// A pending ^K or ^F or an active collection: the next character belongs to
// it rather than standing for itself.
inline bool ExpandControlBusy(const ExpanderState& e) {
    return e.kPending || e.fPending || !e.fileBuffer.empty() || !e.commandBuffer.empty() || !e.attrBuffer.empty() ||
           !e.promptBuffer.empty();
}
// True when the expander holds nothing back (no code collected, nothing
// pending): every byte it does not stop at comes back as it is.
inline bool ExpandIdle() { return Expander.codeBuffer.empty() && !ExpandControlBusy(Expander); }

// Appends to out what byte c of door output turns into (usually c itself,
// nothing while a code is collected or after it acted, more for a released
// code or a macro).
void ExpandChar(uint8_t c, PString& out);
// A whole backquote code at p (p[0] is the backquote) carried out in one
// call, with the effect ExpandChar has byte by byte; returns its length. 0
// when the expander is busy or p holds no complete code that fits its
// buffer: the bytes then go through ExpandChar.
std::size_t ExpandCode(const uint8_t* p, std::size_t n);
// The attribute a colour code (letter A, B, F, H or L, upper-cased, with the
// value of its argument) leaves of attr: the colour operation's, and for A
// the value itself where the caller has colours.
[[gnu::always_inline]] inline uint8_t ColourCodeAttr(uint8_t letter, int32_t number, uint8_t attr) {
    auto low8 = static_cast<uint8_t>(number);
    switch (letter) {
        case 'A': return host::Session.ansi || host::Session.avatar ? low8 : attr;
        case 'B': return io::TextBackgroundAttr(attr, low8);
        case 'F': return io::TextColorAttr(attr, low8);
        case 'H': return io::HighVideoAttr(attr);
        default: return io::LowVideoAttr(attr);
    }
}
// A colour code (letter A, B, F, H or L, upper-cased) carried out with the
// value of its argument: the local attribute, then the caller's; false for
// any other letter.
[[gnu::always_inline]] inline bool ExpandColour(uint8_t letter, int32_t number) {
    switch (letter) {
        case 'A': case 'B': case 'F': case 'H': case 'L':
            platform::Crt.textAttr = ColourCodeAttr(letter, number, platform::Crt.textAttr);
            io::SyncRemoteAttr();
            return true;
        default:
            return false;
    }
}
// True when ExpandChar(c) would give back exactly c and change nothing: the
// console's per-byte fast path (a table look-up and a state check).
bool ExpandPlain(uint8_t c);
// True for the bytes the expander acts on even when it is idle (a backquote,
// a control-character code), as the switches in KitOptions stand now.
bool ExpandStops(uint8_t c);

}  // namespace zt::text
