// The local terminal emulator: the ANSI interpreter, the AVATAR interpreter
// with its forwarding to the caller, the area routines and the save and
// restore of a screen area.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/state.h"
#include "io/emulator.h"
#include "platform/crt.h"
#include "platform/textio.h"
#include "support/testsupport.h"

using namespace zt;
using platform::Crt;
using platform::Output;
using host::Session;
namespace ei = host::exitinfo;

namespace {

class EmulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetRuntime();
        line = &test::StartScriptedSession(true, true);
    }

    // Bytes through the ANSI interpreter only.
    static void ansi(const std::string& bytes) {
        for (char c : bytes) io::LocalAnsiWrite(static_cast<uint8_t>(c));
    }
    // Bytes through the AVATAR interpreter; what it passes on is drawn by the
    // ANSI interpreter, as the console does, and returned.
    static std::string avatar(const std::string& bytes) {
        std::string passed;
        for (char c : bytes) {
            uint8_t out[2];
            std::size_t n = io::AvatarFilter(static_cast<uint8_t>(c), out);
            for (std::size_t i = 0; i < n; ++i) {
                passed += static_cast<char>(out[i]);
                io::LocalAnsiWrite(out[i]);
            }
        }
        return passed;
    }
    // Every cell gets ch in attribute 0x07; row r (1-based) can be told apart
    // when ch is 0: it then holds 'a' + r - 1.
    static void paint(char ch = 0) {
        for (int r = 0; r < platform::kScreenRows; ++r)
            for (int c = 0; c < platform::kScreenCols; ++c) {
                platform::CellChar(c, r) = static_cast<uint8_t>(ch ? ch : 'a' + r);
                platform::CellAttr(c, r) = 0x07;
            }
    }
    static std::pair<int, int> cursor() { return {platform::WhereX(), platform::WhereY()}; }
    std::string sent() { return test::TakeSent(*line); }

    platform::ScriptLine* line = nullptr;
};

std::string row(int r) { return test::ScreenRow(r - 1); }

}  // namespace

TEST_F(EmulatorTest, AnsiCursorAndClearCommands) {
    const struct {
        int x, y;
        std::string seq;
        int toX, toY;
        bool cleared;
    } cases[] = {
        {5, 5, "\x1b[2J", 1, 1, true},
        {5, 5, "\x1b[J", 5, 5, false},
        {5, 5, "\x1b[1J", 5, 5, false},
        {3, 3, "\x1b[5;10H", 10, 5, false},
        {3, 3, "\x1b[H", 1, 1, false},
        {3, 3, "\x1b[;7f", 7, 1, false},
        {3, 3, "\x1b[30;90H", 3, 3, false},  // outside the window
        {5, 5, "\x1b[0A", 5, 5, false},
        {5, 5, "\x1b[A", 5, 4, false},
        {5, 1, "\x1b[A", 5, 1, false},
        {5, 5, "\x1b[5A", 5, 1, false},  // stops at the top edge
        {5, 5, "\x1b[3B", 5, 8, false},
        {5, 19, "\x1b[6B", 5, 25, false},
        {5, 19, "\x1b[7B", 5, 25, false},  // stops at the bottom edge
        {70, 5, "\x1b[10C", 80, 5, false},
        {70, 5, "\x1b[99C", 80, 5, false},  // stops at the right edge
        {5, 5, "\x1b[4D", 1, 5, false},
        {5, 5, "\x1b[5D", 1, 5, false},  // stops at the left edge
        // 128 and above are the numbers they say: they reach the edge.
        {1, 1, "\x1b[200B", 1, 25, false},
        {1, 1, "\x1b[128C", 80, 1, false},
        {80, 25, "\x1b[255D", 1, 25, false},
        {10, 10, "\x1b[s\x1b[H\x1b[u", 10, 10, false},
        {10, 10, "\x1b[u", 10, 10, false},  // nothing saved yet: (0, 0) is no position
        {10, 10, "\x1b[6n\x1b[0;1R\x1b[P\x1b@", 10, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seq.substr(1));
        io::Emulator = {};
        paint('#');
        platform::GotoXY(c.x, c.y);
        ansi(c.seq);
        EXPECT_EQ(cursor(), std::make_pair(c.toX, c.toY));
        EXPECT_EQ(platform::CellChar(40, 12), c.cleared ? ' ' : '#');
        EXPECT_FALSE(io::Emulator.ansi.escape);
    }
}

