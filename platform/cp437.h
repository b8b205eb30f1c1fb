// The PC character set: each CP437 byte as the Unicode character it shows,
// for the places where a byte reaches a person's UTF-8 terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zt::platform {

char32_t Cp437ToUnicode(uint8_t b);
// Appends a code point of the Basic Multilingual Plane as UTF-8.
void AppendUtf8(std::string& out, char32_t u);
// For a caller's line: control bytes (below 32, and 127) pass as themselves,
// so escape sequences and control codes keep working; the rest as glyphs.
void AppendCp437AsUtf8Text(std::string& out, uint8_t b);
std::string Cp437ToUtf8Text(std::string_view bytes);

// A caller's UTF-8 line: every CP437 byte as its glyph (the low range too:
// art draws with them), except the bytes the caller's emulation acts on --
// BEL, BS, TAB, LF, FF, CR and ESC always; for an AVATAR caller also 0x16 and
// 0x19 and the bytes of the commands they start, which pass as themselves.
struct CallerUtf8 {
    bool avatar = false;
    bool opNext = false;   // the byte after 0x16: the command's operation
    uint8_t rawLeft = 0;   // command bytes still to pass as they are
};
void AppendCp437ForCaller(std::string& out, CallerUtf8& st, uint8_t b);

// A text for a log that people read on a UTF-8 terminal: kept as it is
// where it is valid UTF-8 already, else each byte taken as the CP437
// character it shows; every control (C0, DEL and the C1 range 0x80-0x9F)
// becomes a blank, so that no byte of it acts on the terminal.
std::string LogTextUtf8(std::string_view bytes);

// The CP437 byte that shows code point u: ASCII as itself, the PC's glyphs
// (line drawing, accents, symbols) as their byte; -1 when none does.
int Cp437FromUnicode(char32_t u);

// UTF-8 arriving byte by byte, turned into CP437 bytes.
struct Utf8Decoder {
    char32_t code = 0;
    uint8_t need = 0;  // continuation bytes still expected
};
// Returns the CP437 byte a completed character shows ('?' when none does or
// the sequence was malformed), or -1 while a character is still incomplete.
int Utf8ToCp437(Utf8Decoder& d, uint8_t b);

}  // namespace zt::platform
