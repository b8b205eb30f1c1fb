#include "io/emulator.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>

#include "host/state.h"
#include "io/hooks.h"
#include "io/port.h"
#include "platform/crt.h"
#include "platform/simd.h"
#include "platform/textio.h"

namespace zt::io {

using platform::Crt;
using host::Session;

EmulatorState Emulator;

namespace {

// The sequences met before, by a hash of their bytes, in sets of four places:
// a new one goes to its own place, the one there before moving aside within
// the set. What a sequence does is a function of its bytes alone, so the table
// outlives the emulator's resets; it is all zeros until the first, and
// nothing writes it before.
constexpr int kRememberedBits = 10;
AnsiColourChange rememberedChanges[1 << kRememberedBits];

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCtrlV = 0x16;
constexpr uint8_t kRepeat = 0x19;
constexpr uint8_t kClear = 0x0C;

// ANSI colour number to PC colour number (the map is its own inverse).
constexpr uint8_t kPcColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Parameters past the table: the count stops here and their digits are dropped.
constexpr uint8_t kParamsPastTable = sizeof(AnsiState::params) + 1;

// A cell's character, its attribute beside it; the cells of a row lie side by side.
uint8_t* cell(int col, int row) { return &platform::CellChar(col, row); }

int usableRows() { return Session.exitInfo.get(host::exitinfo::statusPage) < 10 ? 23 : 25; }

void send(std::initializer_list<uint8_t> bytes) { ComSendBytes(bytes.begin(), bytes.size()); }

// Total length of the ^V command whose second byte is op; 0 when op starts
// no command. The pattern repeat's length depends on its third byte.
std::size_t ctrlVLength(uint8_t op) {
    switch (op) {
        case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x09: case 0x0E:
            return 2;
        case 0x01:
            return 3;
        case 0x08:
            return 4;
        case 0x0C:
            return 5;
        case 0x0D:
            return 6;
        case 0x0A: case 0x0B:
            return 7;
        case kRepeat:
            return 3;  // until the pattern length is known
        default:
            return 0;
    }
}

// A one-step cursor move; a target outside the window is ignored by GotoXY.
void step(int dx, int dy) { platform::GotoXY(platform::WhereX() + dx, platform::WhereY() + dy); }

// Carries out a complete AVATAR command and forwards it to the caller.
void runAvatar(const PString& cmd) {
    auto& s = Session;
    if (cmd[0] == kClear) {
        Crt.textAttr = 3;
        s.remoteAttr = 3;
        platform::ClrScr();
        s.avatarInsert = false;
        send({kCtrlV, 0x01, 0x03, kClear});
        return;
    }
    if (cmd[0] == kRepeat) {
        uint8_t run[255];
        std::memset(run, cmd[1], cmd[2]);
        platform::CrtWrite(run, cmd[2]);
        ComSendString(cmd);
        return;
    }
    uint8_t op = cmd[1];
    if (op == kRepeat) {
        AvatarRepeatPattern(cmd);
        return;
    }
    s.avatarInsert = op == 0x09;
    switch (op) {
        case 0x01:
            Crt.textAttr = cmd[2] & 0x7F;
            s.remoteAttr = Crt.textAttr;
            break;
        case 0x02:
            Crt.textAttr |= 0x80;
            s.remoteAttr = Crt.textAttr;
            break;
        case 0x03: step(0, -1); break;
        case 0x04: step(0, 1); break;
        case 0x05: step(-1, 0); break;
        case 0x06: step(1, 0); break;
        case 0x07: platform::ClrEol(); break;
        case 0x08: platform::GotoXY(cmd[3], cmd[2]); break;
        case 0x0A: LocalScrollArea(cmd, true); break;
        case 0x0B: LocalScrollArea(cmd, false); break;
        case 0x0C:
            LocalClearArea(cmd);
            send({kCtrlV, 0x0C, static_cast<uint8_t>(cmd[2] & 0x7F), cmd[3], cmd[4]});
            return;
        case 0x0D: LocalFillArea(cmd); break;
        case 0x0E: LocalDeleteChar(); break;
        default: break;  // 0x09: insert mode, set above
    }
    ComSendString(cmd);
}

// Fills rows x columns from the cursor with ch in attribute a, cut at column
// 80 and at the last usable row. The cursor's screen position is used: the
// door's window always starts at the screen's top-left corner.
void fillArea(uint8_t a, uint8_t ch, int rows, int cols) {
    Crt.textAttr = a;
    Session.remoteAttr = a;
    int col = Crt.curX + 1, row = Crt.curY + 1;
    cols = std::max(0, std::min(cols, 81 - col));
    rows = std::max(0, std::min(rows, usableRows() + 1 - row));
    for (int r = row - 1; r < row - 1 + rows; ++r) {
        for (int c = col - 1; c < col - 1 + cols; ++c) {
            cell(c, r)[0] = ch;
            cell(c, r)[1] = a;
        }
    }
}

// What an "m" parameter does to the local attribute. 25 (blink off) takes
// the caller's foreground.
using Rendition = AnsiRendition;
constexpr std::array<Rendition, 256> kRendition = [] {
    std::array<Rendition, 256> t{};
    t[0] = {0x00, 0x07};
    t[1] = {0xFF, 0x08};
    t[2] = t[22] = {0xF7, 0x00};
    t[4] = {0x70, 0x01};   // underline: blue on the same background
    t[5] = {0xFF, 0x80};
    t[7] = {0x00, 0x70};   // reverse: black on light grey
    t[8] = {0x00, 0x00};   // concealed: black on black
    t[24] = {0x70, 0x07};
    t[25] = {0x70, 0x00, 0x0F};
    t[27] = {0x00, 0x07};
    for (int i = 0; i < 8; ++i) {
        t[30 + i] = {0xF8, kPcColour[i]};
        t[40 + i] = {0x8F, static_cast<uint8_t>(kPcColour[i] << 4)};
    }
    return t;
}();

// Rendition r applied to attribute attr; remote: the caller's attribute
// before the sequence.
[[gnu::always_inline]] inline uint8_t apply(const Rendition& r, uint8_t attr, uint8_t remote) {
    return static_cast<uint8_t>((attr & r.keep) | r.set | (remote & r.fromRemote));
}
[[gnu::always_inline]] inline uint8_t rendition(uint8_t attr, uint8_t v, uint8_t remote) {
    return apply(kRendition[v], attr, remote);
}

// Rendition r after rendition first: the two as one.
constexpr Rendition then(Rendition first, Rendition r) {
    return {static_cast<uint8_t>(first.keep & r.keep), static_cast<uint8_t>((first.set & r.keep) | r.set),
            static_cast<uint8_t>((first.fromRemote & r.keep) | r.fromRemote)};
}

// ESC [ ... m: every parameter applied in turn; none stands for a 0.
void renditions(AnsiState& a) {
    if (a.paramCount == 0) a.paramCount = 1;
    int n = std::min<int>(a.paramCount, sizeof a.params);
    uint8_t attr = Crt.textAttr, remote = Session.remoteAttr;
    for (int i = 0; i < n; ++i) attr = rendition(attr, a.params[i], remote);
    Crt.textAttr = attr;
    Session.remoteAttr = attr;
}

// What a byte does inside an ANSI sequence.
enum : uint8_t { kAnsiFinal, kAnsiDigit, kAnsiSeparator, kAnsiOpen, kAnsiEscape };
constexpr std::array<uint8_t, 256> kAnsiClass = [] {
    std::array<uint8_t, 256> t{};  // kAnsiFinal: every byte that is none of the others
    for (int c = '0'; c <= '9'; ++c) t[c] = kAnsiDigit;
    t[';'] = kAnsiSeparator;
    t['['] = kAnsiOpen;
    t[kEsc] = kAnsiEscape;
    return t;
}();

// Starts the parameters anew. Only the ones the last sequence can have set
// are cleared: those below its count, and the first (a move without one).
void ansiOpen(AnsiState& a) {
    std::size_t used = std::min<std::size_t>(std::max<uint8_t>(a.paramCount, 1), sizeof a.params);
    std::memset(a.params, 0, used);
    a.paramCount = 0;
}

// A digit of the current parameter; false when it takes the parameter over
// 255, which abandons the sequence.
[[gnu::always_inline]] inline bool ansiDigit(AnsiState& a, uint8_t b) {
    if (a.paramCount == 0) a.paramCount = 1;
    // An ANSI sequence holds at most 100 parameters; digits of the ones
    // after them are dropped and the sequence goes on.
    if (a.paramCount >= kParamsPastTable) return true;
    uint8_t& p = a.params[a.paramCount - 1];
    uint8_t d = static_cast<uint8_t>(b - '0');
    if (p < 25 || (p == 25 && d < 6)) {
        p = static_cast<uint8_t>(p * 10 + d);
        return true;
    }
    return false;
}

[[gnu::always_inline]] inline void ansiSeparator(AnsiState& a) {
    if (a.paramCount == 0) a.paramCount = 1;
    if (a.paramCount < kParamsPastTable) ++a.paramCount;
}

// The final byte of an ANSI sequence. A relative move stops at the window's
// edge, as the caller's terminal does, so the two pictures stay in step.
void ansiCommand(uint8_t b) {
    AnsiState& a = Emulator.ansi;
    switch (b) {
        case 'H': case 'f':
            platform::GotoXY(a.params[1] ? a.params[1] : 1, a.params[0] ? a.params[0] : 1);
            break;
        case 'A': case 'B': case 'C': case 'D': {
            int x = platform::WhereX(), y = platform::WhereY();
            if (a.paramCount == 0) a.params[0] = 1;
            int n = a.params[0];
            int w = Crt.windMaxX - Crt.windMinX + 1, h = Crt.windMaxY - Crt.windMinY + 1;
            if (b == 'A') platform::GotoXY(x, std::max(1, y - n));
            if (b == 'B') platform::GotoXY(x, std::min(h, y + n));
            if (b == 'C') platform::GotoXY(std::min(w, x + n), y);
            if (b == 'D') platform::GotoXY(std::max(1, x - n), y);
            break;
        }
        case 'J':
            if (a.params[0] == 2) platform::ClrScr();
            break;
        case 'K':
            platform::ClrEol();
            break;
        case 'L': case 'M': {
            if (a.paramCount == 0) a.params[0] = 1;
            // Beyond the window's height every further line changes nothing.
            int n = std::min<int>(a.params[0], Crt.windMaxY - Crt.windMinY + 1);
            for (int i = 0; i < n; ++i) b == 'L' ? platform::InsLine() : platform::DelLine();
            break;
        }
        case 'm':
            renditions(a);
            break;
        case 's':
            a.savedCol = static_cast<uint8_t>(platform::WhereX());
            a.savedRow = static_cast<uint8_t>(platform::WhereY());
            break;
        case 'u':
            platform::GotoXY(a.savedCol, a.savedRow);
            break;
        default:
            break;
    }
}

}  // namespace

std::size_t AvatarFilter(uint8_t b, uint8_t out[2]) {
    PString& buf = Emulator.avatarBuffer;
    if (buf.empty() && b != kClear && b != kCtrlV && b != kRepeat) {
        out[0] = b;
        return 1;
    }
    buf.push_back(b);
    std::size_t len = buf.size(), need;
    if (buf[0] == kClear) {
        need = 1;
    } else if (buf[0] == kRepeat) {
        need = 3;
    } else {
        if (len < 2) return 0;
        need = ctrlVLength(buf[1]);
        if (need == 0) {
            out[0] = buf[0];
            out[1] = buf[1];
            buf.clear();
            return 2;
        }
        if (buf[1] == kRepeat && len >= 3) {
            // A pattern longer than 251 bytes can never be held: the command
            // is dropped here and what follows it is ordinary text, so the
            // buffer neither grows nor swallows the output after it.
            if (buf[2] > 251) {
                buf.clear();
                return 0;
            }
            need = buf[2] + 4u;
        }
    }
    if (len < need) return 0;
    // The command leaves the buffer before it runs: the pattern repeat writes
    // through the console, which comes back here.
    PString cmd = buf;
    buf.clear();
    runAvatar(cmd);
    return 0;
}

bool AvatarTakes(uint8_t b) {
    const PString& held = Emulator.avatarBuffer;
    if (held.empty()) return false;
    // The byte after a lone ^V is its operation: one that starts no command
    // goes on as text, with the ^V.
    if (held.size() == 1 && held[0] == kCtrlV) return ctrlVLength(b) != 0;
    return true;
}

namespace {

// A sequence the colour run carries out, read from its bytes as
// ansiSequence reads them: a colour change, an erase to the line's end, a
// move forward or a cursor put, with at most eight parameters, none over
// 255. The parameters as the sequence leaves them in the state, and a colour
// change's effect.
struct SequenceRead {
    AnsiColourChange::Kind kind = AnsiColourChange::kColour;
    uint8_t params[8] = {};
    uint8_t paramCount = 0;
    AnsiRendition effect;  // every bit kept, until a parameter says otherwise
};
// The length bytes at p read so; false for any other (another final byte, a
// byte other than a digit or ";" before it).
bool readSequence(const uint8_t* p, unsigned length, SequenceRead& r) {
    switch (p[length - 1]) {
        case 'm': r.kind = AnsiColourChange::kColour; break;
        case 'K': r.kind = AnsiColourChange::kErase; break;
        case 'C': r.kind = AnsiColourChange::kForward; break;
        case 'H': case 'f': r.kind = AnsiColourChange::kPut; break;
        default: return false;
    }
    if (p[1] != '[') return false;
    unsigned v = 0;
    for (unsigned i = 2; i < length; ++i) {
        if (unsigned d = p[i] - '0'; d < 10) {
            v = v * 10 + d;
            if (v > 255) return false;
            continue;
        }
        if (p[i] != ';' && i + 1 < length) return false;
        if (r.paramCount == sizeof r.params) return false;
        r.params[r.paramCount++] = static_cast<uint8_t>(v);  // ";" or the final byte
        r.effect = then(r.effect, kRendition[v]);
        v = 0;
    }
    if (r.kind != AnsiColourChange::kColour && length == 3) r.paramCount = 0;  // none counted where none is
    // A move forward without one goes by one, and says so in the first, as
    // ansiCommand leaves it.
    if (r.kind == AnsiColourChange::kForward && r.paramCount == 0) r.params[0] = 1;
    return true;
}

// The parameters of the remembered sequence met last, read again from its
// bytes into the state.
void settleParams() {
    if (Emulator.paramsOf < 0) return;
    const AnsiColourChange& c = rememberedChanges[Emulator.paramsOf];
    uint8_t bytes[16] = {};
    std::memcpy(bytes, &c.bytes, sizeof c.bytes);
    std::memcpy(bytes + 8, &c.more, sizeof c.more);
    unsigned length = 3;
    while (bytes[length - 1] < 0x40) ++length;  // digits and ";" up to the final byte
    SequenceRead r;
    readSequence(bytes, length, r);
    AnsiState& a = Emulator.ansi;
    if (a.paramCount > sizeof r.params) ansiOpen(a);
    std::memcpy(a.params, r.params, sizeof r.params);
    a.paramCount = r.paramCount;
    Emulator.paramsOf = -1;
}

// Bytes of a sequence under way (ESC seen), as LocalAnsiWrite takes them one
// at a time, until the sequence ends or is abandoned or the bytes run out;
// returns how many it took.
std::size_t ansiContinue(const uint8_t* p, std::size_t n) {
    settleParams();
    AnsiState& a = Emulator.ansi;
    for (std::size_t i = 0; i < n; ++i) {
        uint8_t b = p[i];
        switch (kAnsiClass[b]) {
            case kAnsiEscape:
                break;  // a sequence begins anew, its parameters cleared by its "["
            case kAnsiOpen:
                ansiOpen(a);
                break;
            case kAnsiDigit:
                if (!ansiDigit(a, b)) {  // over 255: the sequence is abandoned
                    a.escape = false;
                    return i + 1;
                }
                break;
            case kAnsiSeparator:
                ansiSeparator(a);
                break;
            default:
                ansiCommand(b);
                a.escape = false;
                return i + 1;
        }
    }
    return n;
}

// Before a byte that comes alone: the held start of a sequence taken as
// byte by byte would have taken it (its ESC has set escape already).
void releaseHeld() {
    std::size_t h = Emulator.heldCount;
    if (h == 0) return;
    Emulator.heldCount = 0;
    ansiContinue(Emulator.held + 1, h - 1);
}

// The start of a sequence cut by the end of the bytes, n bytes at p, held
// back; returns n.
std::size_t holdSequence(const uint8_t* p, std::size_t n) {
    Emulator.ansi.escape = true;
    std::memcpy(Emulator.held, p, n);
    Emulator.heldCount = static_cast<uint8_t>(n);
    return n;
}

}  // namespace

void LocalAnsiWrite(uint8_t b) {
    AnsiState& a = Emulator.ansi;
    if (b == kEsc) {
        a.escape = true;
    } else if (a.escape) {
        releaseHeld();
        ansiContinue(&b, 1);
    } else {
        if (Session.avatarInsert && b != 7 && b != 8 && b != 9 && b != 10 && b != 13) LocalInsertCell();
        platform::CrtWrite(&b, 1);
    }
}

namespace {

// A whole ESC [ parameters final sequence at p (p[0] is ESC), carried out in
// one go with the same effect as byte by byte; returns how many bytes it
// took. The parameters of a few are read into a table of its own first, a
// colour change (the commonest sequence) applied as they are read, and then
// copied into the state, so only those the last sequence used are cleared.
// Everything else (more parameters, a number over 255, another ESC or "[",
// the end of the bytes before the final one) goes byte by byte.
[[gnu::always_inline]] inline std::size_t ansiSequence(const uint8_t* p, std::size_t n) {
    AnsiState& a = Emulator.ansi;
    auto byteByByte = [&] {
        a.escape = true;
        return 1 + ansiContinue(p + 1, n - 1);
    };
    // A sequence the end of the bytes cuts while it is one of those read
    // whole is held back until its rest comes.
    constexpr std::size_t kHeld = sizeof Emulator.held;
    if (n < 3 && (n == 1 || p[1] == '[')) return holdSequence(p, n);
    if (n < 3 || p[1] != '[') return byteByByte();
    constexpr int kFew = 8;
    uint8_t vals[kFew] = {};
    int at = 0;  // the parameter the digits go to
    unsigned v = 0;
    uint8_t attr = Crt.textAttr;
    const uint8_t remote = Session.remoteAttr;
    std::size_t i = 2;
    for (; i < n; ++i) {
        uint8_t b = p[i];
        if (unsigned d = b - '0'; d < 10) {
            v = v * 10 + d;
            if (v > 255) break;
            continue;
        }
        if (b == ';') {
            if (at == kFew - 1) break;
            vals[at++] = static_cast<uint8_t>(v);
            attr = rendition(attr, static_cast<uint8_t>(v), remote);
            v = 0;
            continue;
        }
        if (kAnsiClass[b] != kAnsiFinal) break;
        // Every parameter the last sequence can have set lies below kFew
        // unless its count says otherwise; the copy clears the rest. (A
        // sequence held back, or taken byte by byte, leaves the parameters
        // of a remembered one where they are until then.)
        vals[at] = static_cast<uint8_t>(v);
        settleParams();
        if (a.paramCount > kFew) ansiOpen(a);
        std::memcpy(a.params, vals, kFew);
        if (b == 'm') {
            a.paramCount = static_cast<uint8_t>(at + 1);  // none stands for a 0
            attr = rendition(attr, static_cast<uint8_t>(v), remote);
            Crt.textAttr = attr;
            Session.remoteAttr = attr;
        } else {
            a.paramCount = static_cast<uint8_t>(i > 2 ? at + 1 : 0);
            ansiCommand(b);
        }
        return i + 1;
    }
    if (i == n && n <= kHeld) return holdSequence(p, n);
    return byteByByte();
}

#ifdef ZT_SSE2
// The sequence of length bytes at p (at most 12), as it is remembered, when
// it is one the colour run carries out (see readSequence). Out of line: met
// once for each new one.
[[gnu::noinline]] bool readColourChange(const uint8_t* p, unsigned length, AnsiColourChange& c) {
    SequenceRead r;
    if (!readSequence(p, length, r)) return false;
    AnsiColourChange read;
    read.kind = r.kind;
    if (r.kind == AnsiColourChange::kColour)
        read.colour = {static_cast<uint8_t>(r.effect.keep | r.effect.fromRemote), r.effect.set};
    if (r.kind == AnsiColourChange::kForward) read.columns = r.params[0];
    if (r.kind == AnsiColourChange::kPut) read.to = {r.params[0], r.params[1]};
    std::memcpy(&read.bytes, p, std::min(length, 8u));
    if (length > 8) std::memcpy(&read.more, p + 8, length - 8);
    c = read;
    return true;
}

// Masks of the bytes up to byte e of a 64-bit word, by e.
constexpr std::array<uint64_t, 8> kFirstBytes = [] {
    std::array<uint64_t, 8> t{};
    for (int e = 0; e < 8; ++e) t[e] = ~0ull >> (8 * (7 - e));
    return t;
}();

#endif

#ifdef ZT_SSE2
// The k cells from at: characters from chars, attribute attr. From 2 cells
// on in two stores, the first from the first cell, the second ending at the
// last (the two may overlap).
[[gnu::always_inline]] inline void putText(uint8_t* at, const uint8_t* chars, unsigned k, uint8_t attr) {
    // The attribute in the low eight bytes is all the interleave takes.
    const __m128i attrs = _mm_cvtsi64_si128(static_cast<long long>(attr * 0x0101010101010101ull));
    auto cellsOf = [&](__m128i ch) __attribute__((always_inline)) { return _mm_unpacklo_epi8(ch, attrs); };
    auto load = [](const uint8_t* from, auto word) __attribute__((always_inline)) {
        std::memcpy(&word, from, sizeof word);
        return word;
    };
    if (k > 8) {
        auto* to = reinterpret_cast<__m128i*>(at);
        _mm_storeu_si128(to, cellsOf(_mm_cvtsi64_si128(load(chars, 0ll))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2 * (k - 8)),
                         cellsOf(_mm_cvtsi64_si128(load(chars + k - 8, 0ll))));
    } else if (k >= 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), cellsOf(_mm_cvtsi32_si128(load(chars, 0))));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at + 2 * (k - 4)),
                         cellsOf(_mm_cvtsi32_si128(load(chars + k - 4, 0))));
    } else if (k >= 2) {
        auto put2 = [&](std::size_t j) __attribute__((always_inline)) {
            const auto cells = _mm_cvtsi128_si32(cellsOf(_mm_cvtsi32_si128(load(chars + j, uint16_t{}))));
            std::memcpy(at + 2 * j, &cells, sizeof cells);
        };
        put2(0);
        put2(k - 2);
    } else {
        platform::CrtStoreCells(at, chars, k, attr);
    }
}
#endif