// With the status bar shown the window ends at row 23: relative moves stop
// at its edges, and the caller is sent the sequence exactly as written.
TEST_F(EmulatorTest, RelativeMovesStopAtTheWindowEdge) {
    platform::Window(1, 1, 80, 23);
    const struct {
        int x, y;
        const char* seq;
        int toX, toY;
    } cases[] = {
        {5, 20, "\x1b[30B", 5, 23},
        {75, 3, "\x1b[99C", 80, 3},
        {75, 3, "\x1b[99C\x1b[2D", 78, 3},  // drawn from the edge, as the caller's terminal does
        {5, 4, "\x1b[9A", 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seq + 1);
        platform::GotoXY(c.x, c.y);
        sent();
        platform::Write(Output, c.seq);
        EXPECT_EQ(cursor(), std::make_pair(c.toX, c.toY));
        EXPECT_EQ(sent(), c.seq);
    }
}

TEST_F(EmulatorTest, AnsiColours) {
    const struct {
        uint8_t attr, remote;
        std::string seq;
        uint8_t result;
    } cases[] = {
        {0x07, 0x07, "\x1b[1;31;44m", 0x1C},
        {0x1C, 0x1C, "\x1b[m", 0x07},
        {0x1C, 0x1C, "\x1b[0m", 0x07},
        {0x07, 0x07, "\x1b[0;5;32m", 0x82},
        {0x07, 0x07, "\x1b[1;5;34m", 0x89},  // a colour keeps intensity and blink
        {0x0F, 0x0F, "\x1b[2m", 0x07},
        {0x0F, 0x0F, "\x1b[22m", 0x07},
        {0x9F, 0x9F, "\x1b[4m", 0x11},  // a foreground below 16 also ends blink
        {0x0F, 0x0F, "\x1b[7m", 0x70},
        {0x1F, 0x1F, "\x1b[8m", 0x00},
        {0x1E, 0x1E, "\x1b[24m", 0x17},
        {0x8E, 0x8E, "\x1b[25m", 0x0E},
        {0x8E, 0x0C, "\x1b[25m", 0x0C},  // from the caller's attribute
        {0x70, 0x70, "\x1b[27m", 0x07},
        {0x07, 0x07, "\x1b[45m", 0x57},
        {0x07, 0x07, "\x1b[38;48;99m", 0x07},
        {0x07, 0x00, "\x1b[99m", 0x07},  // the caller still gets the local attribute
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seq.substr(1));
        Crt.textAttr = c.attr;
        Session.remoteAttr = c.remote;
        ansi(c.seq);
        EXPECT_EQ(Crt.textAttr, c.result);
        EXPECT_EQ(Session.remoteAttr, c.result);
    }
}

TEST_F(EmulatorTest, OverLongNumberAbandonsTheSequence) {
    platform::GotoXY(1, 1);
    ansi("\x1b[256mX");
    EXPECT_EQ(Crt.textAttr, 0x07);
    EXPECT_EQ(row(1).substr(0, 2), "mX");
    ansi("\x1b[255m");  // the largest number still goes
    EXPECT_EQ(platform::WhereX(), 3);
}

TEST_F(EmulatorTest, ParametersPastTheTableAreIgnored) {
    platform::GotoXY(12, 7);
    ansi("\x1b[s");
    std::string many = "\x1b[";
    for (int i = 0; i < 150; ++i) many += "1;";
    ansi(many + "31m");  // the 31 is parameter 151
    EXPECT_EQ(Crt.textAttr, 0x0F);
    EXPECT_EQ(io::Emulator.ansi.savedCol, 12);
    EXPECT_EQ(io::Emulator.ansi.savedRow, 7);

    // 300 separators must not wrap the count back into the table.
    ansi("\x1b[" + std::string(300, ';') + "5;31m");
    EXPECT_EQ(Crt.textAttr, 0x07);
}

