// The gauge screen's background picture, VOQ-ZT in its four variants, shown
// through the door console to a caller of the matching emulation: every
// variant draws the same 80 x 24 picture without scrolling, leaves the cells
// the gauges, their values and the marquee are drawn into free, and the
// coloured variants agree cell by cell on the colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "control/console.h"
#include "io/screen.h"
#include "platform/cp437.h"
#include "platform/crt.h"
#include "platform/textio.h"
#include "support/testsupport.h"
#include "support/vtscreen.h"

using namespace zt;

namespace {

std::string ArtDir() {
    std::string here = __FILE__;
    return here.substr(0, here.size() - std::string("tests/art_test.cpp").size()) + "door/art/";
}

std::vector<uint8_t> ArtFile(const std::string& ext) {
    auto bytes = test::ReadBytes(ArtDir() + "VOQ-ZT." + ext);
    EXPECT_FALSE(bytes.empty()) << "VOQ-ZT." << ext << " missing or empty";
    return bytes;
}

struct Variant {
    const char* ext;
    bool ansi;
    bool avatar;
};
constexpr Variant kVariants[] = {
    {"ANS", true, false},
    {"AVT", true, true},
    {"ASC", false, false},
    {"DKT", true, false},
};

struct Picture {
    std::array<std::string, platform::kScreenRows> rows;
    std::array<std::array<uint8_t, platform::kScreenCols>, platform::kScreenRows> attrs;
    uint8_t attrAfter = 0;  // the console's colour once the file is through
    std::string cleared;    // what the caller received for the clear screen
    std::string sent;       // what the caller received for the file
};

// True when backquote codes written through the console act instead of
// showing as text.
bool BackquoteCodesExpanded() {
    platform::Write(platform::Output, "`F7:");
    return platform::CellChar(0, 0) != '`';
}

// Clears the screen, then writes the file through the door console in the
// pieces a display file is sent in.
Picture Show(platform::ScriptLine& line, const std::vector<uint8_t>& bytes) {
    io::DoorClrScr();
    std::string cleared = test::TakeSent(line);
    for (std::size_t at = 0; at < bytes.size(); at += 128) {
        std::size_t n = std::min<std::size_t>(128, bytes.size() - at);
        platform::TextPutBytes(platform::Output, bytes.data() + at, n);
        platform::TextEndStatement(platform::Output);
    }
    Picture p;
    for (int r = 0; r < platform::kScreenRows; ++r) {
        p.rows[r] = test::ScreenRow(r);
        for (int c = 0; c < platform::kScreenCols; ++c) p.attrs[r][c] = platform::CellAttr(c, r);
    }
    p.attrAfter = platform::Crt.textAttr;
    p.cleared = cleared;
    p.sent = test::TakeSent(line);
    return p;
}

// The plain variant's lines, each padded to the 80 columns it fills; 25 rows.
std::array<std::string, platform::kScreenRows> PlainRows() {
    auto bytes = ArtFile("ASC");
    std::array<std::string, platform::kScreenRows> rows;
    rows.fill(std::string(80, ' '));
    std::string text(bytes.begin(), bytes.end());
    std::size_t row = 0, at = 0;
    while (row < rows.size()) {
        std::size_t end = text.find("\r\n", at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        rows[row].replace(0, line.size(), line);
        ++row;
        if (end == std::string::npos) break;
        at = end + 2;
    }
    EXPECT_EQ(row, 24u) << "the picture is 24 lines high";
    return rows;
}

class ArtTest : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        test::ResetRuntime();
        line = &test::StartScriptedSession(GetParam().ansi, GetParam().avatar);
        noExpander = std::string(GetParam().ext) == "DKT" && !BackquoteCodesExpanded();
    }
    Picture show() { return Show(*line, ArtFile(GetParam().ext)); }
    platform::ScriptLine* line = nullptr;
    bool noExpander = false;  // the door-code variant cannot be shown yet
};

constexpr const char* kNoExpander = "the console does not expand backquote codes yet";

std::string At(const std::string& row, int col, int n) { return row.substr(col - 1, n); }