#ifdef ZT_SSE2
// Sequences of up to 8 bytes are told apart by bytes alone, and from the
// longer ones too (theirs hold the final byte, where the longer ones' hold a
// digit or ";"); a longer one by its first 8 bytes and the rest, more.
template <bool kLong>
[[gnu::always_inline]] inline bool isRemembered(const AnsiColourChange& e, uint64_t bytes, uint32_t more) {
    return e.bytes == bytes && (!kLong || e.more == more);
}

// The remembered sequence of the given bytes in one of the other three
// places of its set, or, where it is new, read at q and remembered in its
// own place (home), the one there before moved to a free place of the set
// (or the place beside home, the one there put out); null where it is
// none the colour run carries out.
template <bool kLong>
[[gnu::noinline]] AnsiColourChange* rememberedElsewhere(const uint8_t* q, uint64_t bytes, uint32_t more,
                                                        std::size_t home, unsigned length) {
    for (std::size_t w = 1; w < 4; ++w) {
        if (isRemembered<kLong>(rememberedChanges[home ^ w], bytes, more)) {
            Emulator.paramsOf = static_cast<int16_t>(home ^ w);
            return &rememberedChanges[home ^ w];
        }
    }
    // A new one. Whichever was the last sequence, this one is now: the
    // parameters still to be copied are this one's.
    AnsiColourChange read;
    if (!readColourChange(q, length, read)) return nullptr;
    if (rememberedChanges[home].bytes) {
        std::size_t aside = home ^ 1;
        for (std::size_t w = 1; w < 4; ++w) {
            if (!rememberedChanges[home ^ w].bytes) {
                aside = home ^ w;
                break;
            }
        }
        rememberedChanges[aside] = rememberedChanges[home];
    }
    rememberedChanges[home] = read;
    Emulator.paramsOf = static_cast<int16_t>(home);
    return &rememberedChanges[home];
}