TEST_F(EmulatorTest, AnsiLineCommands) {
    paint();
    platform::GotoXY(10, 3);
    ansi("\x1b[2L");
    EXPECT_EQ(row(3), std::string(80, ' '));
    EXPECT_EQ(row(4), std::string(80, ' '));
    EXPECT_EQ(row(5), std::string(80, 'c'));
    ansi("\x1b[M");
    EXPECT_EQ(row(4), std::string(80, 'c'));
    ansi("\x1b[0M");  // an explicit 0 deletes nothing
    EXPECT_EQ(row(4), std::string(80, 'c'));
    ansi("\x1b[99K");
    EXPECT_EQ(row(3), std::string(80, ' '));
    platform::GotoXY(5, 4);
    ansi("\x1b[K");
    EXPECT_EQ(row(4), "cccc" + std::string(76, ' '));
    EXPECT_EQ(cursor(), std::make_pair(5, 4));
}

TEST_F(EmulatorTest, ColourSplitAcrossWriteStatements) {
    platform::Write(Output, "\x1b");
    platform::Write(Output, "[");
    platform::Write(Output, "1;31mR");
    EXPECT_EQ(Crt.textAttr, 0x0C);
    EXPECT_EQ(platform::CellChar(0, 0), 'R');
    EXPECT_EQ(platform::CellAttr(0, 0), 0x0C);
    EXPECT_EQ(sent(), "\x1b[1;31mR");
}

TEST_F(EmulatorTest, AvatarCommandsForwardedOrPassedOn) {
    const struct {
        std::string in, passed, sent;
    } cases[] = {
        {"A", "A", ""},
        {std::string("\x16\x0F", 2), std::string("\x16\x0F", 2), ""},
        {std::string("\x16\x00", 2), std::string("\x16\x00", 2), ""},
        {"\x0C", "", "\x16\x01\x03\x0C"},
        {"\x16\x01\x8E", "", "\x16\x01\x8E"},
        {"\x16\x02", "", "\x16\x02"},
        {"\x19*\x05", "", "\x19*\x05"},
        {std::string("\x16\x08\x05\x0A", 4), "", std::string("\x16\x08\x05\x0A", 4)},
        {std::string("\x16\x0C\x9F\x02\x03", 5), "", std::string("\x16\x0C\x1F\x02\x03", 5)},
        {std::string("\x16\x0D\x1F#\x02\x03", 6), "", std::string("\x16\x0D\x1F#\x02\x03", 6)},
        {std::string("\x16\x0A\x01\x01\x01\x05\x50", 7), "", std::string("\x16\x0A\x01\x01\x01\x05\x50", 7)},
        {"\x16\x0E", "", "\x16\x0E"},
        // A pattern that can never fit the buffer is dropped as soon as its
        // length is known; what follows is text.
        {"\x16\x19\xFC" "ab", "ab", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.in));
        io::Emulator = {};
        EXPECT_EQ(avatar(c.in), c.passed);
        EXPECT_EQ(sent(), c.sent);
        EXPECT_TRUE(io::Emulator.avatarBuffer.empty());
    }
}

TEST_F(EmulatorTest, AvatarColourAndClear) {
    Crt.textAttr = 0x1F;
    avatar("\x16\x01\x8E");
    EXPECT_EQ(Crt.textAttr, 0x0E);
    EXPECT_EQ(Session.remoteAttr, 0x0E);
    avatar("\x16\x02");
    EXPECT_EQ(Crt.textAttr, 0x8E);
    EXPECT_EQ(Session.remoteAttr, 0x8E);

    paint('#');
    platform::GotoXY(9, 9);
    avatar("\x0C");
    EXPECT_EQ(Crt.textAttr, 0x03);
    EXPECT_EQ(Session.remoteAttr, 0x03);
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
    EXPECT_EQ(platform::CellChar(40, 20), ' ');
    EXPECT_EQ(platform::CellAttr(40, 20), 0x03);
}

TEST_F(EmulatorTest, AvatarCursorCommands) {
    const struct {
        int x, y;
        std::string cmd;
        int toX, toY;
    } cases[] = {
        {5, 5, "\x16\x03", 5, 4},  {5, 1, "\x16\x03", 5, 1},   {5, 5, "\x16\x04", 5, 6},
        {5, 25, "\x16\x04", 5, 25}, {5, 5, "\x16\x05", 4, 5},  {1, 5, "\x16\x05", 1, 5},
        {5, 5, "\x16\x06", 6, 5},  {80, 5, "\x16\x06", 80, 5}, {5, 5, "\x16\x08\x0C\x28", 40, 12},
        {5, 5, std::string("\x16\x08\x00\x28", 4), 5, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.cmd));
        platform::GotoXY(c.x, c.y);
        avatar(c.cmd);
        EXPECT_EQ(cursor(), std::make_pair(c.toX, c.toY));
    }
}

