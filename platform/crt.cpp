#include "platform/crt.h"

#include <cstring>

#include "platform/simd.h"

#include "platform/clock.h"
#include "platform/fossil.h"
#include "platform/terminal.h"

namespace zt::platform {

CrtState Crt;

namespace {

uint8_t* cell(int col, int row) { return &CellChar(col, row); }

#ifdef ZT_SSE2
// Sixteen cells at at: the characters from ch, each with the attribute in
// every byte of attrs.
[[gnu::always_inline]] inline void put16Cells(uint8_t* at, const uint8_t* ch, __m128i attrs) {
    __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ch));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi8(chars, attrs));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), _mm_unpackhi_epi8(chars, attrs));
}
#endif

// Cells from p on: character ch[k], attribute attr, for k below n.
void putCells(uint8_t* at, const uint8_t* ch, std::size_t n, uint8_t attr) {
    std::size_t k = 0;
#ifdef ZT_SSE2
    // Sixteen characters at a time, interleaved with the attribute; the last
    // sixteen overlap the ones before rather than go one by one.
    if (n >= 16) {
        const __m128i attrs = _mm_set1_epi8(static_cast<char>(attr));
        auto put16 = [&](std::size_t j) { put16Cells(at + 2 * j, ch + j, attrs); };
        for (; k + 16 <= n; k += 16) put16(k);
        if (k < n) put16(n - 16);
        return;
    }
#endif
    CrtStoreCells(at + 2 * k, ch + k, n - k, attr);
}

// n cells from at on: character ch in attribute attr.
[[gnu::always_inline]] inline void fillCells(uint8_t* at, std::size_t n, uint8_t ch, uint8_t attr) {
    std::size_t k = 0;
#ifdef ZT_SSE2
    if (n >= 8) {
        const __m128i cells = _mm_set1_epi16(static_cast<short>(ch | attr << 8));
        if (n == kScreenCols) {  // a whole row, the commonest: no loop
            auto* row = reinterpret_cast<__m128i*>(at);
#pragma GCC unroll 10
            for (int j = 0; j < kScreenCols / 8; ++j) _mm_storeu_si128(row + j, cells);
            return;
        }
        for (; k + 16 <= n; k += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2 * k), cells);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2 * k + 16), cells);
        }
        if (k + 8 <= n) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2 * k), cells);
            k += 8;
        }
        if (k < n) _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2 * (n - 8)), cells);
        return;
    }
#endif
    for (; k < n; ++k) {
        at[2 * k] = ch;
        at[2 * k + 1] = attr;
    }
}

void blankRow(int row, int fromCol, int toCol) {
    if (fromCol > toCol) return;
    fillCells(cell(fromCol, row), static_cast<std::size_t>(toCol - fromCol + 1), ' ', Crt.textAttr);
}

// memmove of the few bytes of the row slots: both ends read before either is
// written, which holds for overlapping ranges too.
[[gnu::always_inline]] inline void moveSlots(uint8_t* to, const uint8_t* from, std::size_t n) {
    if (n >= 16) {
        uint8_t head[16], tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + n - 16, 16);
        std::memcpy(to, head, 16);
        std::memcpy(to + n - 16, tail, 16);
    } else if (n >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else {
        std::memmove(to, from, n);
    }
}

// Rows [top, bottom] of the screen's full width up by one: their slots
// turned, the top row's slot at the bottom, blanked.
[[gnu::always_inline]] inline void slotsUp(int top, int bottom) {
    uint8_t* slot = Crt.rowSlot.data();
    uint8_t first = slot[top];
    moveSlots(slot + top, slot + top + 1, static_cast<std::size_t>(bottom - top));
    slot[bottom] = first;
    fillCells(cell(0, bottom), kScreenCols, ' ', Crt.textAttr);
}

