// The message editor by scripted keys on the simulated clock: what the keys
// make of the message on ANSI and AVATAR callers (both screens the same
// picture after every key, the door's screen given back), the bytes a typed
// character, an edited line and a scroll cost, quoting, the line limit, the
// door's lines while the status bar is up, an idle editor's wake-ups, and
// the numbered lines of a plain terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/state.h"
#include "io/screen.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/fossil.h"
#include "support/callerscreen.h"
#include "support/testsupport.h"
#include "zintrak/door.h"

using namespace zt;
using Lines = std::vector<std::string>;

namespace {

// Steps of the caller's keys alone.
std::vector<test::KeyStep> callerSteps(const std::vector<std::string>& keys) {
    std::vector<test::KeyStep> steps;
    for (const auto& k : keys) steps.push_back({{}, k, 0});
    return steps;
}

class EditorTest : public ::testing::TestWithParam<bool> {  // true: AVATAR
protected:
    void SetUp() override {
        test::ResetRuntime();
        line = &test::StartScriptedSession(!GetParam(), GetParam());
        io::DoorClrScr();
        zintrak::Write("`F14:`B1:The door's own screen`F7:`B0:\r\n`F10:under the editor");
    }
    void expectSame() {
        test::ExpectCallerSeesLocal(line->fromDoor, GetParam() ? test::Terminal::Avatar : test::Terminal::Ansi);
    }
    platform::ScriptLine* line = nullptr;
};

}  // namespace