TEST_F(EmulatorTest, AvatarCommandSplitAcrossWrites) {
    platform::Write(Output, "\x16");
    platform::Write(Output, "\x08\x05");
    platform::Write(Output, "\x0A!");
    EXPECT_EQ(cursor(), std::make_pair(11, 5));
    EXPECT_EQ(platform::CellChar(9, 4), '!');
    EXPECT_EQ(sent(), "\x16\x08\x05\x0A!");
}

TEST_F(EmulatorTest, InsertModePushesTheRowRight) {
    paint('.');
    platform::GotoXY(1, 2);
    ansi("ABCDEF");
    platform::CellChar(79, 1) = 'Z';
    platform::GotoXY(3, 2);
    avatar("\x16\x09x\r");
    EXPECT_EQ(row(2).substr(0, 8), "ABxCDEF.");
    EXPECT_EQ(row(2).substr(76), "....");  // column 80's old content is lost
    EXPECT_TRUE(Session.avatarInsert);
    avatar("\x16\x03");
    EXPECT_FALSE(Session.avatarInsert);
}

TEST_F(EmulatorTest, WhichCommandsEndInsertMode) {
    const struct {
        std::string cmd;
        bool stillOn;
    } cases[] = {
        {"\x0C", false},
        {"\x16\x01\x07", false},
        {"\x16\x02", false},
        {"\x16\x04", false},
        {"\x16\x07", false},
        {"\x16\x08\x02\x02", false},
        {std::string("\x16\x0A\x01\x01\x01\x02\x02", 7), false},
        {std::string("\x16\x0C\x07\x00\x00", 5), false},
        {std::string("\x16\x0D\x07x\x00\x00", 6), false},
        {"\x16\x0E", false},
        {"\x16\x09", true},
        {"\x19x\x01", true},
        {std::string("\x16\x19\x01y\x00", 5), true},
        {"\x16\x0F", true},  // not a command
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.cmd));
        Session.avatarInsert = true;
        avatar(c.cmd);
        EXPECT_EQ(Session.avatarInsert, c.stillOn);
    }
}

TEST_F(EmulatorTest, RepeatCharDrawsWithoutInserting) {
    platform::GotoXY(1, 1);
    ansi("ABCDEFGHIJ");
    platform::GotoXY(3, 1);
    Session.avatarInsert = true;
    avatar("\x19*\x05");
    EXPECT_EQ(row(1).substr(0, 11), "AB*****HIJ ");
    EXPECT_EQ(platform::WhereX(), 8);
    EXPECT_TRUE(Session.avatarInsert);
    EXPECT_EQ(sent(), "\x19*\x05");
}