// The remembered sequence of the given bytes: at its own place (home) where
// it has not been moved on from there.
template <bool kLong>
[[gnu::always_inline]] inline AnsiColourChange* remembered(const uint8_t* q, uint64_t bytes, uint32_t more,
                                                           std::size_t home, unsigned length) {
    AnsiColourChange* c = &rememberedChanges[home];
    if (!isRemembered<kLong>(*c, bytes, more)) return rememberedElsewhere<kLong>(q, bytes, more, home, length);
    Emulator.paramsOf = static_cast<int16_t>(home);
    return c;
}

// The remembered sequence whose bytes start v, loaded from an ESC at q (the
// bytes up to the first after the third that could be a final byte, 0x40 to
// 0x7F, at most 12), and its length; null where there is no final byte
// among the 12 or it is none the colour run carries out. A sequence met
// before is known by these bytes alone: its "[" and final byte are among
// them, and the bytes between them are the digits and ";" it was read with.
[[gnu::always_inline]] inline AnsiColourChange* rememberedChange(const uint8_t* q, __m128i v, unsigned& length) {
    unsigned ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, _mm_set1_epi8(0x3F)))) & 0xFFFCu;
    if (!ends) return nullptr;
    const unsigned end = static_cast<unsigned>(__builtin_ctz(ends));
    length = end + 1;
    const auto first = static_cast<uint64_t>(_mm_cvtsi128_si64(v));
    // The key's high half folded onto its low half first: sequences differ
    // in a digit or two, often in the high bytes, which a product alone
    // spreads over too few of its top bits.
    auto home = [](uint64_t key) __attribute__((always_inline)) {
        return static_cast<std::size_t>(((key ^ (key >> 32)) * 0x9E3779B97F4A7C15ull) >> (64 - kRememberedBits));
    };
    if (end < 8) {
        const uint64_t bytes = first & kFirstBytes[end];
        return remembered<false>(q, bytes, 0, home(bytes), length);
    }
    if (end >= 12) return nullptr;
    const auto more = static_cast<uint32_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)) & kFirstBytes[end - 8]);
    return remembered<true>(q, first, more, home(first + more * 0xC2B2AE3D27D4EB4Full), length);
}
#endif

