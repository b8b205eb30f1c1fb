// The PC character set: each CP437 byte as the Unicode character it shows,
// for the places where a byte reaches a person's UTF-8 terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zt::platform {

char32_t Cp437ToUnicode(uint8_t b);
// Appends b's glyph in UTF-8; the control bytes a terminal acts on (bell,
// backspace, line feed, carriage return) pass through as themselves.
void AppendCp437AsUtf8(std::string& out, uint8_t b);
std::string Cp437ToUtf8(const uint8_t* p, std::size_t n);

}  // namespace zt::platform