TEST_F(EmulatorTest, FillAndClearAreaStopAtTheEdges) {
    const struct {
        uint8_t page;
        int x, y;
        std::string cmd;
        uint8_t ch, attr;
        int left, top, right, bottom;  // 0 for nothing filled
    } cases[] = {
        {10, 1, 1, std::string("\x16\x0D\x9E#\x02\x51", 6), '#', 0x9E, 1, 1, 80, 2},
        {10, 77, 3, std::string("\x16\x0D\x1E#\x01\x02", 6), '#', 0x1E, 77, 3, 78, 3},
        {1, 1, 20, std::string("\x16\x0D\x1E#\x0A\x03", 6), '#', 0x1E, 1, 20, 3, 23},
        {10, 1, 20, std::string("\x16\x0D\x1E#\x0A\x03", 6), '#', 0x1E, 1, 20, 3, 25},
        {1, 5, 24, std::string("\x16\x0D\x1E#\x02\x03", 6), '#', 0x1E, 0, 0, 0, 0},
        {10, 5, 5, std::string("\x16\x0D\x1E#\x00\x03", 6), '#', 0x1E, 0, 0, 0, 0},
        {10, 5, 5, std::string("\x16\x0C\x9C\x02\x03", 5), ' ', 0x1C, 5, 5, 7, 6},
        {1, 70, 22, std::string("\x16\x0C\x4F\x09\x63", 5), ' ', 0x4F, 70, 22, 80, 23},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.cmd) + " page " + std::to_string(c.page));
        paint('.');
        Session.exitInfo.set(ei::statusPage, c.page);
        platform::GotoXY(c.x, c.y);
        avatar(c.cmd);
        EXPECT_EQ(cursor(), std::make_pair(c.x, c.y));
        EXPECT_EQ(Crt.textAttr, c.attr);
        EXPECT_EQ(Session.remoteAttr, c.attr);
        int wrong = 0;
        for (int r = 1; r <= 25; ++r)
            for (int col = 1; col <= 80; ++col) {
                bool in = col >= c.left && col <= c.right && r >= c.top && r <= c.bottom;
                uint8_t ch = platform::CellChar(col - 1, r - 1), attr = platform::CellAttr(col - 1, r - 1);
                if (in ? (ch != c.ch || attr != c.attr) : (ch != '.' || attr != 0x07)) ++wrong;
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(EmulatorTest, ScrollAreas) {
    const struct {
        uint8_t page;
        std::string cmd;
        std::string rows;  // the first letter of rows 1 to 25 afterwards, '_' for blank
        std::string row2;  // all of row 2 when it matters
    } cases[] = {
        {10, std::string("\x16\x0A\x01\x02\x01\x04\x50", 7), "acd_efghijklmnopqrstuvwxy", ""},
        {10, std::string("\x16\x0B\x01\x02\x01\x04\x50", 7), "a_bcefghijklmnopqrstuvwxy", ""},
        {10, std::string("\x16\x0A\x02\x02\x01\x04\x50", 7), "ad__efghijklmnopqrstuvwxy", ""},
        {10, std::string("\x16\x0A\x00\x02\x01\x04\x50", 7), "a___efghijklmnopqrstuvwxy", ""},
        // Zeros count as 1, rows past the usable ones as the last usable row.
        {1, std::string("\x16\x0B\x01\x00\x00\x63\x63", 7), "_abcdefghijklmnopqrstuvxy", ""},
        {10, std::string("\x16\x0A\x01\x02\x03\x03\x05", 7), "abcdefghijklmnopqrstuvwxy",
         "bb" + std::string(3, 'c') + std::string(75, 'b')},
        // An inverted area is refused and the window in force scrolls.
        {10, std::string("\x16\x0A\x01\x01\x05\x01\x03", 7), "bcdefghijklmnopqrstuvwxy_", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.cmd));
        paint();
        Session.exitInfo.set(ei::statusPage, c.page);
        platform::GotoXY(7, 9);
        avatar(c.cmd);
        std::string firsts;
        for (int r = 1; r <= 25; ++r) firsts += row(r)[0] == ' ' ? '_' : row(r)[0];
        EXPECT_EQ(firsts, c.rows);
        if (!c.row2.empty()) {
            EXPECT_EQ(row(2), c.row2);
        }
        EXPECT_EQ(cursor(), std::make_pair(7, 9));
        EXPECT_EQ(Crt.windMinX + Crt.windMinY, 0);
        EXPECT_EQ(Crt.windMaxX, 79);
        EXPECT_EQ(Crt.windMaxY, 24);
    }
}

TEST_F(EmulatorTest, DeleteCharPullsTheRowLeft) {
    paint('.');
    platform::GotoXY(1, 3);
    ansi("ABCDEF");
    platform::CellChar(79, 2) = 'Z';
    Session.remoteAttr = 0x1E;
    platform::GotoXY(2, 3);
    avatar("\x16\x0E");
    EXPECT_EQ(row(3).substr(0, 6), "ACDEF.");
    EXPECT_EQ(row(3).substr(77), ".Z ");
    EXPECT_EQ(platform::CellAttr(79, 2), 0x1E);
    EXPECT_EQ(cursor(), std::make_pair(2, 3));
}

TEST_F(EmulatorTest, PatternRepeatGoesThroughTheConsole) {
    platform::GotoXY(1, 1);
    platform::Write(Output, std::string("\x16\x19\x02" "ab\x03|", 7));
    EXPECT_EQ(sent(), "ababab|");
    EXPECT_EQ(row(1).substr(0, 8), "ababab| ");

    // The pattern is itself an AVATAR command, carried out once per repeat.
    platform::GotoXY(1, 2);
    platform::Write(Output, std::string("\x16\x19\x03\x19-\x02\x02", 7));
    EXPECT_EQ(sent(), "\x19-\x02\x19-\x02");
    EXPECT_EQ(row(2).substr(0, 5), "---- ");

    // The largest pattern that fits.
    platform::GotoXY(1, 3);
    std::string pattern(251, 'p');
    platform::Write(Output, "\x16\x19\xFB" + pattern + "\x01");
    EXPECT_EQ(sent(), pattern);
}

