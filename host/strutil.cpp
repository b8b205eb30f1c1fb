#include "host/strutil.h"

#include <array>

#include "platform/clock.h"

namespace zt::host {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

constexpr std::array<uint8_t, 256> makeUpperTable() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
    for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<uint8_t>(c - 32);
    // CP437 letters outside ASCII that have an upper-case form.
    constexpr uint8_t pairs[][2] = {{0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
                                    {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}};
    for (const auto& p : pairs) t[p[0]] = p[1];
    return t;
}
constexpr auto kUpper = makeUpperTable();

PStr<2> twoDigits(unsigned v) {
    PStr<2> s;
    s.push_back(static_cast<uint8_t>('0' + v / 10 % 10));
    s.push_back(static_cast<uint8_t>('0' + v % 10));
    return s;
}

int hexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = kUpper[c];
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

PString NumStr(int32_t n) {
    if (n <= 0) return PString("0");
    char buf[12];
    int len = 0;
    while (n) {
        buf[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    PString s;
    while (len) s.push_back(static_cast<uint8_t>(buf[--len]));
    return s;
}

PString CharStr(uint8_t ch, uint8_t count) { return PString::ofChar(ch, count); }

PString PadLeftWith(const PString& s, uint8_t width, uint8_t fill) {
    if (s.size() >= width) return s;
    return PString::ofChar(fill, width - s.size()) + s;
}

PString PadLeft(const PString& s, uint8_t width) { return PadLeftWith(s, width, ' '); }

PString PadRightWith(const PString& s, uint8_t width, uint8_t fill) {
    PString r = s;
    if (r.size() < width) r.resize(width, fill);
    return r;
}

PString PadRight(const PString& s, uint8_t width) { return PadRightWith(s, width, ' '); }

PStr<8> DateStr() {
    platform::DateTime d = platform::Now();
    PStr<8> s = twoDigits(d.month);
    s += "-";
    s += twoDigits(d.day);
    s += "-";
    s += twoDigits(d.year % 100);
    return s;
}

PStr<15> TimeStr(bool withSeconds, bool withHundredths) {
    platform::DateTime d = platform::Now();
    PStr<15> s = twoDigits(d.hour);
    s += ":";
    s += twoDigits(d.minute);
    if (withSeconds) {
        s += ":";
        s += twoDigits(d.second);
    }
    if (withHundredths) {
        s += ".";
        s += twoDigits(d.hundredths);
    }
    return s;
}

uint8_t LastChar(const PString& s) { return s.back(); }

bool IsBlank(uint8_t c) { return c == 0 || c == 9 || c == 32 || c == 255; }

PString TrimLeft(const PString& s) {
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    return s.substr(i);
}

PString TrimRight(const PString& s) {
    std::size_t n = s.size();
    while (n && IsBlank(s[n - 1])) --n;
    return s.substr(0, n);
}

PString Trim(const PString& s) { return TrimLeft(TrimRight(s)); }

PString DirWithSlash(const PString& s) {
    PString r = Trim(s);
    if (!r.empty() && r.back() != ':' && r.back() != '\\') r.push_back('\\');
    return r;
}

uint8_t UpCaseChar(uint8_t c) { return kUpper[c]; }

PString UpCaseStr(const PString& s) {
    PString r = s;
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = kUpper[r[i]];
    return r;
}

int32_t StrNum(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    // The common case, a few digits alone (a colour, a column), at once.
    if (std::size_t n = text.size(); n >= 1 && n <= 3) {
        int32_t v = 0;
        std::size_t k = 0;
        for (unsigned d; k < n && (d = static_cast<unsigned>(s[k] - '0')) < 10; ++k) v = v * 10 + static_cast<int32_t>(d);
        if (k == n) return v;
    }
    // The number between the blanks at either end, read in place.
    std::size_t i = 0, end = text.size();
    while (end && IsBlank(s[end - 1])) --end;
    while (i < end && IsBlank(s[i])) ++i;
    bool neg = false;
    if (i < end && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    bool hex = i < end && s[i] == '$';
    if (hex) ++i;
    if (i >= end) return 0;
    int64_t v = 0;
    const int64_t limit = neg ? 2147483648LL : 2147483647LL;
    for (; i < end; ++i) {
        int d = hex ? hexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0) return 0;
        v = v * (hex ? 16 : 10) + d;
        if (v > limit) return 0;
    }
    return static_cast<int32_t>(neg ? -v : v);
}

PStr<2> HexByte(uint8_t b) {
    PStr<2> s;
    s.push_back(static_cast<uint8_t>(kHexDigits[b >> 4]));
    s.push_back(static_cast<uint8_t>(kHexDigits[b & 15]));
    return s;
}

uint8_t HexValue(const PString& s) {
    uint8_t v = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        int d = hexDigit(s[i]);
        if (d >= 0) v = static_cast<uint8_t>(v * 16 + d);
    }
    return v;
}

PStr<8> flagSetText(uint8_t flags) {
    PStr<8> t;
    for (int bit = 0; bit < 8; ++bit) t.push_back((flags >> bit) & 1 ? 'X' : '-');
    return t;
}

}  // namespace zt::host