// The commonest output of art and coloured doors: short text between colour
// changes met before, line ends (an erase to the line's end, CR LF), drawn
// with the cursor, its row and the attribute held apart from the console
// until the run ends: at text that holds another control byte or would reach
// the window's right edge, or at another sequence. The byte that ends it is
// left to the general way, and so is all of it while the caller's attribute
// is not the local one. kTell: the console tells a hook of its text, which
// is then told of the glyphs and line ends drawn here (apart, so the run
// looks for no hook a step). Returns how many bytes it took.
#ifdef ZT_SSE2
template <bool kTell>
std::size_t colourRunOf(const uint8_t* p, std::size_t n) {
    uint8_t attr = Crt.textAttr;
    // The cursor's cell, and how many cells lie between it and the window's
    // right edge, which the run's glyphs stay before.
    uint8_t* at = &platform::CellChar(Crt.curX, Crt.curY);
    int room = Crt.windMaxX - Crt.curX;
    const auto text = Crt.hooks.text;
    auto settle = [&]() __attribute__((always_inline)) {
        Crt.curX = static_cast<uint8_t>(Crt.windMaxX - room);
        Crt.textAttr = attr;
        Session.remoteAttr = attr;
    };
    const uint8_t* q = p;
    // One colour change and the glyphs after it, or glyphs alone, from q on,
    // where 17 bytes can be read; false where the run ends at q.
    auto step = [&](const uint8_t* end) __attribute__((always_inline)) {
        unsigned k;  // glyphs from q on, the byte after them below 0x20
        if (*q == kEsc) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            unsigned length;
            const AnsiColourChange* c = rememberedChange(q, v, length);
            if (!c) return false;
            if (c->kind == AnsiColourChange::kColour) {
                attr = static_cast<uint8_t>((attr & c->colour.keep) | c->colour.set);
            } else if (c->kind == AnsiColourChange::kForward) {
                // As ansiCommand moves it: at most to the window's edge.
                room = std::max(0, room - c->columns);
                at = &platform::CellChar(Crt.windMaxX - room, Crt.curY);
            } else {
                settle();
                if (c->kind == AnsiColourChange::kErase) {
                    platform::ClrEol();
                } else {
                    platform::GotoXY(c->to.column ? c->to.column : 1, c->to.row ? c->to.row : 1);
                    at = &platform::CellChar(Crt.curX, Crt.curY);
                    room = Crt.windMaxX - Crt.curX;
                }
            }
            q += length;
            // The glyphs after it up to the next byte below 0x20, where that
            // lies among the 16 bytes; else they are looked at on their own.
            k = static_cast<unsigned>(__builtin_ctz((platform::CrtLowBytesIn(v) | 0x10000u) >> length));
            if (k + length == 16) return true;
        } else {
            k = static_cast<unsigned>(__builtin_ctz(platform::CrtLowBytes(q) | 0x10000u));
            if (k == 16) {  // sixteen glyphs, and more text after them
                if (room < 16) return false;
                putText(at, q, 16, attr);
                if constexpr (kTell) text(q, 16);
                at += 32;
                room -= 16;
                q += 16;
                return true;
            }
        }
        // k glyphs before the window's right edge, then what ends them: an
        // ESC, CR LF or the end go on, any other byte ends the run.
        if (static_cast<int>(k) > room) return false;
        if (k) {
            putText(at, q, k, attr);
            if constexpr (kTell) text(q, k);
            at += 2 * k;
            room -= static_cast<int>(k);
            q += k;
        }
        if (*q == kEsc) return true;
        if (*q == '\r' && q[1] == '\n') {
            settle();
            platform::CrtLineEnd();
            if constexpr (kTell) text(q, 2);
            q += 2;
            at = &platform::CellChar(Crt.curX, Crt.curY);
            room = Crt.windMaxX - Crt.curX;
            return true;
        }
        return q == end;
    };
    const uint8_t* const end = p + n;
    if (n >= 17) {
        const uint8_t* const limit = end - 16;
        while (q < limit) {
            if (!step(end)) {
                settle();
                return static_cast<std::size_t>(q - p);
            }
        }
    }
    std::size_t taken = static_cast<std::size_t>(q - p);
    if (q != end) {
        // The last few bytes, fewer than 17, in a copy with zeros after them:
        // a zero ends text and sequences alike, as the end does.
        alignas(16) uint8_t tail[48] = {};
        const auto left = static_cast<std::size_t>(end - q);
        if (n >= 16) {  // the 16 bytes up to the end, the first of them looked at no more
            std::memcpy(tail, end - 16, 16);
            q = tail + 16 - left;
        } else {
            std::memcpy(tail, q, left);
            q = tail;
        }
        const uint8_t *from = q, *tailEnd = q + left;
        while (q != tailEnd && step(tailEnd)) {
        }
        taken += static_cast<std::size_t>(q - from);
    }
    settle();
    return taken;
}
#endif