TEST_F(EmulatorTest, RepeatInsideARepeatedPatternIsDropped) {
    // The pattern is the start of a repeat command whose rest comes from the
    // next copy of the pattern: without a guard each copy would start
    // another repeat, without end.
    platform::GotoXY(1, 1);
    platform::Write(Output, std::string("\x16\x19\x05\x16\x19\x03\x16\x19\x19", 9));
    EXPECT_FALSE(io::Emulator.inPattern);
    io::Emulator.avatarBuffer.clear();  // whatever the last copy left unfinished
    sent();
    platform::Write(Output, "ok");
    EXPECT_EQ(sent(), "ok");
}

TEST_F(EmulatorTest, SaveAndRestoreTheWholeScreen) {
    paint();
    Session.exitInfo.set(ei::statusPage, 10);
    platform::GotoXY(33, 17);
    Crt.textAttr = 0x1E;
    Session.remoteAttr = 0x1E;
    uint8_t before[sizeof Crt.video];
    std::memcpy(before, platform::CrtVideo(), sizeof before);

    auto block = io::SaveScreenArea(1, 1, 80, 25);
    ASSERT_EQ(block->bytes.size(), 80u * 2 * 25 + 8);
    EXPECT_EQ(block->bytes[2], 33);
    EXPECT_EQ(block->bytes[3], 17);
    EXPECT_EQ(block->bytes[6], 0x1E);
    EXPECT_EQ(block->bytes[7], 10);

    platform::TextColor(4);
    platform::ClrScr();
    Session.remoteAttr = 0x04;
    io::RestoreScreenArea(std::move(block));
    EXPECT_EQ(std::memcmp(before, platform::CrtVideo(), sizeof before), 0);
    EXPECT_EQ(cursor(), std::make_pair(33, 17));
    EXPECT_EQ(Crt.textAttr, 0x1E);
    EXPECT_EQ(Session.remoteAttr, 0x1E);
    EXPECT_EQ(Session.exitInfo.get(ei::statusPage), 10);
    EXPECT_EQ(sent(), "");  // the caller's screen is not touched
}

TEST_F(EmulatorTest, RestoreOfAnAreaPutsBackOnlyItsCells) {
    paint();
    auto block = io::SaveScreenArea(78, 24, 5, 3);  // reaches past both edges
    paint('.');
    io::RestoreScreenArea(std::move(block));
    EXPECT_EQ(row(23), std::string(80, '.'));
    EXPECT_EQ(row(24), std::string(77, '.') + "xxx");
    EXPECT_EQ(row(25), std::string(77, '.') + "yyy");
}

namespace {

// What the ANSI interpreter leaves on the local screen.
struct Picture {
    std::string video, text;
    int x, y, attr, remote;
    bool escape;
    bool operator==(const Picture&) const = default;
};

// A piece of one byte written through LocalAnsiWrite, as the console writes
// a byte that is not plain between its runs.
constexpr std::size_t kAlone = SIZE_MAX;

// text from a fresh screen in the window given, the cursor at (x, y) of it:
// in pieces of the sizes cuts gives in turn (0: the rest at once), or byte
// by byte when cuts is empty; insert mode on from byte insertAt. The local
// attribute starts as local, the caller's as 0x1E. untold: no hook is told
// of the text drawn (as in a door), which the fast ways take apart.
Picture drawAnsi(const std::string& text, const int (&window)[4], int x, int y, std::size_t insertAt,
                 const std::vector<std::size_t>& cuts, uint8_t local = 0x1E, bool untold = false) {
    test::ResetRuntime();
    test::StartScriptedSession(true, true);
    if (untold) Crt.hooks.text = nullptr;
    for (int r = 0; r < platform::kScreenRows; ++r)
        for (int c = 0; c < platform::kScreenCols; ++c) platform::CellChar(c, r) = static_cast<uint8_t>('A' + (r + c) % 26);
    platform::Window(window[0], window[1], window[2], window[3]);
    platform::GotoXY(x, y);
    Crt.textAttr = local;
    Session.remoteAttr = 0x1E;
    test::Console.text.clear();
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    if (cuts.empty()) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            Session.avatarInsert = i >= insertAt;
            io::LocalAnsiWrite(p[i]);
        }
    } else {
        for (std::size_t at = 0, k = 0; at < text.size(); ++k) {
            std::size_t len = cuts[k % cuts.size()];
            Session.avatarInsert = at >= insertAt;
            if (len == kAlone) {
                io::LocalAnsiWrite(p[at++]);
                continue;
            }
            len = len == 0 ? text.size() - at : std::min(len, text.size() - at);
            if (at < insertAt) len = std::min(len, insertAt - at);
            io::LocalAnsiWriteBytes(p + at, len);
            at += len;
        }
    }
    Session.avatarInsert = false;
    return {std::string(reinterpret_cast<const char*>(platform::CrtVideo()), sizeof Crt.video), test::Console.text,
            Crt.curX, Crt.curY, Crt.textAttr, Session.remoteAttr, io::Emulator.ansi.escape};
}

}  // namespace

