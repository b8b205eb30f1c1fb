#include "platform/cp437.h"

namespace zt::platform {

namespace {

// Glyph of every byte; the control range shows the PC's symbols.
constexpr char16_t kGlyph[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

char32_t Cp437ToUnicode(uint8_t b) { return kGlyph[b]; }

void AppendUtf8(std::string& out, char32_t u) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

namespace {

// Code point to byte for the glyphs above ASCII, built from kGlyph by the
// compiler.
struct ReverseTable {
    char32_t code[256] = {};
    uint8_t byte[256] = {};
    int n = 0;
    constexpr ReverseTable() {
        for (int b = 1; b < 256; ++b) {
            if (b >= 0x20 && b < 0x7F) continue;
            code[n] = kGlyph[b];
            byte[n++] = static_cast<uint8_t>(b);
        }
    }
};
constexpr ReverseTable kReverse;

}  // namespace

void AppendCp437AsUtf8Text(std::string& out, uint8_t b) {
    if (b < 0x20 || b == 0x7F) {
        out += static_cast<char>(b);
        return;
    }
    AppendUtf8(out, kGlyph[b]);
}

namespace {

// The low bytes a caller's terminal acts on rather than draws.
constexpr uint32_t kCallerControls = 1u << 7 | 1u << 8 | 1u << 9 | 1u << 10 | 1u << 12 | 1u << 13 | 1u << 27;

// Bytes after the operation byte of a ^V command the door forwards.
uint8_t avatarArguments(uint8_t op) {
    switch (op) {
        case 0x01: return 1;
        case 0x08: return 2;
        case 0x0C: return 3;
        case 0x0D: return 4;
        case 0x0A: case 0x0B: return 5;
        default: return 0;
    }
}

}  // namespace

void AppendCp437ForCaller(std::string& out, CallerUtf8& st, uint8_t b) {
    if (st.opNext) {
        st.opNext = false;
        st.rawLeft = avatarArguments(b);
        out += static_cast<char>(b);
        return;
    }
    if (st.rawLeft) {
        --st.rawLeft;
        out += static_cast<char>(b);
        return;
    }
    if (st.avatar && (b == 0x16 || b == 0x19)) {
        st.opNext = b == 0x16;
        st.rawLeft = b == 0x19 ? 2 : 0;  // 0x19 character count
        out += static_cast<char>(b);
        return;
    }
    if (b == 0 || (b < 0x20 && (kCallerControls >> b & 1))) {
        out += static_cast<char>(b);
        return;
    }
    AppendUtf8(out, kGlyph[b]);
}

std::string Cp437ToUtf8Text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) AppendCp437AsUtf8Text(out, static_cast<uint8_t>(c));
    return out;
}

namespace {

// The code point of the UTF-8 character at p[i], moving i past it; -1 for a
// byte that starts no well-formed character (overlong forms and surrogates
// included).
long nextUtf8(std::string_view p, std::size_t& i) {
    auto b = static_cast<uint8_t>(p[i++]);
    if (b < 0x80) return b;
    int need = b >= 0xF0 && b <= 0xF4 ? 3 : b >= 0xE0 ? 2 : b >= 0xC2 && b < 0xE0 ? 1 : -1;
    if (need < 0 || (b >= 0xE0 && b > 0xF4)) return -1;
    long code = b & (0x3F >> need);
    for (int k = 0; k < need; ++k, ++i) {
        if (i >= p.size() || (static_cast<uint8_t>(p[i]) & 0xC0) != 0x80) return -1;
        code = code << 6 | (static_cast<uint8_t>(p[i]) & 0x3F);
    }
    static constexpr long kLeast[4] = {0, 0x80, 0x800, 0x10000};
    if (code < kLeast[need] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
    return code;
}

bool isControl(long code) { return code < 0x20 || (code >= 0x7F && code <= 0x9F); }

}  // namespace

std::string LogTextUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    bool valid = true;
    for (std::size_t i = 0; i < bytes.size() && valid;) valid = nextUtf8(bytes, i) >= 0;
    if (valid) {
        for (std::size_t i = 0; i < bytes.size();) {
            std::size_t from = i;
            long code = nextUtf8(bytes, i);
            if (isControl(code))
                out += ' ';
            else
                out.append(bytes.substr(from, i - from));
        }
        return out;
    }
    for (char c : bytes) {
        auto b = static_cast<uint8_t>(c);
        if (b < 0x20 || b == 0x7F)
            out += ' ';
        else
            AppendUtf8(out, kGlyph[b]);
    }
    return out;
}

int Cp437FromUnicode(char32_t u) {
    if (u < 0x80) return static_cast<int>(u);
    for (int i = 0; i < kReverse.n; ++i)
        if (kReverse.code[i] == u) return kReverse.byte[i];
    return -1;
}

int Utf8ToCp437(Utf8Decoder& d, uint8_t b) {
    if (d.need) {
        if ((b & 0xC0) == 0x80) {
            d.code = (d.code << 6) | (b & 0x3F);
            if (--d.need) return -1;
            int c = Cp437FromUnicode(d.code);
            return c < 0 ? '?' : c;
        }
        d.need = 0;  // a broken character is dropped; b starts afresh
        return Utf8ToCp437(d, b);
    }
    if (b < 0x80) return b;
    if ((b & 0xE0) == 0xC0) {
        d.code = b & 0x1F;
        d.need = 1;
    } else if ((b & 0xF0) == 0xE0) {
        d.code = b & 0x0F;
        d.need = 2;
    } else if ((b & 0xF8) == 0xF0) {
        d.code = b & 0x07;
        d.need = 3;
    } else {
        return '?';
    }
    return -1;
}

}  // namespace zt::platform
