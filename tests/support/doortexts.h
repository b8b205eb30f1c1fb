// Door text as it really is, made from a seed, for the benchmarks and the
// tests that hold their bytes: lines of words in changing colours (ANSI, or
// the door's backquote codes), a colour change about every nine bytes, and
// art of the kind sysops install (long runs of blocks in one colour, cursor
// moves, a SAUCE record after the end-of-file mark). Header-only, so the
// benchmarks take it without the test library. None of the texts holds a
// byte the door console acts on other than the codes it is made of (no
// other control byte, no backquote in ANSI text, no 0xFF a telnet line would
// double), so every byte of it reaches the caller once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zt::test {

// A small generator with a fixed sequence on every platform.
struct TextRandom {
    uint64_t s;
    explicit TextRandom(uint32_t seed) : s(0x9E3779B97F4A7C15ull ^ seed) {}
    uint32_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return static_cast<uint32_t>((s * 0x2545F4914F6CDD1Dull) >> 32);
    }
    int upTo(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }  // 0 .. n-1
    int between(int lo, int hi) { return lo + upTo(hi - lo + 1); }
};

namespace doortexts {

// Glyphs of words: mostly letters, some digits and punctuation, some CP437
// letters and symbols above 0x7F.
inline char glyph(TextRandom& r) {
    static const char kPlain[] = "etaoinshrdlucmfwypvbgkjqxzETAOINSHRDLU0123456789.,;:!?'-()/+=*&%$#@";
    static const uint8_t kHigh[] = {0x81, 0x82, 0x84, 0x8A, 0x94, 0x9A, 0xA4, 0xA8, 0xAD, 0xAE, 0xAF, 0xE1, 0xF8, 0xFB};
    if (r.upTo(16) == 0) return static_cast<char>(kHigh[r.upTo(sizeof kHigh)]);
    return kPlain[r.upTo(sizeof kPlain - 1)];
}

// An SGR of one of the forms doors and editors write: a foreground, a
// background, both, with bold or blink, or a reset first.
inline std::string sgr(TextRandom& r) {
    const std::string fg = "3" + std::to_string(r.upTo(8)), bg = "4" + std::to_string(r.upTo(8));
    switch (r.upTo(8)) {
        case 0: return "\x1b[" + fg + "m";
        case 1: return "\x1b[1;" + fg + "m";
        case 2: return "\x1b[0;" + fg + "m";
        case 3: return "\x1b[" + bg + "m";
        case 4: return "\x1b[" + fg + ";" + bg + "m";
        case 5: return "\x1b[0;1;" + fg + ";" + bg + "m";
        case 6: return "\x1b[0;" + fg + ";" + bg + "m";
        default: return r.upTo(4) ? "\x1b[1;5;" + fg + "m" : "\x1b[0m";
    }
}

// A colour code: a foreground (16 and up blink), a background, an attribute
// byte, high or low intensity.
inline std::string colourCode(TextRandom& r) {
    switch (r.upTo(8)) {
        case 0: case 1: case 2: return "`F" + std::to_string(r.upTo(r.upTo(6) ? 16 : 32)) + ":";
        case 3: case 4: return "`B" + std::to_string(r.upTo(8)) + ":";
        case 5: return "`A" + std::to_string(r.upTo(128)) + ":";
        case 6: return "`H:";
        default: return "`L:";
    }
}

// Lines of about 79 columns until bytes are made: a colour change (made by
// change) and a few glyphs after it, again and again, words apart; now and
// then an erase to the end of the line before its CR LF.
template <typename Change>
std::vector<std::string> colourLines(uint32_t seed, std::size_t bytes, Change change) {
    TextRandom r(seed);
    std::vector<std::string> lines;
    std::size_t made = 0;
    while (made < bytes) {
        std::string line;
        int column = 0;
        while (column < 72) {
            line += change(r);
            for (int n = r.between(1, 5); n > 0 && column < 79; --n, ++column)
                line += r.upTo(5) ? glyph(r) : ' ';
        }
        if (r.upTo(6) == 0) line += "\x1b[K";
        line += "\r\n";
        made += line.size();
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace doortexts

// ANSI text with a colour change about every nine bytes (the change's own
// bytes included), in lines of about 79 columns, at least bytes long.
inline std::vector<std::string> VariedAnsiLines(uint32_t seed, std::size_t bytes) {
    return doortexts::colourLines(seed, bytes, doortexts::sgr);
}

// The same with the door's colour codes instead of ANSI.
inline std::vector<std::string> VariedCodeLines(uint32_t seed, std::size_t bytes) {
    return doortexts::colourLines(seed, bytes, doortexts::colourCode);
}

// Art as ANSI editors save it, at least bytes long before its end-of-file
// mark: screens of rows made of long runs of shading and block glyphs in one
// colour, box lines, gaps skipped with a cursor move, short words, colour
// changes with several parameters; each screen starts with a reset and a
// cursor put home, some rows with a cursor put to their place. After the
// end-of-file mark, a SAUCE record (title, author, group, date, size, 80
// columns, font), which the door never sends.
inline std::string ArtFile(uint32_t seed, std::size_t bytes) {
    TextRandom r(seed);
    static const uint8_t kShade[] = {0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF, 0xDD, 0xDE};
    static const uint8_t kBox[] = {0xC4, 0xCD, 0xB3, 0xBA, 0xDA, 0xBF, 0xC0, 0xD9, 0xC9, 0xBB, 0xC8, 0xBC, 0xFE};
    std::string art;
    while (art.size() < bytes) {
        art += "\x1b[0m\x1b[H";
        for (int row = 1; row <= 24; ++row) {
            if (r.upTo(12) == 0) art += "\x1b[" + std::to_string(row) + ";1H";
            int column = 0;
            while (column < 79) {
                const int room = 79 - column;
                switch (r.upTo(10)) {
                    case 0: case 1: case 2: {  // a long run of one block
                        art += doortexts::sgr(r);
                        const int n = std::min(room, r.between(6, 40));
                        art.append(static_cast<std::size_t>(n), static_cast<char>(kShade[r.upTo(sizeof kShade)]));
                        column += n;
                        break;
                    }
                    case 3: {  // a box line
                        const int n = std::min(room, r.between(3, 30));
                        art.append(static_cast<std::size_t>(n), static_cast<char>(kBox[r.upTo(sizeof kBox)]));
                        column += n;
                        break;
                    }
                    case 4: case 5: {  // a gap
                        const int n = std::min(room, r.between(1, 20));
                        art += "\x1b[" + std::to_string(n) + "C";
                        column += n;
                        break;
                    }
                    case 6: {  // a gradient, a colour a glyph or two
                        for (int k = 0; k < 4 && column < 79; ++k) {
                            art += doortexts::sgr(r);
                            for (int n = r.between(1, 2); n > 0 && column < 79; --n, ++column)
                                art += static_cast<char>(kShade[k]);
                        }
                        break;
                    }
                    default: {  // a word
                        art += doortexts::sgr(r);
                        for (int n = std::min(room, r.between(2, 9)); n > 0; --n, ++column) art += doortexts::glyph(r);
                        break;
                    }
                }
            }
            art += r.upTo(3) ? "\r\n" : "\x1b[0m\r\n";
        }
    }
    // The SAUCE record: 128 bytes, the fields at their offsets, blank-filled.
    std::string sauce(128, ' ');
    auto put = [&sauce](std::size_t at, const std::string& s) { sauce.replace(at, s.size(), s); };
    put(0, "SAUCE00");
    put(7, "Seeded art " + std::to_string(seed));
    put(42, "Bench Artist");
    put(62, "Bench Group");
    put(82, "20270104");
    const auto size = static_cast<uint32_t>(art.size());
    for (int i = 0; i < 4; ++i) sauce[90 + i] = static_cast<char>(size >> (8 * i));
    sauce[94] = 1;   // character data
    sauce[95] = 1;   // ANSI
    sauce[96] = 80;  // columns
    sauce[97] = 0;
    sauce[98] = static_cast<char>(24);  // rows
    sauce[99] = 0;
    std::memset(&sauce[100], 0, 5);  // the other info fields and the comment count
    sauce[105] = 2;                   // flags: 8-pixel font
    std::memset(&sauce[106], 0, 22);
    std::memcpy(&sauce[106], "IBM VGA", 7);
    return art + '\x1a' + sauce;
}

}  // namespace zt::test