// Keys in, the message out; the screen as it was afterwards.
TEST_P(EditorTest, KeysMakeTheMessage) {
    struct Case {
        const char* keys;
        Lines start;
        int width, maxLines;
        bool saved;
        Lines lines;
    };
    const Case cases[] = {
        {"Hello world\rsecond line\x1a", {}, 0, 100, true, {"Hello world", "second line"}},
        {"the quick brown fox jumps over the lazy dog\x1a", {}, 20, 100, true,
         {"the quick brown fox", "jumps over the lazy", "dog"}},
        // Text put in front flows on into the next line.
        {"one two three\x1b[A\x1b[Hzero \x1a", {}, 10, 100, true, {"zero one", "two three"}},
        {"abc\rdef\x1b[H\b\x1a", {}, 0, 100, true, {"abcdef"}},             // BACKSPACE joins
        {"abc\rdef\x1b[A\x1b[K\x7f\x1a", {}, 0, 100, true, {"abcdef"}},      // Del at the end joins
        {"one\rtwo\rthree\x1b[A\x19\x1a", {}, 0, 100, true, {"one", "three"}},  // ^Y
        {"abcdef\x1b[H\x16XY\x1a", {}, 0, 100, true, {"XYcdef"}},            // Ins: overwrite
        {"abc\x13\x13X\x05Y\x1a", {"first", ""}, 0, 100, true, {"fiYrst", "aXbc"}},  // ^S left, ^E up
        {"one two three\x01X\x1a", {}, 0, 100, true, {"one two Xthree"}},   // ^A a word left
        {"!\x1a", {"first", "second"}, 0, 100, true, {"first", "second!"}},
        {"\x1b[1~>\x1b[4~<\x1a", {"xterm keys"}, 0, 100, true, {">xterm keys<"}},  // ESC [ 1 ~, ESC [ 4 ~
        {"a\tb\x1a", {}, 0, 100, true, {"a       b"}},
        // The line limit: ENTER and a wrap past it are refused.
        {"a\rb\rc\x1a", {}, 0, 2, true, {"a", "bc"}},
        {"aaaa bbbb cccc\x1a", {}, 10, 1, true, {"aaaa bbbb"}},
        // The menu: abort (asked first), continue, save.
        {"typed\x1b" "ay", {"kept"}, 0, 100, false, {"kept"}},
        {"typed\x1b" "an\x1b" "c!\x1b" "s", {}, 0, 100, true, {"typed!"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const std::vector<uint8_t> before = test::LocalCells();
        const int x = platform::WhereX(), y = platform::WhereY();
        line->toDoor = c.keys;
        zintrak::MessageEditor ed;
        ed.lines = c.start;
        ed.width = c.width;
        ed.maxLines = c.maxLines;
        ed.title = "To: All";
        EXPECT_EQ(zintrak::EditMessage(ed), c.saved);
        EXPECT_EQ(ed.lines, c.lines);
        EXPECT_EQ(test::LocalCells(), before);
        EXPECT_EQ(platform::WhereX(), x);
        EXPECT_EQ(platform::WhereY(), y);
        expectSame();
    }
}

// The sysop's keyboard types into the editor as well: its control keys
// come as the bytes themselves (^S, ^G, ^V), the cursor keys as scan codes.
TEST_P(EditorTest, TheSysopsKeysEditToo) {
    test::Console.keys = {'h', 'e', 'y', 0x13, 'X', 0, 0x47, 0x07, 0x16, 'Z', 0, 0x4F, '!', 0x1a};
    zintrak::MessageEditor ed;
    EXPECT_TRUE(zintrak::EditMessage(ed));
    EXPECT_EQ(ed.lines, Lines{"ZXy!"});
    expectSame();
}

// What each key costs: a character typed at the end is that one byte (a
// space too, not a cursor move); a character put in front sends the line's
// changed cells; a line more at the bottom or the top scrolls the text by
// the terminal's command. Both screens show the same after every key.
TEST_P(EditorTest, OnlyWhatChangedIsSent) {
    zintrak::MessageEditor ed;
    for (int i = 1; i <= 40; ++i) ed.lines.push_back("line " + std::to_string(i) + " of the message");
    test::KeySteps steps;
    const int text = io::DoorRows() - 2;
    steps.steps = callerSteps({"x ", "\x1b[H", "y", std::string(static_cast<std::size_t>(text - 1), '\x05'), "\x05",
                               "\x18", std::string(static_cast<std::size_t>(text - 2), '\x18'), "\x18", "\x1a"});
    const std::string down = GetParam() ? "\x16\x0b\x01" : "\x1b[L";
    const std::string up = GetParam() ? "\x16\x0a\x01" : "\x1b[M";
    steps.check = [&](std::size_t step, const std::string& sent) {
        SCOPED_TRACE(step);
        expectSame();
        switch (step) {
            case 1: EXPECT_EQ(sent, "x "); break;  // typed at the end of the last line
            case 3:  // in front of "line 40 of the message"
                EXPECT_LE(sent.size(), 24u + 8u) << sent;
                EXPECT_EQ(test::ScreenRow(text).substr(0, 24), "yline 40 of the messagex");
                break;
            case 5:  // one line above the top: scrolled down
                EXPECT_NE(sent.find(down), std::string::npos) << sent;
                EXPECT_LT(sent.size(), 60u) << sent;
                break;
            case 8:  // one line below the bottom: scrolled up
                EXPECT_NE(sent.find(up), std::string::npos) << sent;
                EXPECT_LT(sent.size(), 60u) << sent;
                break;
            default: break;
        }
    };
    steps.attach(*line);
    EXPECT_TRUE(zintrak::EditMessage(ed));
    line->onRead = nullptr;
    ASSERT_EQ(ed.lines.size(), 40u);
    EXPECT_EQ(ed.lines[39], "yline 40 of the messagex");
}

// ^Q opens the quote window: ENTER quotes the chosen line above the
// cursor's and goes on to the next; a line too long for the prefix is
// wrapped first; quoted lines show in the quote colour.
TEST_P(EditorTest, QuotingLinesOfTheMessageRepliedTo) {
    zintrak::MessageEditor ed;
    ed.width = 30;
    ed.quote = {"Hello there,", "this original line is far longer than the width", "Bye"};
    test::KeySteps steps;
    steps.steps = callerSteps({"My reply\r", "\x11", "\x1b[B", "\r", "\r", "\x1b", "\x1b[A", "\x1a"});
    steps.check = [&](std::size_t step, const std::string&) {
        SCOPED_TRACE(step);
        expectSame();
        if (step == 6) {  // the window closed, the quoted lines above the cursor
            EXPECT_EQ(test::ScreenRow(2).substr(0, 30), " > this original line is far  ");
            EXPECT_EQ(platform::CellAttr(1, 2), ed.quoteAttribute);
            EXPECT_EQ(platform::CellAttr(1, 1), ed.textAttribute);
        }
    };
    steps.attach(*line);
    EXPECT_TRUE(zintrak::EditMessage(ed));
    line->onRead = nullptr;
    EXPECT_EQ(ed.lines, (Lines{"My reply", " > this original line is far", " > longer than the width"}));
}

// With the status bar up the editor keeps to the door's 23 lines.
TEST_P(EditorTest, TheStatusBarsLinesAreLeftAlone) {
    zintrak::ShowStatusPage(1);
    const std::string bar1 = test::ScreenRow(io::ScreenRows() - 2), bar2 = test::ScreenRow(io::ScreenRows() - 1);
    zintrak::MessageEditor ed;
    for (int i = 0; i < 30; ++i) ed.lines.push_back("filler " + std::to_string(i));
    test::KeySteps steps;
    steps.steps = callerSteps({"\x1b[A", "\x12", "\x03\x03", "\x1a"});
    steps.check = [&](std::size_t, const std::string&) {
        expectSame();
        EXPECT_EQ(test::ScreenRow(io::ScreenRows() - 2), bar1);
        EXPECT_EQ(test::ScreenRow(io::ScreenRows() - 1), bar2);
        EXPECT_LE(platform::WhereY(), io::DoorRows());
    };
    steps.attach(*line);
    EXPECT_TRUE(zintrak::EditMessage(ed));
    line->onRead = nullptr;
    EXPECT_EQ(ed.lines.size(), 30u);
}

// Waiting for a key, the editor sleeps: at most one wake-up a tick.
TEST_P(EditorTest, AnIdleEditorWakesAtMostOnceATick) {
    test::ExpectIdleWakesAtMostOnceATick(*line, "\x1a", [] {
        zintrak::MessageEditor ed;
        EXPECT_TRUE(zintrak::EditMessage(ed));
    });
}

INSTANTIATE_TEST_SUITE_P(Callers, EditorTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Avatar" : "Ansi"); });

// A plain terminal: numbered lines, words wrapped, dot commands.
TEST(PlainEditor, NumberedLinesAndDotCommands) {
    struct Case {
        const char* keys;
        int maxLines;
        bool saved;
        Lines lines;
        const char* shows;  // somewhere in what the caller was sent
    };
    const Case cases[] = {
        {"one\rtwo\r.S\r", 100, true, {"one", "two"}, "  2: two\r\n"},
        {"the quick brown fox jumps\r.s\r", 100, true, {"the quick brown fox", "jumps"},
         "fox \b \b\r\n  2: jumps"},
        {"a\rb\rc\r.D 2\r.L\r.S\r", 100, true, {"a", "c"}, "  1: a\r\n  2: c\r\n"},
        {"a\rb\rc\rd\r.D 2-3\r.S\r", 100, true, {"a", "d"}, "Lines 2 to 3 taken out."},
        {"a\rb\r.E 1\rz\r.S\r", 100, true, {"z", "b"}, "It was: a"},
        {"a\rb\r.I 1\rz\r.I\rc\r.S\r", 100, true, {"z", "a", "b", "c"}, "  1: z"},
        {"x\r.Q\r2-3\r.S\r", 100, true, {"x", " > orig two", " > orig three"}, "  2:  > orig two"},
        {"...\r.Sx\r.S\r", 100, true, {"...", ".Sx"}, "  3: "},  // not commands: text
        {"a\rb\rc\r.S\r", 2, true, {"a", "b"}, "The message has its 2 lines"},
        {".D 5\r.H\r.S\r", 100, true, {}, "There are no lines yet."},
        {"gone\r.A\ry", 100, false, {"kept"}, "Throw the message away? (Y/N) "},
        {"not yet\r.A\rn.S\r", 100, true, {"not yet"}, "Throw the message away?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        test::ResetRuntime();
        platform::ScriptLine& line = test::StartScriptedSession(false, false);
        zintrak::MessageEditor ed;
        ed.lines = c.saved ? Lines{} : Lines{"kept"};
        ed.width = 20;
        ed.maxLines = c.maxLines;
        ed.quote = {"orig one", "orig two", "orig three"};
        line.toDoor = c.keys;
        EXPECT_EQ(zintrak::EditMessage(ed), c.saved);
        EXPECT_EQ(ed.lines, c.saved ? c.lines : Lines{"kept"});
        std::string sent = test::TakeSent(line);
        EXPECT_NE(sent.find(c.shows), std::string::npos) << sent;
        EXPECT_EQ(sent.find('\x1b'), std::string::npos);
    }
}