[[gnu::noinline]] std::size_t colourRun([[maybe_unused]] const uint8_t* p, [[maybe_unused]] std::size_t n) {
#ifdef ZT_SSE2
    if (Crt.textAttr != Session.remoteAttr) return 0;
    return Crt.hooks.text ? colourRunOf<true>(p, n) : colourRunOf<false>(p, n);
#else
    return 0;
#endif
}

// The rest of a held sequence: the held bytes and up to 16 of p read as one
// piece, by the colour run where it takes them, else as a sequence (held
// again where p ends before it does); returns how many bytes of p it took.
[[gnu::noinline]] std::size_t finishHeld(const uint8_t* p, std::size_t n) {
    constexpr std::size_t kHeld = sizeof Emulator.held;
    uint8_t joined[2 * kHeld] = {};
    const std::size_t h = Emulator.heldCount, take = std::min(n, kHeld);
    std::memcpy(joined, Emulator.held, kHeld);
    if (take == kHeld) {
        std::memcpy(joined + h, p, kHeld);
    } else {
        std::memcpy(joined + h, p, take);
    }
    Emulator.heldCount = 0;
    Emulator.ansi.escape = false;
#ifdef ZT_SSE2
    // A colour change met before, the commonest.
    unsigned length;
    if (Crt.textAttr == Session.remoteAttr && h + take >= 8) {
        const AnsiColourChange* c =
            rememberedChange(joined, _mm_loadu_si128(reinterpret_cast<const __m128i*>(joined)), length);
        if (c && length > h && c->kind == AnsiColourChange::kColour) {
            Crt.textAttr = Session.remoteAttr = static_cast<uint8_t>((Crt.textAttr & c->colour.keep) | c->colour.set);
            return length - h;
        }
        if (c && length > h && c->kind == AnsiColourChange::kErase) {
            platform::ClrEol();
            return length - h;
        }
    }
#endif
    return ansiSequence(joined, h + take) - h;
}