TEST_P(ArtTest, LabelsSitLeftOfTheGaugesAndTheirCellsStayFree) {
    if (noExpander) GTEST_SKIP() << kNoExpander;
    Picture p = show();
    const struct {
        int row;
        const char* label;
    } gauges[] = {{7, "Connect speed"}, {9, "ANSI"}, {11, "AVATAR"}, {13, "Too slow?"}};
    for (const auto& g : gauges) {
        const std::string& row = p.rows[g.row - 1];
        EXPECT_NE(At(row, 1, 27).find(g.label), std::string::npos) << "row " << g.row << ": " << row;
        // The values go to columns 57-63; nothing of the picture is near them.
        EXPECT_EQ(At(row, 54, 11), std::string(11, ' ')) << "row " << g.row;
        for (int c = 54; c <= 64; ++c) EXPECT_EQ(p.attrs[g.row - 1][c - 1] & 0x70, 0) << g.row << "," << c;
    }
    // The marquee window, brackets included.
    EXPECT_EQ(At(p.rows[18], 20, 41), std::string(41, ' '));
    for (int c = 20; c <= 60; ++c) EXPECT_EQ(p.attrs[18][c - 1] & 0x70, 0) << "column " << c;
    // Gauges and marquee change only the foreground: the file leaves no background.
    EXPECT_EQ(p.attrAfter & 0x70, 0);
}

TEST_P(ArtTest, DrawsThePlainPictureWithoutScrolling) {
    if (noExpander) GTEST_SKIP() << kNoExpander;
    Picture p = show();
    auto want = PlainRows();
    // The frame's top corners and the title's first block row stay on top.
    EXPECT_EQ(static_cast<uint8_t>(p.rows[0][0]), 0xC9);
    EXPECT_EQ(static_cast<uint8_t>(p.rows[0][78]), 0xBB);
    EXPECT_NE(p.rows[1].find("\xDB\xDB\xDB\xDB"), std::string::npos);
    for (int r = 0; r < platform::kScreenRows; ++r)
        EXPECT_EQ(platform::Cp437ToUtf8Text(p.rows[r]), platform::Cp437ToUtf8Text(want[r])) << "row " << r + 1;
    EXPECT_EQ(p.rows[24], std::string(80, ' '));
}

TEST_P(ArtTest, ColoursMatchTheAnsiVariant) {
    if (noExpander) GTEST_SKIP() << kNoExpander;
    Picture p = show();
    if (std::string(GetParam().ext) == "ASC") {
        // One colour all over: the one the clear screen left.
        for (int r = 0; r < platform::kScreenRows; ++r)
            for (int c = 0; c < platform::kScreenCols; ++c) ASSERT_EQ(p.attrs[r][c], p.attrs[0][0]) << r + 1 << "," << c + 1;
        return;
    }
    test::ResetRuntime();
    auto& ansiLine = test::StartScriptedSession(true, false);
    Picture ref = Show(ansiLine, ArtFile("ANS"));
    int differing = 0;
    for (int r = 0; r < platform::kScreenRows; ++r)
        for (int c = 0; c < platform::kScreenCols; ++c) {
            bool blank = p.rows[r][c] == ' ';
            uint8_t mask = blank ? 0x70 : 0xFF;  // a blank shows only its background
            if ((p.attrs[r][c] & mask) != (ref.attrs[r][c] & mask) && ++differing <= 5)
                ADD_FAILURE() << "row " << r + 1 << " column " << c + 1 << ": " << int(p.attrs[r][c]) << " vs "
                              << int(ref.attrs[r][c]);
        }
    EXPECT_EQ(differing, 0);
}

TEST_P(ArtTest, HoldsOnlyTheCodesOfItsEmulation) {
    const Variant& v = GetParam();
    std::string ext = v.ext;
    auto bytes = ArtFile(v.ext);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        uint8_t b = bytes[i];
        if (ext == "AVT" && (b == 0x16 || b == 0x19)) {
            // Only colour changes and character repeats, three bytes each.
            ASSERT_LT(i + 2, bytes.size());
            if (b == 0x16) {
                ASSERT_EQ(bytes[i + 1], 0x01) << "offset " << i;
            }
            i += 2;
            continue;
        }
        bool allowed = b >= 32 || b == '\r' || b == '\n' || (ext == "ANS" && b == 0x1B);
        ASSERT_TRUE(allowed) << "byte " << int(b) << " at offset " << i;
        if (ext != "DKT") {
            ASSERT_NE(b, '`') << "a backquote would start a door code, offset " << i;
        }
    }
    // Nothing in the file is a door code or AVATAR command of its own:
    // the caller receives the bytes as they are.
    if (ext != "DKT") {
        EXPECT_EQ(show().sent, std::string(bytes.begin(), bytes.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, ArtTest, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.ext); });

// The ANSI caller's own terminal builds the same picture as the local screen.
TEST(ArtCaller, AnsiTerminalShowsTheLocalPicture) {
    test::ResetRuntime();
    auto& line = test::StartScriptedSession(true, false);
    Picture p = Show(line, ArtFile("ANS"));
    test::VtScreen caller(25, 80);
    caller.feed(platform::Cp437ToUtf8Text(p.cleared + p.sent));
    test::ExpectScreenMatches(caller, 25, 80);
}

}  // namespace