TEST(EmulatorPieces, TextInPiecesLeavesWhatByteByByteLeaves) {
    // Colour changes (met again and again, so both their first reading and
    // the remembered one are driven), short and long text between them, line
    // ends, wraps and scrolls, in windows of the full screen, of the status
    // bar's rows and narrower ones, cut into pieces of every size so that
    // sequences and text runs are split anywhere; sequences past the fast
    // ways' limits (many parameters, long ones, numbers over 255), malformed
    // and cut ones, glyphs below 0x20, and insert mode; single bytes through
    // LocalAnsiWrite between the pieces.
    const std::vector<std::string> base = {
        "\x1b[1;31m", "\x1b[0;44m", "\x1b[1;37;40m", "\x1b[m", "\x1b[0m", "\x1b[;5m", "\x1b[25m", "\x1b[31;25m",
        "\x1b[7;8;22;24;27m", "\x1b[4m", "\x1b[255m", "\x1b[256m", "\x1b[1;300m", "\x1b[99999999999m",
        "\x1b[1;2;3;4;5;6;7;8;9;31m", "\x1b[;;;;;;;;;;m", "\x1b[" + std::string(104, ';') + "32m",
        "\x1b[1;3\x1b[32m", "\x1b[1[5m", "\x1b" "5m", "\x1b[", "\x1b", "\x1b[3", ";", "m", "\x1b[1:2m", "\x1b[12",
        "\x1b[1;31H", "\x1b[0;44K", std::string("\x1b[1;31\0", 7), std::string("\x1b[0\0m", 5), "\x1b]1;31m",
        "\x1b[5;10H", "\x1b[H", "\x1b[3C", "\x1b[99C", "\x1b[2D", "\x1b[A", "\x1b[2B", "\x1b[K", "\x1b[2J",
        "\x1b[L", "\x1b[2M", "\x1b[s", "\x1b[u", "\x1b[0;1R",
        "ab", "cd", "x", "xyz", "abcd", "Hello", "0123456789abcdef", "0123456789abcdefg", std::string(37, 'w'), std::string(95, 'q'),
        "\r\n", "\r", "\n", "\b", "\a", "\x01\x1a\x7f", "\xff\xb0", "\t", "\x0c",
        // Line ends, finals and bytes inside that only look like the
        // remembered sequences' own, and text of 16 and 32 glyphs.
        "\x1b[K\r\n", "\x1b[0K", "\x1b[2K", "\x1b[?25h", "\x1b[=3m", "\x1b[3@", "\x1b[1\xb0m", "\x1b[1;3\rm",
        "\x1b[1;3\x1bm", "\x1b[;31m", "\x1b[31;m", std::string(32, 'z'),
        // Sequences of 9 to 12 bytes and past them; moves forward without a
        // number and by none; cursor puts to row or column 0, outside the
        // window, with "f".
        "\x1b[0;1;37;44m", "\x1b[1;5;33m", "\x1b[0;36;41m", "\x1b[0;1;5;37;44m", "\x1b[5;1;32;40;7m", "\x1b[C",
        "\x1b[0C", "\x1b[12C", "\x1b[;5H", "\x1b[7;H", "\x1b[30;90H", "\x1b[2;3f", "\x1b[24;80H",
    };
    // More colour changes than the remembered ones have slots for, so that
    // they meet in them and put each other out.
    std::vector<std::string> alphabet = base;
    for (int i = 0; i < 40; ++i)
        alphabet.push_back("\x1b[" + std::to_string(i % 2) + ";" + std::to_string(30 + i % 8) + ";" +
                           std::to_string(40 + i / 5) + "m");
    const int windows[][4] = {{1, 1, 80, 25}, {1, 1, 80, 23}, {10, 5, 50, 20}, {70, 2, 80, 4},
                              {3, 3, 3, 25},  {1, 20, 80, 23}, {1, 2, 80, 13}};
    const std::vector<std::vector<std::size_t>> cutsOf = {{0},  {1}, {7}, {16}, {5, 11, 2, 23, 128}, {3, 40, 1, 9},
                                                          {6, kAlone, 9, kAlone, kAlone, 2, 128, kAlone}};
    uint32_t seed = 2024;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 100; ++round) {
        std::string text;
        while (text.size() < 700) text += alphabet[next() % alphabet.size()];
        const auto& w = windows[round % std::size(windows)];
        int x = 1 + static_cast<int>(next() % (w[2] - w[0] + 1)), y = 1 + static_cast<int>(next() % (w[3] - w[1] + 1));
        // Insert mode from the start, from the middle (after whatever the
        // screen keeps of the sequence before it) or not at all.
        std::size_t insertAt = round % 10 == 9 ? 0 : round % 10 == 4 ? text.size() / 2 : SIZE_MAX;
        // Now and then the local attribute is not the caller's at the start.
        const uint8_t local = round % 3 == 1 ? 0x2F : 0x1E;
        for (bool untold : {false, true}) {
            Picture bytes = drawAnsi(text, w, x, y, insertAt, {}, local, untold);
            for (const auto& cuts : cutsOf) {
                Picture pieces = drawAnsi(text, w, x, y, insertAt, cuts, local, untold);
                ASSERT_TRUE(pieces == bytes) << "round " << round << ", cut " << cuts[0] << ", window " << w[0]
                                             << "," << w[1] << "-" << w[2] << "," << w[3] << ", untold " << untold;
            }
        }
    }
    // Far more sequences than the remembered ones have places for, each met
    // a few times, so that sets fill and put out the ones met longest ago.
    {
        std::vector<std::string> many;
        for (int i = 0; i < 3000; ++i) {
            many.push_back("\x1b[" + std::to_string(i % 9) + ";" + std::to_string(i / 9 % 37) + ";" +
                           std::to_string(30 + i % 8) + (i % 3 ? "m" : i % 2 ? "C" : "H"));
            many.push_back(i % 4 ? "ab" : "\r\n");
        }
        std::string text;
        for (int pass = 0; pass < 3; ++pass)
            for (std::size_t i = 0; i < many.size(); ++i) text += many[(i * 7 + pass * 13) % many.size()];
        for (bool untold : {false, true}) {
            const Picture bytes = drawAnsi(text, windows[0], 1, 1, SIZE_MAX, {}, 0x1E, untold);
            for (const auto& cuts : cutsOf)
                EXPECT_TRUE(drawAnsi(text, windows[0], 1, 1, SIZE_MAX, cuts, 0x1E, untold) == bytes) << cuts[0];
        }
    }
    // Colour changes met before, then insert mode, then an ESC going on
    // with the parameters of the last of them.
    const std::string before = "\x1b[1;31mab\x1b[0;44mcd\x1b[1;31mab\x1b[0;44mcd";
    const std::string text = before + "\x1b" "5mxy\x1b;2mzz";
    EXPECT_TRUE(drawAnsi(text, windows[0], 1, 1, before.size(), {0}) ==
                drawAnsi(text, windows[0], 1, 1, before.size(), {}));
    // Blink off takes the caller's foreground, first of all where that is
    // not the local one.
    const std::string blinkOff = "\x1b[25mab\x1b[1;31mcd\x1b[25mef\x1b[0;44mgh\r\n";
    EXPECT_TRUE(drawAnsi(blinkOff, windows[0], 1, 1, SIZE_MAX, {0}, 0x2F) ==
                drawAnsi(blinkOff, windows[0], 1, 1, SIZE_MAX, {}, 0x2F));
}