// LocalAnsiWriteBytes past its first piece of text.
[[gnu::noinline]] void ansiWriteBytes(const uint8_t* p, std::size_t n) {
    AnsiState& a = Emulator.ansi;
    for (std::size_t i = 0; i < n;) {
        if (a.escape) {
            // The rest of a sequence cut by the last write.
            i += Emulator.heldCount ? finishHeld(p + i, n - i) : ansiContinue(p + i, n - i);
        } else if (Session.avatarInsert) {
            LocalAnsiWrite(p[i++]);
        } else if (p[i] != kEsc) {
            i += platform::CrtWriteText(p + i, n - i);  // text up to the next ESC in one piece
        } else if (i += colourRun(p + i, n - i); i < n && p[i] == kEsc) {
            i += ansiSequence(p + i, n - i);
        }
    }
}

}  // namespace

void LocalAnsiWriteBytes(const uint8_t* p, std::size_t n) {
    // Text first, often all there is (the text between colour codes).
    if (n && !Emulator.ansi.escape && !Session.avatarInsert && p[0] != kEsc) {
        std::size_t k = platform::CrtWriteText(p, n);
        p += k;
        n -= k;
    }
    if (n) ansiWriteBytes(p, n);
}

void LocalInsertCell() {
    uint8_t* from = cell(Crt.curX, Crt.curY);
    std::memmove(from + 2, from, static_cast<std::size_t>(platform::kScreenCols - 1 - Crt.curX) * 2);
}

