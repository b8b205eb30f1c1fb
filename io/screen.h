// Screen operations that drive the local console and the caller's terminal
// together: each changes the local console and sends the caller the shortest
// command of its emulation (AVATAR, ANSI, or plain characters for a TTY).
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/state.h"
#include "io/port.h"
#include "platform/crt.h"

namespace zt::io {

inline constexpr uint8_t kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The screen's size, and the rows the door draws on: all of them, or all but
// the two of the sysop's status bar while it is shown. Code that lays out
// windows and menus takes the size from here, never from fixed numbers, so
// that a larger screen can come.
inline int ScreenColumns() { return platform::kScreenCols; }
inline int ScreenRows() { return platform::kScreenRows; }
int DoorRows();

// The shortest SGR that turns the caller's attribute r into a, written at
// seq (16 bytes of room, fewer used: at most 14 are the command); returns
// its length. A bright or blinking caller's attribute that goes off takes a
// reset (ANSI has no other way), then what a has of them and its colours
// other than the reset's; otherwise only the parts that changed, in the
// order bright, blink, foreground, background. Made in a few stores from
// tables: no loop, no branch on the parts.
inline std::size_t AnsiColourCommand(uint8_t a, uint8_t r, uint8_t* seq) {
    // The tables hold the bytes in memory order of a little-endian machine.
    static_assert(std::endian::native == std::endian::little);
    // ESC [ and the flags' parts, by flags: bright, blink, reset.
    static constexpr uint64_t kHead[8] = {
        0x5B1B, 0x3B315B1B, 0x3B355B1B, 0x3B353B315B1B, 0x3B305B1B, 0x3B313B305B1B, 0x3B353B305B1B,
        0x3B353B313B305B1Bull};
    static constexpr uint8_t kHeadLength[8] = {2, 4, 4, 6, 4, 6, 6, 8};
    const unsigned off = r & ~a & 0x88, diff = a ^ r;
    const unsigned on = off ? a : diff & a;  // bright and blink to switch on
    const unsigned flags = (on >> 3 & 1) | (on >> 6 & 2) | (off ? 4 : 0);
    const bool fg = off ? (a & 7) != 7 : (diff & 7) != 0;
    const bool bg = off ? (a & 0x70) != 0 : (diff & 0x70) != 0;
    std::memcpy(seq, &kHead[flags], 8);
    std::size_t n = kHeadLength[flags];
    // "3c;" and "4c;" of each PC colour.
    static constexpr auto kParts = [] {
        std::array<std::array<uint32_t, 8>, 2> t{};
        for (int c = 0; c < 8; ++c)
            for (int k = 0; k < 2; ++k)
                t[k][c] = ('3' + k) | (uint32_t{'0'} + kAnsiColour[c]) << 8 | uint32_t{';'} << 16;
        return t;
    }();
    std::memcpy(seq + n, &kParts[0][a & 7], 4);
    n += fg ? 3 : 0;
    std::memcpy(seq + n, &kParts[1][a >> 4 & 7], 4);
    n += bg ? 3 : 0;
    n += n == 2;  // nothing changed: ESC [ m
    seq[n - 1] = 'm';
    return n;
}
// The shortest ANSI sequence from the cursor (cx, cy) to (x, y); of equal
// lengths the earlier form wins. A cursor of (0, 0), one not known, gets
// one of the absolute forms.
PString ShortestAnsiMove(int x, int y, int cx, int cy);

// The SGR of each attribute change met lately, in two places per hash of
// the pair: a door uses a handful of colours, so nearly every change is
// found here and copied out whole. A pair not found is built in the first
// place, the pair there moving to the second.
struct AnsiColourCache {
    static constexpr std::size_t kSets = 128;
    struct Entry {
        uint32_t pair = 0;  // AnsiColourPair(a, r); 0: empty
        uint8_t len = 0;
        uint8_t seq[16] = {};
    };
    Entry entries[kSets][2];
};
extern AnsiColourCache AnsiColours;

// The cache's key for the change from r to a, and the two places for it.
inline uint32_t AnsiColourPair(uint8_t a, uint8_t r) { return 0x10000u | static_cast<uint32_t>(r) << 8 | a; }
inline AnsiColourCache::Entry (&AnsiColourSet(uint32_t pair))[2] {
    return AnsiColours.entries[(pair * 0x9E3779B1u) >> 25];
}
// The entry of the pair, or the first of its set when it is not there.
inline const AnsiColourCache::Entry* AnsiColourFind(const AnsiColourCache::Entry (&set)[2], uint32_t pair) {
    return set[1].pair == pair ? &set[1] : &set[0];
}

// Sends the caller what turns its attribute into the local one. A TTY caller
// gets nothing and its attribute stays as it was. A change for an ANSI
// caller that the cache holds, while output is held, goes inline; the rest
// is SyncRemoteAttrNow's, which does the whole of it.
void SyncRemoteAttrNow();
inline void SyncRemoteAttr() {
    auto& s = host::Session;
    uint8_t a = platform::Crt.textAttr, r = s.remoteAttr;
    if (!s.started || a == r) return;
    if (!s.avatar && s.ansi && Held.on && sizeof Held.bytes - Held.len >= 16) {
        uint32_t pair = AnsiColourPair(a, r);
        const AnsiColourCache::Entry* e = AnsiColourFind(AnsiColourSet(pair), pair);
        if (e->pair == pair) {
            s.remoteAttr = a;
            std::memcpy(Held.bytes + Held.len, e->seq, 16);  // room checked above
            Held.len += e->len;
            return;
        }
    }
    SyncRemoteAttrNow();
}
// What the colour operations make of the attribute attr.
inline uint8_t TextColorAttr(uint8_t attr, uint8_t colour) {
    if (colour >= 16) colour = static_cast<uint8_t>((colour & 15) | 128);
    return static_cast<uint8_t>((attr & 0x70) | colour);
}
inline uint8_t TextBackgroundAttr(uint8_t attr, uint8_t colour) {
    return static_cast<uint8_t>((attr & 0x8F) | ((colour & 7) << 4));
}
inline uint8_t LowVideoAttr(uint8_t attr) { return attr & 0xF7; }
inline uint8_t HighVideoAttr(uint8_t attr) { return attr | 0x08; }
// The colour operations set the local attribute and then the caller's.
inline void DoorTextColor(uint8_t colour) {
    platform::Crt.textAttr = TextColorAttr(platform::Crt.textAttr, colour);
    SyncRemoteAttr();
}
inline void DoorTextBackground(uint8_t colour) {
    platform::Crt.textAttr = TextBackgroundAttr(platform::Crt.textAttr, colour);
    SyncRemoteAttr();
}
inline void DoorLowVideo() {
    platform::Crt.textAttr = LowVideoAttr(platform::Crt.textAttr);
    SyncRemoteAttr();
}
inline void DoorHighVideo() {
    platform::Crt.textAttr = HighVideoAttr(platform::Crt.textAttr);
    SyncRemoteAttr();
}
void DoorGotoXY(uint8_t x, uint8_t y);
// How many bytes DoorGotoXY(x, y) would send the caller now: 0 when the
// cursor is there already (or the session has not started); for a TTY
// caller, whose moves are characters, kNoMoveCommand.
inline constexpr std::size_t kNoMoveCommand = SIZE_MAX;
std::size_t DoorGotoXYLength(uint8_t x, uint8_t y);
void DoorClrScr();
void DoorClrEol();
void DoorRepeatChar(uint8_t c, uint8_t count);
uint8_t DoorWhereX();
uint8_t DoorWhereY();
void ShowNodeMessages();

}  // namespace zt::io