// Moves window rows [top, bottom] by one: up (the top row is lost, a blank
// row enters at the bottom) or down (the bottom row is lost). A window of the
// screen's full width moves row slots only.
void shiftRows(int top, int bottom, bool up) {
    if (top > bottom) return;
    if (Crt.windMinX == 0 && Crt.windMaxX == kScreenCols - 1) {
        if (up) {
            slotsUp(top, bottom);
        } else {
            uint8_t* slot = Crt.rowSlot.data();
            uint8_t last = slot[bottom];
            moveSlots(slot + top + 1, slot + top, static_cast<std::size_t>(bottom - top));
            slot[top] = last;
            fillCells(cell(0, top), kScreenCols, ' ', Crt.textAttr);
        }
        return;
    }
    int width = (Crt.windMaxX - Crt.windMinX + 1) * 2;
    if (up) {
        for (int r = top; r < bottom; ++r) std::memmove(cell(Crt.windMinX, r), cell(Crt.windMinX, r + 1), width);
        blankRow(bottom, Crt.windMinX, Crt.windMaxX);
    } else {
        for (int r = bottom; r > top; --r) std::memmove(cell(Crt.windMinX, r), cell(Crt.windMinX, r - 1), width);
        blankRow(top, Crt.windMinX, Crt.windMaxX);
    }
}

// The cursor a line down; at the window's bottom the window scrolls up, the
// commonest scroll (of the whole screen's width) in line.
[[gnu::always_inline]] inline void lineFeed() {
    if (Crt.curY < Crt.windMaxY) {
        ++Crt.curY;
    } else if (Crt.windMinX == 0 && Crt.windMaxX == kScreenCols - 1) {
        slotsUp(Crt.windMinY, Crt.windMaxY);
    } else {
        shiftRows(Crt.windMinY, Crt.windMaxY, true);
    }
}

void controlByte(uint8_t b) {
    switch (b) {
        case 7:  // the bell is heard, not drawn
            if (Crt.hooks.bell) Crt.hooks.bell();
            break;
        case 8:
            if (Crt.curX > Crt.windMinX) --Crt.curX;
            break;
        case 10:
            lineFeed();
            break;
        default:  // 13
            Crt.curX = Crt.windMinX;
    }
}

// How many bytes from p on are glyphs (no byte of stop), at most n: the
// fewer than sixteen the vector way leaves, or all without it.
std::size_t glyphRun(const uint8_t* p, std::size_t n, const std::array<bool, 256>& stop) {
    std::size_t k = 0;
#ifndef ZT_SSE2
    for (; k + 8 <= n; k += 8) {
        uint64_t w;
        std::memcpy(&w, p + k, 8);
        // A byte below 0x20 has none of bits 5 to 7: adding 0x60 leaves its top bit clear.
        constexpr uint64_t kLow = 0x6060606060606060ull, kTop = 0x8080808080808080ull;
        if (((w | ((w & ~kTop) + kLow)) & kTop) != kTop) break;
    }
#endif
    while (k < n && !stop[p[k]]) ++k;
    return k;
}

#ifdef ZT_SSE2
// Where among the 16 bytes at p the first byte of stop lies, of those whose
// bit is set in low; 16 when none.
unsigned firstStop(const uint8_t* p, unsigned low, const std::array<bool, 256>& stop) {
    for (; low; low &= low - 1) {
        unsigned j = static_cast<unsigned>(__builtin_ctz(low));
        if (stop[p[j]]) return j;
    }
    return 16;
}
#endif

// Cells from at on for the glyphs from p up to the first byte of stop, at
// most n; returns how many. Sixty-four bytes (most of a line's glyphs) are
// checked in one test and stored, then thirty-two, then sixteen; where a stop
// byte ends the glyphs, the sixteen cells before it are stored again (those
// before were stored with the same glyphs already).
[[gnu::always_inline]] inline std::size_t drawGlyphs(uint8_t* at, const uint8_t* p, std::size_t n,
                                                     const std::array<bool, 256>& stop, uint8_t attr) {
#ifdef ZT_SSE2
    if (n >= 16) {
        const __m128i attrs = _mm_set1_epi8(static_cast<char>(attr));
        auto put16 = [&](std::size_t j) { put16Cells(at + 2 * j, p + j, attrs); };
        std::size_t k = 0;
        // A byte below 0x20 in any of the sixteens is one in their bytewise
        // minimum.
        auto put = [&](std::size_t j, __m128i v) __attribute__((always_inline)) {
            auto* to = reinterpret_cast<__m128i*>(at + 2 * j);
            _mm_storeu_si128(to, _mm_unpacklo_epi8(v, attrs));
            _mm_storeu_si128(to + 1, _mm_unpackhi_epi8(v, attrs));
        };
        for (; k + 64 <= n; k += 64) {
            auto* v = reinterpret_cast<const __m128i*>(p + k);
            const __m128i a = _mm_loadu_si128(v), b = _mm_loadu_si128(v + 1);
            const __m128i c = _mm_loadu_si128(v + 2), d = _mm_loadu_si128(v + 3);
            if (CrtLowBytesIn(_mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d)))) break;
            put(k, a);
            put(k + 16, b);
            put(k + 32, c);
            put(k + 48, d);
        }
        for (; k + 32 <= n; k += 32) {
            auto* v = reinterpret_cast<const __m128i*>(p + k);
            const __m128i a = _mm_loadu_si128(v), b = _mm_loadu_si128(v + 1);
            if (CrtLowBytesIn(_mm_min_epu8(a, b))) break;
            put(k, a);
            put(k + 16, b);
        }
        for (; k + 16 <= n; k += 16) {
            if (unsigned j = firstStop(p + k, CrtLowBytes(p + k), stop); j < 16) {
                std::size_t end = k + j;
                if (end >= 16) {
                    put16(end - 16);
                } else {
                    putCells(at, p, end, attr);
                }
                return end;
            }
            put16(k);
        }
        if (k < n) {
            // The last few: the end of the sixteen before the end, the bits
            // of those already looked at masked off.
            unsigned j = firstStop(p + n - 16, CrtLowBytes(p + n - 16) & (~0u << (16 - (n - k))), stop);
            std::size_t end = n - 16 + j;
            put16(end - 16);
            return end;
        }
        return n;
    }
