// Text routines the door builds its paths, status lines, log lines and
// prompts with: numbers to text and back, padding, trimming, CP437 upper
// case, hexadecimal, and today's date and time as text.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/pstring.h"

namespace zt::host {

PString NumStr(int32_t n);  // digits only; 0 or below gives "0"
PString CharStr(uint8_t ch, uint8_t count);
PString PadLeftWith(const PString& s, uint8_t width, uint8_t fill);
PString PadLeft(const PString& s, uint8_t width);
PString PadRightWith(const PString& s, uint8_t width, uint8_t fill);
PString PadRight(const PString& s, uint8_t width);
PStr<8> DateStr();                                      // MM-DD-YY
PStr<15> TimeStr(bool withSeconds, bool withHundredths);  // HH:MM[:SS[.hh]]
uint8_t LastChar(const PString& s);
bool IsBlank(uint8_t c);  // NUL, tab, space and 255
PString TrimLeft(const PString& s);
PString TrimRight(const PString& s);
PString Trim(const PString& s);
PString DirWithSlash(const PString& s);
uint8_t UpCaseChar(uint8_t c);
PString UpCaseStr(const PString& s);
int32_t StrNum(std::string_view s);  // 0 for anything that is not a number
inline int32_t StrNum(const PString& s) { return StrNum(s.view()); }
PStr<2> HexByte(uint8_t b);
uint8_t HexValue(const PString& s);
// Eight characters, one per bit from the lowest: "X" set, "-" clear.
PStr<8> flagSetText(uint8_t flags);

}  // namespace zt::host
