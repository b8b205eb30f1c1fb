// The text utilities: numbers to text and back, padding, trimming, CP437
// upper case, hexadecimal, and the clock's date and time as text.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "host/strutil.h"
#include "platform/clock.h"
#include "support/testsupport.h"

using namespace zt;
using namespace zt::host;

namespace {

class StrUtilTest : public ::testing::Test {
protected:
    void SetUp() override { test::ResetRuntime(); }
};

// Byte strings may hold NUL and CP437 bytes, so build them with explicit lengths.
PString P(const std::string& s) { return PString(std::string_view(s)); }
std::string S(const PString& s) { return s.str(); }

// Every blank character in turn, n bytes long.
std::string AllBlanks(std::size_t n) {
    // Indexed by i % 4, so 254 bytes end in a tab and 255 in a space. Appending single characters
    // keeps the NULs.
    const char blanks[] = {'\0', '\t', ' ', '\xFF'};
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += blanks[i % 4];
    return s;
}

}  // namespace

TEST_F(StrUtilTest, NumStrGivesDigitsOnly) {
    struct Case {
        int32_t n;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-5, "0"},
        {std::numeric_limits<int32_t>::min(), "0"},
        {7, "7"},
        {10, "10"},
        {1000, "1000"},
        {std::numeric_limits<int32_t>::max(), "2147483647"},
    };
    for (const auto& c : cases) EXPECT_EQ(S(NumStr(c.n)), c.text) << c.n;
}

TEST_F(StrUtilTest, CharStrRepeats) {
    EXPECT_EQ(S(CharStr('*', 0)), "");
    EXPECT_EQ(S(CharStr('-', 3)), "---");
    EXPECT_EQ(S(CharStr(0xC4, 255)), std::string(255, '\xC4'));
    EXPECT_EQ(S(CharStr(0, 2)), std::string(2, '\0'));
}

