// The run time's text console: an 80x25 cell buffer (character and attribute
// per cell) that stands for the PC's video memory, with a window, a cursor and
// a text attribute, plus a key source giving PC key codes. What the console
// draws reaches the sysop's terminal through the hooks, which the terminal
// module fills; tests replace them to capture the screen and script keys.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/simd.h"

#include "platform/textio.h"

namespace zt::platform {

inline constexpr int kScreenCols = 80;
inline constexpr int kScreenRows = 25;

struct CrtHooks {
    // Text the console has just drawn, as the bytes it was given.
    void (*text)(const uint8_t* p, std::size_t n) = nullptr;
    // The window was cleared.
    void (*cleared)() = nullptr;
    // Byte 7 was written: the bell sounds.
    void (*bell)() = nullptr;
    // Key source: a key byte, or 0 followed by a scan code.
    bool (*keyPressed)() = nullptr;
    uint8_t (*readKey)() = nullptr;
    // True once no more keys can come (the keyboard has gone or there is none).
    bool (*keysGone)() = nullptr;
};

// Screen rows in their places: row r at slot r.
constexpr std::array<uint8_t, kScreenRows> kRowsInPlace = [] {
    std::array<uint8_t, kScreenRows> t{};
    for (int r = 0; r < kScreenRows; ++r) t[r] = static_cast<uint8_t>(r);
    return t;
}();

struct CrtState {
    // Character, attribute; 80 cells a row. A scroll of the full width moves
    // the rows' slots, not their cells: screen row r is held at row slot
    // rowSlot[r]. CrtVideo() gives the buffer with every row in its place.
    uint8_t video[kScreenRows * kScreenCols * 2] = {};
    std::array<uint8_t, kScreenRows> rowSlot = kRowsInPlace;
    uint8_t windMinX = 0, windMinY = 0;                 // window corners, 0-based, inclusive
    uint8_t windMaxX = kScreenCols - 1, windMaxY = kScreenRows - 1;
    uint8_t curX = 0, curY = 0;  // cursor, 0-based screen position
    uint8_t textAttr = 7;
    bool directVideo = true;
    bool checkSnow = false;
    bool checkBreak = true;
    bool soundOn = false;
    CrtHooks hooks;
};
extern CrtState Crt;

// Starts the console on the sysop's terminal and binds Input and Output to it.
void CrtInit();

// 0-based screen position; the attribute is the byte after the character.
inline uint8_t& CellChar(int col, int row) { return Crt.video[(Crt.rowSlot[row] * kScreenCols + col) * 2]; }
inline uint8_t& CellAttr(int col, int row) { return (&CellChar(col, row))[1]; }
// Video memory as the PC laid it out, row after row: the rows are put back
// in their places first.
const uint8_t* CrtVideo();

// The bytes the console acts on rather than draws: bell, backspace, LF, CR.
inline constexpr std::array<bool, 256> kCrtControl = [] {
    std::array<bool, 256> t{};
    t[7] = t[8] = t[10] = t[13] = true;
    return t;
}();

// Draws text in the window at the cursor: glyphs in the text attribute,
// the control bytes acted on, wrapping at the right edge and scrolling at
// the bottom.
void CrtWriteRuns(const uint8_t* p, std::size_t n);
inline void CrtWrite(const uint8_t* p, std::size_t n) {
    // The common short write (a word between colour changes): glyphs only,
    // ending before the window's right edge, so nothing wraps or scrolls.
    // The cells are drawn as they are checked: where a control byte stops
    // the short way, the general one draws the same cells again first.
    if (n && n <= 16 && Crt.curX + n <= Crt.windMaxX) {
        uint8_t* at = &CellChar(Crt.curX, Crt.curY);
        uint8_t attr = Crt.textAttr;
        std::size_t k = 0;
        for (; k < n && !kCrtControl[p[k]]; ++k) {
            at[2 * k] = p[k];
            at[2 * k + 1] = attr;
        }
        if (k == n) {
            Crt.curX = static_cast<uint8_t>(Crt.curX + n);
            if (Crt.hooks.text) Crt.hooks.text(p, n);
            return;
        }
    }
    CrtWriteRuns(p, n);
}

// k cells from at on, one by one: characters from p, attribute attr.
[[gnu::always_inline]] inline void CrtStoreCells(uint8_t* at, const uint8_t* p, std::size_t k, uint8_t attr) {
    for (std::size_t j = 0; j < k; ++j) {
        at[2 * j] = p[j];
        at[2 * j + 1] = attr;
    }
}

// Bytes that end a run of text for CrtWriteText: the control bytes and ESC.
inline constexpr std::array<bool, 256> kCrtTextStop = [] {
    std::array<bool, 256> t = kCrtControl;
    t[0x1B] = true;
    return t;
}();

#ifdef ZT_SSE2
// Bit k set where byte k of v is below 0x20, where every control byte and
// ESC lie.
inline unsigned CrtLowBytesIn(__m128i v) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v)));
}
// The same for the 16 bytes at p.
inline unsigned CrtLowBytes(const uint8_t* p) {
    return CrtLowBytesIn(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
#endif

// Draws text as CrtWrite does up to the first ESC, which it leaves; returns
// how many bytes it took.
std::size_t CrtWriteTextRuns(const uint8_t* p, std::size_t n);
inline std::size_t CrtWriteText(const uint8_t* p, std::size_t n) {
    // The common short text between two sequences: glyphs up to an ESC or
    // the end, ending before the window's right edge. Sixteen bytes or more
    // are looked at in one test, fewer one by one.
    unsigned k = 0;
#ifdef ZT_SSE2
    if (n >= 16) {
        k = static_cast<unsigned>(__builtin_ctz(CrtLowBytes(p) | 0x10000u));
        if (k == 16 || p[k] != 0x1B) return CrtWriteTextRuns(p, n);
    } else
#endif
    if (Crt.curX + n <= Crt.windMaxX) {
        // All of it fits before the edge: drawn as it is checked. Where a
        // control byte stops this, the general way draws the same cells again.
        uint8_t* at = &CellChar(Crt.curX, Crt.curY);
        const uint8_t attr = Crt.textAttr;
        for (; k < n && !kCrtTextStop[p[k]]; ++k) {
            at[2 * k] = p[k];
            at[2 * k + 1] = attr;
        }
        if (k < n && p[k] != 0x1B) return CrtWriteTextRuns(p, n);
        Crt.curX = static_cast<uint8_t>(Crt.curX + k);
        if (k && Crt.hooks.text) Crt.hooks.text(p, k);
        return k;
    } else {
        while (k < n && !kCrtTextStop[p[k]]) ++k;
        if (k < n && p[k] != 0x1B) return CrtWriteTextRuns(p, n);
    }
    if (Crt.curX + k > Crt.windMaxX) return CrtWriteTextRuns(p, n);
    CrtStoreCells(&CellChar(Crt.curX, Crt.curY), p, k, Crt.textAttr);
    Crt.curX = static_cast<uint8_t>(Crt.curX + k);
    if (k && Crt.hooks.text) Crt.hooks.text(p, k);
    return k;
}
// What CR LF does: the cursor at the window's left edge of the next line,
// the window scrolled up at its bottom.
void CrtLineEnd();
void ClrScr();
void ClrEol();
void GotoXY(int x, int y);  // 1-based, inside the window; outside is ignored
int WhereX();               // 1-based, relative to the window
int WhereY();
void Window(int x1, int y1, int x2, int y2);
void TextColor(uint8_t c);
void TextBackground(uint8_t c);
void InsLine();
void DelLine();
inline bool KeyPressed() { return Crt.hooks.keyPressed && Crt.hooks.keyPressed(); }
uint8_t ReadKey();
// No more keys can come: a read gives ENTER at once. Loops that wait for a
// particular key stop on this.
bool KeyboardGone();
void Delay(unsigned ms);
void Sound(unsigned hz);
void NoSound();

// Binds a text record to the console: writes draw in the window, reads take
// a line from the keyboard, echoed, with backspace to rub out.
void AssignCrt(TextRec& f);
// True when f writes to the console directly (bound by AssignCrt and open).
bool WritesToCrt(const TextRec& f);

}  // namespace zt::platform