#endif
    std::size_t k = glyphRun(p, n, stop);
    putCells(at, p, k, attr);
    return k;
}

// Draws glyphs from p up to the next byte of stop or the window's right
// edge, whichever comes first, wrapping after the edge; returns how many.
[[gnu::always_inline]] inline std::size_t drawRun(const uint8_t* p, std::size_t n,
                                                  const std::array<bool, 256>& stop) {
    uint8_t x = Crt.curX, right = Crt.windMaxX;
    std::size_t room = x < right ? static_cast<std::size_t>(right - x) + 1 : 1;
    std::size_t k = drawGlyphs(cell(x, Crt.curY), p, room < n ? room : n, stop, Crt.textAttr);
    if (x + k > right) {
        Crt.curX = Crt.windMinX;
        lineFeed();
    } else {
        Crt.curX = static_cast<uint8_t>(x + k);
    }
    return k;
}

// CR LF: the cursor at the window's left edge of the next line.
[[gnu::always_inline]] inline void lineEnd() {
    Crt.curX = Crt.windMinX;
    lineFeed();
}

// Text from p on in the window at the cursor up to the first ESC among the
// bytes of stop, the other bytes of stop acted on; returns how many it took.
[[gnu::always_inline]] inline std::size_t writeRuns(const uint8_t* p, std::size_t n,
                                                    const std::array<bool, 256>& stop) {
    std::size_t i = 0;
    while (i < n) {
        uint8_t b = p[i];
        if (!stop[b]) {
            i += drawRun(p + i, n - i, stop);
        } else if (b == '\r' && i + 1 < n && p[i + 1] == '\n') {
            lineEnd();  // CR LF in one step
            i += 2;
        } else if (b == 0x1B) {
            break;
        } else {
            controlByte(b);
            ++i;
        }
    }
    return i;
}

int crtOutput(TextRec& f) {
    CrtWrite(f.buffer, f.bufPos);
    f.bufPos = 0;
    return 0;
}

int crtInput(TextRec& f) {
    std::size_t n = 0, cap = f.bufSize - 2u;
    for (;;) {
        uint8_t k = ReadKey();
        if (k == 0) {
            ReadKey();  // an extended key has no place in a line
            continue;
        }
        if (k == 13) break;
        if (k == 8) {
            if (n) {
                --n;
                static const uint8_t rubOut[] = {8, ' ', 8};
                CrtWrite(rubOut, 3);
            }
            continue;
        }
        if (k < 32 || n >= cap) continue;
        f.buffer[n++] = k;
        CrtWrite(&k, 1);
    }
    static const uint8_t lineEnd[] = {'\r', '\n'};
    CrtWrite(lineEnd, 2);
    f.buffer[n] = '\r';
    f.buffer[n + 1] = '\n';
    f.bufPos = 0;
    f.bufEnd = static_cast<uint16_t>(n + 2);
    return 0;
}

int crtOpen(TextRec& f) {
    if (f.mode == TextMode::Input) {
        f.inOutFunc = crtInput;
        f.flushFunc = nullptr;
    } else {
        f.inOutFunc = crtOutput;
        f.flushFunc = crtOutput;
    }
    return 0;
}

