// What a terminal sends for its keys (xterm family and the Linux console),
// turned into PC key codes: a byte, or 0 followed by a scan code.
//
// KeyDecoder::seq holds a key that is not complete yet: an escape sequence
// (seq[0] is ESC; "ESC ESC ..." is an Alt-prefixed sequence) or a UTF-8
// character (seq[0] is its lead byte). A UTF-8 lead byte that is not followed
// by what UTF-8 allows is 8-bit meta: 0x80 | key, the key held with Alt.
#include <cstring>

#include "platform/cp437.h"
#include "platform/terminal.h"

namespace zt::platform {

namespace {

constexpr uint8_t kEsc = 27;
constexpr std::size_t kSeqMax = sizeof(KeyDecoder::seq);

// Scan codes of one key: alone, and held with Shift, Ctrl or Alt (0: the PC
// has no code of its own for that combination; the plain one is given).
struct KeyScans {
    uint8_t plain, shift, ctrl, alt;
};

// Keys whose sequence ends in a letter: CSI or SS3, optionally "1;m".
struct LetterKey {
    char final;
    KeyScans scans;
};
constexpr LetterKey kLetterKeys[] = {
    {'A', {0x48, 0, 0x8D, 0x98}},     // Up
    {'B', {0x50, 0, 0x91, 0xA0}},     // Down
    {'C', {0x4D, 0, 0x74, 0x9D}},     // Right
    {'D', {0x4B, 0, 0x73, 0x9B}},     // Left
    {'H', {0x47, 0, 0x77, 0x97}},     // Home
    {'F', {0x4F, 0, 0x75, 0x9F}},     // End
    {'P', {0x3B, 0x54, 0x5E, 0x68}},  // F1
    {'Q', {0x3C, 0x55, 0x5F, 0x69}},  // F2
    {'R', {0x3D, 0x56, 0x60, 0x6A}},  // F3
    {'S', {0x3E, 0x57, 0x61, 0x6B}},  // F4
    {'Z', {0x0F, 0, 0, 0}},           // Shift-Tab
};

// Keys sent as CSI n ~ or CSI n ; m ~.
struct TildeKey {
    uint8_t number;
    KeyScans scans;
};
constexpr TildeKey kTildeKeys[] = {
    {1, {0x47, 0, 0x77, 0x97}},      // Home
    {2, {0x52, 0, 0x92, 0xA2}},      // Ins
    {3, {0x53, 0, 0x93, 0xA3}},      // Del
    {4, {0x4F, 0, 0x75, 0x9F}},      // End
    {5, {0x49, 0, 0x84, 0x99}},      // PgUp
    {6, {0x51, 0, 0x76, 0xA1}},      // PgDn
    {7, {0x47, 0, 0x77, 0x97}},      // Home (rxvt)
    {8, {0x4F, 0, 0x75, 0x9F}},      // End (rxvt)
    {11, {0x3B, 0x54, 0x5E, 0x68}},  // F1
    {12, {0x3C, 0x55, 0x5F, 0x69}},  // F2
    {13, {0x3D, 0x56, 0x60, 0x6A}},  // F3
    {14, {0x3E, 0x57, 0x61, 0x6B}},  // F4
    {15, {0x3F, 0x58, 0x62, 0x6C}},  // F5
    {17, {0x40, 0x59, 0x63, 0x6D}},  // F6
    {18, {0x41, 0x5A, 0x64, 0x6E}},  // F7
    {19, {0x42, 0x5B, 0x65, 0x6F}},  // F8
    {20, {0x43, 0x5C, 0x66, 0x70}},  // F9
    {21, {0x44, 0x5D, 0x67, 0x71}},  // F10
    {23, {0x85, 0x87, 0x89, 0x8B}},  // F11
    {24, {0x86, 0x88, 0x8A, 0x8C}},  // F12
};

// The Linux console's F1..F5: ESC [ [ A .. E.
constexpr KeyScans kLinuxFKeys[] = {
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C},
};

// The Alt scan code of a printable key, 0 when the PC has none.
uint8_t altScan(uint8_t c) {
    static constexpr uint8_t kLetters[26] = {
        0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
        0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
    };
    static constexpr struct {
        char key;
        uint8_t scan;
    } kOthers[] = {
        {'-', 0x82}, {'=', 0x83}, {'[', 0x1A}, {']', 0x1B}, {';', 0x27}, {'\'', 0x28},
        {'`', 0x29}, {'\\', 0x2B}, {',', 0x33}, {'.', 0x34}, {'/', 0x35},
    };
    if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
    if (c >= 'A' && c <= 'Z') return kLetters[c - 'A'];
    if (c >= '1' && c <= '9') return static_cast<uint8_t>(0x78 + (c - '1'));
    if (c == '0') return 0x81;
    for (const auto& o : kOthers)
        if (o.key == c) return o.scan;
    return 0;
}

// Where the keys go; a key that does not fit whole is dropped.
struct Out {
    uint8_t* p;
    std::size_t cap;
    std::size_t n = 0;
    void key(uint8_t b) {
        if (n < cap) p[n++] = b;
    }
    void ext(uint8_t scan) {
        if (n + 2 > cap) return;
        p[n++] = 0;
        p[n++] = scan;
    }
};

// Continuation bytes a UTF-8 lead byte announces; 0 for a byte that cannot
// start a character.
uint8_t utf8Length(uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return 1;
    if (b >= 0xE0 && b <= 0xEF) return 2;
    if (b >= 0xF0 && b <= 0xF4) return 3;
    return 0;
}

// Whether b may follow the bytes held so far (no overlong forms, surrogates
// or code points past U+10FFFF).
bool utf8Continues(const KeyDecoder& d, uint8_t b) {
    if ((b & 0xC0) != 0x80) return false;
    if (d.len != 1) return true;
    switch (d.seq[0]) {
        case 0xE0: return b >= 0xA0;
        case 0xED: return b <= 0x9F;
        case 0xF0: return b >= 0x90;
        case 0xF4: return b <= 0x8F;
        default: return true;
    }
}

// A byte with the high bit set that is not UTF-8: Alt with the key below it.
void meta(uint8_t b, Out& o) {
    uint8_t scan = altScan(b & 0x7F);
    if (scan)
        o.ext(scan);
    else
        o.key('?');
}

// The held UTF-8 bytes turned out not to be a character: each is meta.
void flushUtf8AsMeta(KeyDecoder& d, Out& o) {
    for (std::size_t i = 0; i < d.len; ++i) meta(d.seq[i], o);
    d.len = 0;
    d.utf8Need = 0;
    d.utf8Code = 0;
}

// A key that starts with b, nothing held.
void start(KeyDecoder& d, uint8_t b, Out& o) {
    if (b == kEsc) {
        d.seq[0] = kEsc;
        d.len = 1;
        return;
    }
    if (b == 0x7F) {  // Backspace sends DEL
        o.key(8);
        return;
    }
    if (b < 0x80) {
        o.key(b);
        return;
    }
    uint8_t need = utf8Length(b);
    if (!need) {
        meta(b, o);
        return;
    }
    d.seq[0] = b;
    d.len = 1;
    d.utf8Need = need;
    d.utf8Code = b & (0x7F >> (need + 1));
}

// The numbers of a sequence's parameter bytes; false when they are not
// plain decimal numbers separated by ';' (private markers, intermediates).
bool parseParams(const uint8_t* p, std::size_t n, int* params, int& count) {
    count = 0;
    if (!n) return true;
    int value = 0;
    for (std::size_t i = 0; i <= n; ++i) {
        if (i == n || p[i] == ';') {
            if (count == 4) return false;
            params[count++] = value;
            value = 0;
        } else if (p[i] >= '0' && p[i] <= '9') {
            value = value < 1000 ? value * 10 + (p[i] - '0') : value;
        } else {
            return false;
        }
    }
    return true;
}

// The scan code for the modifier m (xterm's 1 + Shift 1, Alt 2, Ctrl 4, Meta 8).
void emitKey(const KeyScans& k, int m, bool altPrefix, Out& o) {
    int bits = m > 1 ? m - 1 : 0;
    bool alt = altPrefix || (bits & 2) || (bits & 8);
    bool ctrl = bits & 4, shift = bits & 1;
    if (alt && k.alt)
        o.ext(k.alt);
    else if (ctrl && k.ctrl)
        o.ext(k.ctrl);
    else if (shift && k.shift)
        o.ext(k.shift);
    else
        o.ext(k.plain);
}

// A complete CSI or SS3 sequence: seq[body] is the introducer, the last
// byte the final one. Unknown sequences give nothing.
void complete(KeyDecoder& d, std::size_t body, Out& o) {
    bool altPrefix = body == 2;
    uint8_t intro = d.seq[body];
    uint8_t final = d.seq[d.len - 1];
    const uint8_t* params = d.seq + body + 1;
    std::size_t nParams = d.len - body - 2;
    d.len = 0;

    if (intro == '[' && nParams == 1 && params[0] == '[') {
        if (final >= 'A' && final <= 'E') emitKey(kLinuxFKeys[final - 'A'], 1, altPrefix, o);
        return;
    }
    int p[4], count;
    if (!parseParams(params, nParams, p, count)) return;
    if (final == '~') {
        if (intro != '[' || count < 1 || count > 2) return;
        for (const auto& k : kTildeKeys)
            if (k.number == p[0]) emitKey(k.scans, count == 2 ? p[1] : 1, altPrefix, o);
        return;
    }
    int mod;
    if (count == 0)
        mod = 1;
    else if (count == 2 && p[0] == 1)
        mod = p[1];
    else if (count == 1 && (p[0] == 1 || intro == 'O'))
        mod = p[0];
    else
        return;
    for (const auto& k : kLetterKeys)
        if (k.final == final) emitKey(k.scans, mod, altPrefix, o);
}

// What a held prefix means when nothing completes it: ESC is the Esc key,
// "ESC O" Alt-O, "ESC [" Alt-[; a sequence cut short is dropped.
void resolve(KeyDecoder& d, Out& o) {
    if (!d.len) return;
    if (d.seq[0] != kEsc) {
        flushUtf8AsMeta(d, o);
        return;
    }
    bool prefixed = d.len >= 2 && d.seq[1] == kEsc;
    std::size_t rest = prefixed ? d.len - 1 : d.len;
    if (rest <= 2) {
        if (prefixed) o.key(kEsc);
        if (rest == 1)
            o.key(kEsc);
        else
            o.ext(altScan(d.seq[d.len - 1]));
    }
    d.len = 0;
}

// b arrives while an escape sequence is held.
void escape(KeyDecoder& d, uint8_t b, Out& o) {
    if (d.len == 1 || (d.len == 2 && d.seq[1] == kEsc)) {
        if (b == '[' || b == 'O' || (b == kEsc && d.len == 1)) {
            d.seq[d.len++] = b;
            return;
        }
        if (d.len == 2) {  // ESC ESC x: the Esc key, then ESC x
            o.key(kEsc);
            d.len = 1;
            escape(d, b, o);
            return;
        }
        uint8_t scan = b >= 0x20 && b < 0x7F ? altScan(b) : 0;
        d.len = 0;
        if (scan) {
            o.ext(scan);
        } else {  // ESC then a key that has no Alt form: both keys
            o.key(kEsc);
            start(d, b, o);
        }
        return;
    }

    std::size_t body = d.seq[1] == kEsc ? 2 : 1;
    std::size_t after = d.len - body - 1;  // bytes after the introducer
    bool linuxPrefix = d.seq[body] == '[' && after == 1 && d.seq[body + 1] == '[';
    bool introOnly = after == 0;

    if (d.seq[body] == '[' && introOnly && b == '[') {
        d.seq[d.len++] = b;
        return;
    }
    if (b >= 0x20 && b <= 0x3F && !linuxPrefix) {  // parameter or intermediate
        if (d.len < kSeqMax) d.seq[d.len++] = b;   // full: the rest is skipped
        return;
    }
    if (b >= 0x40 && b <= 0x7E) {  // the final byte
        if (d.len == kSeqMax) {    // too long to be a key: dropped whole
            d.len = 0;
            return;
        }
        d.seq[d.len++] = b;
        complete(d, body, o);
        return;
    }
    // Anything else cuts the sequence short: a bare introducer was a key of
    // its own, a partial sequence is dropped; b starts afresh.
    if (introOnly)
        resolve(d, o);
    else
        d.len = 0;
    start(d, b, o);
}

void feed(KeyDecoder& d, uint8_t b, Out& o) {
    if (d.len && d.seq[0] != kEsc) {  // inside a UTF-8 character
        if (utf8Continues(d, b)) {
            d.seq[d.len++] = b;
            d.utf8Code = (d.utf8Code << 6) | (b & 0x3F);
            if (--d.utf8Need == 0) {
                int c = Cp437FromUnicode(d.utf8Code);
                o.key(c < 0 ? '?' : static_cast<uint8_t>(c));
                d.len = 0;
                d.utf8Code = 0;
            }
            return;
        }
        flushUtf8AsMeta(d, o);
    }
    if (!d.len)
        start(d, b, o);
    else
        escape(d, b, o);
}

}  // namespace

std::size_t KeyDecoderFeed(KeyDecoder& d, uint8_t b, uint8_t* out, std::size_t cap) {
    Out o{out, cap};
    feed(d, b, o);
    return o.n;
}

std::size_t KeyDecoderTimeout(KeyDecoder& d, uint8_t* out, std::size_t cap) {
    Out o{out, cap};
    resolve(d, o);
    return o.n;
}

}  // namespace zt::platform