void LocalDeleteChar() {
    uint8_t* from = cell(Crt.curX, Crt.curY);
    std::memmove(from, from + 2, static_cast<std::size_t>(platform::kScreenCols - 1 - Crt.curX) * 2);
    uint8_t* last = cell(platform::kScreenCols - 1, Crt.curY);
    last[0] = ' ';
    last[1] = Session.remoteAttr;
}

// cmd: ^V 0x0A|0x0B lines r1 c1 r2 c2.
void LocalScrollArea(const PString& cmd, bool up) {
    if (cmd.size() < 7) return;
    int lines = cmd[2], rows = usableRows();
    auto bound = [](int v, int max) { return std::min(std::max(v, 1), max); };
    int r1 = bound(cmd[3], rows), c1 = bound(cmd[4], platform::kScreenCols);
    int r2 = bound(cmd[5], rows), c2 = bound(cmd[6], platform::kScreenCols);

    const uint8_t kept[6] = {Crt.windMinX, Crt.windMinY, Crt.windMaxX, Crt.windMaxY, Crt.curX, Crt.curY};
    // Window() refuses an inverted area and then leaves the window in force.
    platform::Window(c1, r1, c2, r2);
    if (lines == 0) platform::ClrScr();
    if (up) {
        static const uint8_t lineEnd[] = {'\r', '\n'};
        platform::GotoXY(1, Crt.windMaxY - Crt.windMinY + 1);
        for (int i = 0; i < lines; ++i) platform::CrtWrite(lineEnd, 2);
    } else {
        platform::GotoXY(1, 1);
        for (int i = 0; i < lines; ++i) platform::InsLine();
    }
    Crt.windMinX = kept[0];
    Crt.windMinY = kept[1];
    Crt.windMaxX = kept[2];
    Crt.windMaxY = kept[3];
    Crt.curX = kept[4];
    Crt.curY = kept[5];
}