int crtClose(TextRec&) { return 0; }

}  // namespace

const uint8_t* CrtVideo() {
    if (Crt.rowSlot != kRowsInPlace) {
        uint8_t inPlace[sizeof Crt.video];
        constexpr std::size_t kRowBytes = kScreenCols * 2;
        for (int r = 0; r < kScreenRows; ++r)
            std::memcpy(inPlace + r * kRowBytes, Crt.video + Crt.rowSlot[r] * kRowBytes, kRowBytes);
        std::memcpy(Crt.video, inPlace, sizeof Crt.video);
        Crt.rowSlot = kRowsInPlace;
    }
    return Crt.video;
}

void CrtInit() {
    Crt = CrtState{};
    for (int r = 0; r < kScreenRows; ++r) blankRow(r, 0, kScreenCols - 1);
    TerminalAttach(Crt.hooks, FossilLineOnStdio());
    AssignCrt(Input);
    Input.mode = TextMode::Input;
    crtOpen(Input);
    AssignCrt(Output);
    Output.mode = TextMode::Output;
    crtOpen(Output);
}

void CrtWriteRuns(const uint8_t* p, std::size_t n) {
    writeRuns(p, n, kCrtControl);
    if (n && Crt.hooks.text) Crt.hooks.text(p, n);
}

std::size_t CrtWriteTextRuns(const uint8_t* p, std::size_t n) {
    std::size_t i = writeRuns(p, n, kCrtTextStop);
    if (i && Crt.hooks.text) Crt.hooks.text(p, i);
    return i;
}

void CrtLineEnd() { lineEnd(); }

void ClrScr() {
    for (int r = Crt.windMinY; r <= Crt.windMaxY; ++r) blankRow(r, Crt.windMinX, Crt.windMaxX);
    Crt.curX = Crt.windMinX;
    Crt.curY = Crt.windMinY;
    if (Crt.hooks.cleared) Crt.hooks.cleared();
}

void ClrEol() { blankRow(Crt.curY, Crt.curX, Crt.windMaxX); }

void GotoXY(int x, int y) {
    int col = Crt.windMinX + x - 1, row = Crt.windMinY + y - 1;
    if (x < 1 || y < 1 || col > Crt.windMaxX || row > Crt.windMaxY) return;
    Crt.curX = static_cast<uint8_t>(col);
    Crt.curY = static_cast<uint8_t>(row);
}

int WhereX() { return Crt.curX - Crt.windMinX + 1; }
int WhereY() { return Crt.curY - Crt.windMinY + 1; }

void Window(int x1, int y1, int x2, int y2) {
    if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > kScreenCols || y2 > kScreenRows) return;
    Crt.windMinX = static_cast<uint8_t>(x1 - 1);
    Crt.windMinY = static_cast<uint8_t>(y1 - 1);
    Crt.windMaxX = static_cast<uint8_t>(x2 - 1);
    Crt.windMaxY = static_cast<uint8_t>(y2 - 1);
    Crt.curX = Crt.windMinX;
    Crt.curY = Crt.windMinY;
}

void TextColor(uint8_t c) {
    Crt.textAttr = static_cast<uint8_t>((Crt.textAttr & 0x70) | (c & 0x8F));
}

void TextBackground(uint8_t c) { Crt.textAttr = static_cast<uint8_t>((Crt.textAttr & 0x8F) | ((c & 7) << 4)); }

void InsLine() { shiftRows(Crt.curY, Crt.windMaxY, false); }
void DelLine() { shiftRows(Crt.curY, Crt.windMaxY, true); }

uint8_t ReadKey() { return Crt.hooks.readKey ? Crt.hooks.readKey() : 13; }

bool KeyboardGone() { return !Crt.hooks.readKey || (Crt.hooks.keysGone && Crt.hooks.keysGone()); }

void Delay(unsigned ms) { SleepMs(ms); }

void Sound(unsigned) { Crt.soundOn = true; }
void NoSound() { Crt.soundOn = false; }

void AssignCrt(TextRec& f) {
    f = TextRec{};
    f.bufSize = TextRec::kDeviceBufSize;
    f.openFunc = crtOpen;
    f.closeFunc = crtClose;
}

bool WritesToCrt(const TextRec& f) { return f.inOutFunc == crtOutput; }

}  // namespace zt::platform