// The width is a minimum: "7" to width 3 gains two fill characters, while "123" to width 2 comes
// back whole. The 254-character rows gain exactly one.
TEST_F(StrUtilTest, PaddingFillsToWidthAndNeverCuts) {
    std::string long254(254, 'a');
    struct Case {
        const char* what;
        PString result;
        std::string expected;
    } cases[] = {
        {"left 7 to 2 with 0", PadLeftWith("7", 2, '0'), "07"},
        {"left 123 to 2", PadLeftWith("123", 2, '0'), "123"},
        {"left equal width", PadLeftWith("ab", 2, '.'), "ab"},
        {"left empty", PadLeftWith("", 3, 'x'), "xxx"},
        {"left width 0", PadLeftWith("ab", 0, 'x'), "ab"},
        {"left space", PadLeft("7", 3), "  7"},
        {"left to 255", PadLeft(P(long254), 255), " " + long254},
        {"right with dot", PadRightWith("7", 3, '.'), "7.."},
        {"right longer", PadRightWith("abcd", 2, '.'), "abcd"},
        {"right equal width", PadRight("ab", 2), "ab"},
        {"right empty", PadRight("", 2), "  "},
        {"right to 255", PadRight(P(long254), 255), long254 + " "},
        {"right NUL fill", PadRightWith("a", 3, 0), std::string("a\0\0", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(S(c.result), c.expected) << c.what;
}

// A row lists year, month, day, a field left at 0, hour, minute, second and hundredths. Each part
// prints as two digits, and the year keeps only its last two: 2000 gives "00" and 2109 gives "09".
TEST_F(StrUtilTest, DateAndTimeFromTheClock) {
    struct Case {
        platform::DateTime when;
        const char* date;
        const char* hhmm;
        const char* all;
    } cases[] = {
        {{1997, 3, 5, 0, 9, 5, 3, 7}, "03-05-97", "09:05", "09:05:03.07"},
        {{2000, 1, 1, 0, 0, 0, 0, 0}, "01-01-00", "00:00", "00:00:00.00"},
        {{1999, 12, 31, 0, 23, 59, 59, 99}, "12-31-99", "23:59", "23:59:59.99"},
        {{2026, 7, 4, 0, 15, 45, 2, 0}, "07-04-26", "15:45", "15:45:02.00"},
        {{2109, 10, 10, 0, 12, 10, 10, 10}, "10-10-09", "12:10", "12:10:10.10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.all);
        platform::SimulateClock(c.when);
        EXPECT_EQ(S(DateStr()), c.date);
        EXPECT_EQ(S(TimeStr(false, false)), c.hhmm);
        EXPECT_EQ(S(TimeStr(true, true)), c.all);
    }
    // The first flag adds the seconds and the second the hundredths, independently: hundredths
    // alone follow the minutes directly, as in "09:05.07".
    platform::SimulateClock({1997, 3, 5, 0, 9, 5, 3, 7});
    EXPECT_EQ(S(TimeStr(true, false)), "09:05:03");
    EXPECT_EQ(S(TimeStr(false, true)), "09:05.07");
}

// 600 ms are 60 hundredths: 59.50 seconds plus 0.60 pass midnight by 0.10, and the carry has to
// reach the day, month and year as well as the time.
TEST_F(StrUtilTest, DateAndTimeFollowTheClockOverMidnight) {
    platform::SimulateClock({1999, 12, 31, 0, 23, 59, 59, 50});
    platform::AdvanceSimulatedMs(600);
    EXPECT_EQ(S(DateStr()), "01-01-00");
    EXPECT_EQ(S(TimeStr(true, true)), "00:00:00.10");
}

// An empty string gives 0, the same as one that ends in NUL, so the result alone does not tell
// them apart.
TEST_F(StrUtilTest, LastChar) {
    EXPECT_EQ(LastChar(""), 0);
    EXPECT_EQ(LastChar("a"), 'a');
    EXPECT_EQ(LastChar(P("ab\xFF")), 0xFF);
    EXPECT_EQ(LastChar(P(std::string("x\0", 2))), 0);
}

TEST_F(StrUtilTest, IsBlankOnlyForTheFourBlanks) {
    for (int c = 0; c < 256; ++c) {
        bool blank = c == 0 || c == 9 || c == 32 || c == 255;
        EXPECT_EQ(IsBlank(static_cast<uint8_t>(c)), blank) << c;
    }
}

// Blanks go from the ends only: "  a b  " keeps the one between a and b. Some literals are split
// after \xFF because a hex escape takes in all hex digits that follow, and the a would become part
// of it.
TEST_F(StrUtilTest, TrimRemovesExactlyTheBlanks) {
    struct Case {
        std::string in, left, right, both;
    } cases[] = {
        {"", "", "", ""},
        {"a", "a", "a", "a"},
        {"  a b  ", "a b  ", "  a b", "a b"},
        {std::string("\0\t \xFF" "a\xFF \t\0", 9), std::string("a\xFF \t\0", 5), std::string("\0\t \xFF" "a", 5), "a"},
        // Other control characters and CP437 0xA0 are not blanks.
        {"\x01 a \x01", "\x01 a \x01", "\x01 a \x01", "\x01 a \x01"},
        {"\r\n", "\r\n", "\r\n", "\r\n"},
        {" \xA0 ", "\xA0 ", " \xA0", "\xA0"},
        {AllBlanks(4), "", "", ""},
        {AllBlanks(255), "", "", ""},
        {AllBlanks(254) + "x", "x", AllBlanks(254) + "x", "x"},
        {"x" + AllBlanks(254), "x" + AllBlanks(254), "x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        // Checks that the PString took every byte, NULs included; a shortened input could let the
        // trims pass for the wrong reason.
        ASSERT_EQ(P(c.in).size(), c.in.size());
        EXPECT_EQ(S(TrimLeft(P(c.in))), c.left);
        EXPECT_EQ(S(TrimRight(P(c.in))), c.right);
        EXPECT_EQ(S(Trim(P(c.in))), c.both);
    }
}

// The rows expect blanks trimmed from both ends, then a backslash added unless the rest ends in a
// colon or backslash or is empty. " \tC:\RA \xFF" becomes "C:\RA\", and a name of blanks stays
// empty instead of turning into "\", the root directory.
TEST_F(StrUtilTest, DirWithSlash) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"C:", "C:"},
        {"C:\\DOORS", "C:\\DOORS\\"},
        {"C:\\DOORS\\", "C:\\DOORS\\"},
        {"\\", "\\"},
        {"DOORS", "DOORS\\"},
        {"", ""},
        {"     ", ""},
        {AllBlanks(255), ""},
        {" \tC:\\RA \xFF", "C:\\RA\\"},
        {"  C:  ", "C:"},
    };
    for (const auto& c : cases) EXPECT_EQ(S(DirWithSlash(P(c.in))), c.out) << testing::PrintToString(c.in);
}

TEST_F(StrUtilTest, UpCaseFollowsTheCp437Table) {
    // The table starts with each byte mapped to itself, then takes a to z and eight pairs above
    // 0x7F, such as 0x81 to 0x9A. A byte in neither group must therefore come back unchanged.
    uint8_t expected[256];
    for (int c = 0; c < 256; ++c) expected[c] = static_cast<uint8_t>(c);
    for (int c = 'a'; c <= 'z'; ++c) expected[c] = static_cast<uint8_t>(c - 'a' + 'A');
    const uint8_t pairs[][2] = {{0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
                                {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}};
    for (const auto& p : pairs) expected[p[0]] = p[1];
    std::string all, allUpper;
    for (int c = 0; c < 256; ++c) {
        EXPECT_EQ(UpCaseChar(static_cast<uint8_t>(c)), expected[c]) << "byte " << c;
        // Bytes 0 to 254 already make 255 characters, the longest string used here, so byte 255 is
        // checked by UpCaseChar alone.
        if (c < 255) {
            all += static_cast<char>(c);
            allUpper += static_cast<char>(expected[c]);
        }
    }
    EXPECT_EQ(UpCaseChar(0xE1), 0xE1);
    EXPECT_EQ(S(UpCaseStr(P(all))), allUpper);
    EXPECT_EQ(S(UpCaseStr("c:\\ra\\log*n.txt")), "C:\\RA\\LOG*N.TXT");
    EXPECT_EQ(S(UpCaseStr("")), "");
}

// The accepted form is blanks, an optional sign, an optional $ for hexadecimal, digits, blanks.
// The sign goes before the $, so "-$10" is -16 but "$-7" is an error. The range is judged with the
// sign applied: "$80000000" gives 0, while "-$80000000" is the lowest int32_t. A result of 0 can
// mean an error or a real zero.
TEST_F(StrUtilTest, StrNum) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    struct Case {
        std::string in;
        int32_t value;
    } cases[] = {
        {"42", 42},
        {" \t 42\t  ", 42},
        {std::string("\xFF" "42\0", 4), 42},
        {"-7", -7},
        {"+7", 7},
        {"0", 0},
        {"-0", 0},
        {"00042", 42},
        {"$1F", 31},
        {"$1f", 31},
        {"$aBc", 0xABC},
        {"-$10", -16},
        {"+$10", 16},
        {"2147483647", kMax},
        {"-2147483648", kMin},
        {"$7FFFFFFF", kMax},
        {"-$80000000", kMin},
        // Errors give 0.
        {"2147483648", 0},
        {"-2147483649", 0},
        {"$80000000", 0},
        {"$FFFFFFFF", 0},
        {"99999999999999999999999", 0},
        {"$123456789ABCDEF0123", 0},
        {"4x", 0},
        {"x4", 0},
        {"4 2", 0},
        {"1e3", 0},
        {"0x1F", 0},
        {"$1G", 0},
        {"1F", 0},
        {"--7", 0},
        {"+-7", 0},
        {"$-7", 0},
        {"7-", 0},
        {"", 0},
        {"  \t ", 0},
        {"-", 0},
        {"+", 0},
        {"$", 0},
        {"-$", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(StrNum(P(c.in)), c.value) << testing::PrintToString(c.in);
}

TEST_F(StrUtilTest, HexByte) {
    struct Case {
        uint8_t b;
        const char* text;
    } cases[] = {{0, "00"}, {10, "0A"}, {0x10, "10"}, {0x7F, "7F"}, {0xAB, "AB"}, {0xFF, "FF"}};
    for (const auto& c : cases) EXPECT_EQ(S(HexByte(c.b)), c.text) << int(c.b);
}

// Unlike StrNum, this skips characters that are not hex digits and keeps the low byte of the rest.
// "a b-c" reads as ABC hex, leaving 0xBC, and "100" leaves 0.
TEST_F(StrUtilTest, HexValue) {
    struct Case {
        std::string in;
        uint8_t value;
    } cases[] = {
        {"1f", 31},
        {"1F", 31},
        {"1FF", 255},
        {"100", 0},
        {"ABCDE", 0xDE},
        {"g7", 7},
        {"$1F", 31},
        {"a b-c", 0xBC},
        {"zz", 0},
        {"", 0},
        {"\x84\x8E" "0A", 10},
    };
    for (const auto& c : cases) EXPECT_EQ(HexValue(P(c.in)), c.value) << testing::PrintToString(c.in);
}