// cmd: ^V 0x0D attribute character rows columns.
void LocalFillArea(const PString& cmd) {
    if (cmd.size() < 6) return;
    fillArea(cmd[2], cmd[3], cmd[4], cmd[5]);
}

// cmd: ^V 0x0C attribute rows columns.
void LocalClearArea(const PString& cmd) {
    if (cmd.size() < 5) return;
    fillArea(cmd[2] & 0x7F, ' ', cmd[3], cmd[4]);
}

// cmd: ^V 0x19 n pattern(n bytes) count. The pattern goes out through
// standard output, so it reaches both screens through the whole door path.
// A repeat command met while a pattern is written is dropped: the pattern's
// own bytes could otherwise start repeats of repeats without end.
void AvatarRepeatPattern(const PString& cmd) {
    PString copy = cmd;
    Emulator.avatarBuffer.clear();
    if (copy.size() < 4 || Emulator.inPattern) return;
    std::size_t n = copy[2];
    if (copy.size() < n + 4) return;
    PString pattern = copy.substr(3, n);
    Emulator.inPattern = true;
    try {
        for (uint8_t count = copy[3 + n]; count != 0; --count) platform::Write(platform::Output, pattern);
    } catch (...) {
        Emulator.inPattern = false;
        throw;
    }
    Emulator.inPattern = false;
}

// Cells outside the screen (an area reaching past column 80 or row 25) are
// kept as zeros and never copied back.
std::unique_ptr<ScreenSaveBlock> SaveScreenArea(uint8_t x, uint8_t y, uint8_t w, uint8_t h) {
    auto block = std::make_unique<ScreenSaveBlock>();
    auto& b = block->bytes;
    b.assign(static_cast<std::size_t>(w) * 2 * h + 8, 0);
    b[0] = x;
    b[1] = y;
    b[2] = static_cast<uint8_t>(platform::WhereX());
    b[3] = static_cast<uint8_t>(platform::WhereY());
    b[4] = w;
    b[5] = h;
    b[6] = Session.remoteAttr;
    b[7] = Session.exitInfo.get(host::exitinfo::statusPage);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            int col = x - 1 + c, row = y - 1 + r;
            if (col < 0 || row < 0 || col >= platform::kScreenCols || row >= platform::kScreenRows) continue;
            std::memcpy(&b[8 + (r * w + c) * 2], cell(col, row), 2);
        }
    }
    return block;
}

void RestoreScreenArea(std::unique_ptr<ScreenSaveBlock> block) {
    if (!block || block->bytes.size() < 8) return;
    const auto& b = block->bytes;
    int x = b[0], y = b[1], w = b[4], h = b[5];
    if (b.size() < static_cast<std::size_t>(w) * 2 * h + 8) return;
    platform::GotoXY(b[2], b[3]);
    Crt.textAttr = b[6];
    Session.remoteAttr = b[6];
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            int col = x - 1 + c, row = y - 1 + r;
            if (col < 0 || row < 0 || col >= platform::kScreenCols || row >= platform::kScreenRows) continue;
            std::memcpy(cell(col, row), &b[8 + (r * w + c) * 2], 2);
        }
    }
    // The whole screen: its status bar comes back too, drawn even when that
    // page is the current one (a page above 10 forces the redraw).
    // The bar may change the window, so the cursor is put back once more.
    if (w + h == 105) {
        if (Hooks.statusLine) Hooks.statusLine(static_cast<uint8_t>(b[7] + 10));
        platform::GotoXY(b[2], b[3]);
    }
}

}  // namespace zt::io
