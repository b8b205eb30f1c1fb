// Saved screens, boxes and windows against the cell model: after every
// operation the caller's screen, drawn by an independent terminal from the
// bytes the caller received (libvterm for ANSI and UTF-8 callers, the tests'
// own AVATAR terminal for AVATAR callers), is the sysop's screen, and what is
// restored is exactly what was saved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/state.h"
#include "io/screen.h"
#include "platform/crt.h"
#include "support/callerscreen.h"
#include "support/testsupport.h"
#include "zintrak/door.h"

using namespace zt;
using zintrak::BoxStyle;
using zintrak::Frame;
using zintrak::MakeAttribute;

namespace {

using Caller = test::Terminal;

class WindowTest : public ::testing::TestWithParam<Caller> {
protected:
    void SetUp() override {
        test::ResetRuntime();
        line = &test::StartScriptedSession(GetParam() != Caller::Avatar, GetParam() == Caller::Avatar);
        line->utf8 = GetParam() == Caller::Utf8;
        io::DoorClrScr();
    }
    // Both screens show the same picture, the cursor at the same place, on
    // the door's rows.
    void expectSame(const char* step) {
        SCOPED_TRACE(step);
        test::ExpectCallerSeesLocal(line->fromDoor, GetParam());
    }
    // Rows of text in many colours with CP437 glyphs, all over the door's
    // screen but its last column.
    void drawArt() {
        const std::string glyphs = "\xB0\xB1\xB2\xDB\xC4\xCD\xBA\xFE\xF9 abcXYZ 0123 ";
        for (int r = 1; r <= io::DoorRows(); ++r) {
            io::DoorGotoXY(1, static_cast<uint8_t>(r));
            std::string row;
            for (int c = 0; c < io::ScreenColumns() - 1; ++c) {
                if (c % 13 == 0) {
                    zintrak::Write(row);
                    row.clear();
                    io::DoorTextColor(static_cast<uint8_t>(1 + (r + c) % 15));
                    io::DoorTextBackground(static_cast<uint8_t>((r + c / 13) % 8));
                }
                row += glyphs[static_cast<std::size_t>(r * 7 + c) % glyphs.size()];
            }
            zintrak::Write(row);
        }
        io::DoorTextColor(7);
        io::DoorTextBackground(0);
        io::DoorGotoXY(5, 3);
    }
    // What the caller was sent from byte `from` on.
    std::string sentSince(std::size_t from) const { return line->fromDoor.substr(from); }
    platform::ScriptLine* line = nullptr;
};

const std::string kLongText =
    "Windows wrap their words at the right edge and scroll at the bottom. "
    "Averyveryverylongwordthatcannotfitononelineatallbreaksattheedge and goes on.\r\n"
    "A second paragraph\nstarts on its own line,\tafter a tab, and the text keeps "
    "coming until the window has scrolled several times over, line after line.";

}  // namespace

TEST_P(WindowTest, WindowsOpenOverArtWrapScrollAndCloseRestoringIt) {
    drawArt();
    expectSame("art");
    const std::vector<uint8_t> art = test::LocalCells();
    zintrak::SavedScreen saved = zintrak::SaveScreen();

    BoxStyle outer;
    outer.frame = Frame::Double;
    outer.title = "Messages";
    outer.shadow = true;
    zintrak::Window w1 = zintrak::OpenWindow(10, 5, 40, 9, outer);
    expectSame("first window");
    EXPECT_EQ(platform::WhereX(), 11);
    EXPECT_EQ(platform::WhereY(), 6);
    zintrak::WriteInWindow(w1, kLongText);
    expectSame("text in the first window");
    zintrak::WriteInWindow(w1, " More.");
    expectSame("more text");
    const int column = w1.cursorColumn;
    zintrak::WriteInWindow(w1, "xy\b \b");  // typed, one rubbed out
    EXPECT_EQ(w1.cursorColumn, column + 1);
    EXPECT_EQ(platform::CellChar(w1.textLeft + column - 1, w1.textTop + w1.cursorLine - 2), ' ');
    expectSame("rubbed out");
    const std::vector<uint8_t> withFirst = test::LocalCells();

    BoxStyle inner;
    inner.frame = Frame::Single;
    inner.textAttribute = MakeAttribute(0, 7);
    zintrak::Window w2 = zintrak::OpenWindow(35, 9, 30, 8, inner);
    zintrak::WriteInWindow(w2, "Over the first window and its shadow.");
    expectSame("second window");

    zintrak::CloseWindow(w2);
    expectSame("second closed");
    EXPECT_EQ(test::LocalCells(), withFirst);
    zintrak::CloseWindow(w1);
    expectSame("first closed");
    EXPECT_EQ(test::LocalCells(), art);
    EXPECT_EQ(platform::WhereX(), 5);
    EXPECT_EQ(platform::WhereY(), 3);

    zintrak::ClearScreen();
    zintrak::WriteLn("`F12:Something else entirely");
    zintrak::RestoreScreen(saved);
    expectSame("restored over a cleared screen");
    EXPECT_EQ(test::LocalCells(), art);
}

// A box reaching the screen's last cell: a terminal that wraps at once
// would scroll on writing it.
TEST_P(WindowTest, BoxesAtTheScreensEdgesAndItsLastCell) {
    drawArt();
    zintrak::SavedScreen saved = zintrak::SaveScreen();
    const Frame frames[] = {Frame::Block, Frame::None, Frame::Single};
    for (Frame f : frames) {
        BoxStyle style;
        style.frame = f;
        style.title = "A title far too long for the box";
        zintrak::DrawBox(io::ScreenColumns() - 20, io::DoorRows() - 5, 21, 6, style);
        expectSame("box in the corner");
        zintrak::DrawBox(1, 1, io::ScreenColumns(), 3, style);
        expectSame("box across the top");
    }
    zintrak::RestoreScreen(saved);
    expectSame("restored");
    // The last cell itself, not blank: written and pushed into place.
    zintrak::Window w = zintrak::OpenWindow(io::ScreenColumns() - 3, io::DoorRows() - 2, 4, 3);
    zintrak::CloseWindow(w);
    expectSame("restored under a corner window");
    EXPECT_EQ(platform::CellChar(io::ScreenColumns() - 1, io::DoorRows() - 1), ' ');  // the art leaves it blank
    platform::CellChar(io::ScreenColumns() - 1, io::DoorRows() - 1) = 'Z';  // as if the caller had it
    platform::CellAttr(io::ScreenColumns() - 1, io::DoorRows() - 1) = 0x1E;
    saved = zintrak::SaveScreen();
    zintrak::ClearScreen();
    zintrak::RestoreScreen(saved);
    expectSame("the last cell restored, nothing scrolled");
    EXPECT_EQ(platform::CellChar(io::ScreenColumns() - 1, io::DoorRows() - 1), 'Z');
}

// A window as wide as the screen scrolls by a command: AVATAR's scroll of an
// area, ANSI's line delete and insert; only the new lines are sent.
TEST_P(WindowTest, AFullWidthWindowScrollsByACommand) {
    drawArt();
    BoxStyle plain;
    plain.frame = Frame::None;
    plain.textAttribute = MakeAttribute(11, 0);
    zintrak::Window w = zintrak::OpenWindow(0, 4, io::ScreenColumns() + 2, 12, plain);
    ASSERT_EQ(w.textLeft, 1);
    ASSERT_EQ(w.textWidth, io::ScreenColumns());
    for (int i = 1; i <= 10; ++i) zintrak::WriteInWindow(w, "line " + std::to_string(i) + "\n");
    std::size_t from = line->fromDoor.size();
    zintrak::WriteInWindow(w, "one more line that scrolls the window\n");
    std::string sent = sentSince(from);
    expectSame("scrolled");
    if (GetParam() == Caller::Avatar) {
        EXPECT_NE(sent.find("\x16\x0a\x01"), std::string::npos);
    } else {
        EXPECT_NE(sent.find("\x1b[M"), std::string::npos);
        EXPECT_NE(sent.find("\x1b[L"), std::string::npos);
    }
    EXPECT_LT(sent.size(), 80u) << sent.size();
    zintrak::CloseWindow(w);
    expectSame("closed");
}

// Only what differs is sent: over an unchanged screen a restore puts the
// cursor back and nothing else; over one changed cell, that cell.
TEST_P(WindowTest, RestoringSendsOnlyWhatDiffers) {
    drawArt();
    zintrak::SavedScreen saved = zintrak::SaveScreen();
    std::size_t from = line->fromDoor.size();
    zintrak::RestoreScreen(saved);
    EXPECT_LE(sentSince(from).size(), 6u);
    io::DoorGotoXY(40, 12);
    zintrak::Write("#");
    from = line->fromDoor.size();
    zintrak::RestoreScreen(saved);
    std::string sent = sentSince(from);
    EXPECT_LE(sent.size(), 6u + 16u + 1u + 6u) << sent.size();  // a move, a colour, the cell, the move back
    EXPECT_EQ(sent.find('#'), std::string::npos);
    expectSame("one cell back");
}

// While the status bar is shown the door has 23 lines: painting stops there
// and the bar is left as it is.
TEST_P(WindowTest, TheStatusBarsLinesAreLeftAlone) {
    zintrak::ShowStatusPage(1);
    ASSERT_EQ(io::DoorRows(), io::ScreenRows() - 2);
    drawArt();
    std::string bar1 = test::ScreenRow(io::ScreenRows() - 2), bar2 = test::ScreenRow(io::ScreenRows() - 1);
    BoxStyle style;
    style.shadow = true;
    zintrak::Window w = zintrak::OpenWindow(20, io::DoorRows() - 3, 30, 8, style);
    zintrak::WriteInWindow(w, kLongText);
    expectSame("window cut at the door's last line");
    EXPECT_EQ(test::ScreenRow(io::ScreenRows() - 2), bar1);
    EXPECT_EQ(test::ScreenRow(io::ScreenRows() - 1), bar2);
    zintrak::CloseWindow(w);
    expectSame("closed");
}

INSTANTIATE_TEST_SUITE_P(Callers, WindowTest, ::testing::Values(Caller::Ansi, Caller::Utf8, Caller::Avatar),
                         [](const auto& info) {
                             return std::string(info.param == Caller::Ansi   ? "Ansi"
                                                : info.param == Caller::Utf8 ? "Utf8"
                                                                             : "Avatar");
                         });

// The frames' glyphs, the title between the corners, the shadow's dimming.
TEST(Boxes, FramesTitlesAndShadow) {
    test::ResetRuntime();
    test::StartScriptedSession();
    io::DoorClrScr();
    struct Case {
        Frame frame;
        uint8_t corner, top, side;
    };
    const Case cases[] = {{Frame::Single, 0xDA, 0xC4, 0xB3},
                          {Frame::Double, 0xC9, 0xCD, 0xBA},
                          {Frame::Block, 0xDB, 0xDB, 0xDB},
                          {Frame::None, ' ', ' ', ' '}};
    for (const auto& c : cases) {
        BoxStyle style;
        style.frame = c.frame;
        style.title = "Hi";
        style.shadow = true;
        zintrak::DrawBox(3, 2, 10, 4, style);
        EXPECT_EQ(platform::CellChar(2, 1), c.corner);
        EXPECT_EQ(platform::CellChar(3, 1), c.top);
        EXPECT_EQ(platform::CellChar(2, 2), c.side);
        EXPECT_EQ(test::ScreenRow(1).substr(5, 4), " Hi ");
        EXPECT_EQ(platform::CellAttr(6, 1), style.titleAttribute);
        EXPECT_EQ(platform::CellAttr(4, 2), style.textAttribute);
        EXPECT_EQ(platform::CellAttr(12, 2), 0x08);  // shadow right of the box
        EXPECT_EQ(platform::CellAttr(5, 5), 0x08);   // and below it
        EXPECT_EQ(platform::CellAttr(3, 5), 3);      // but not under its first two columns
    }
}

// A plain terminal is sent none of the boxes, only the text written into
// windows, as lines.
TEST(Boxes, APlainTerminalGetsTheWindowsTextAsLines) {
    test::ResetRuntime();
    platform::ScriptLine& line = test::StartScriptedSession(false, false);
    zintrak::SavedScreen saved = zintrak::SaveScreen();
    test::TakeSent(line);
    zintrak::Window w = zintrak::OpenWindow(1, 1, 12, 5);
    zintrak::WriteInWindow(w, "one two three four");
    EXPECT_EQ(test::ScreenRow(1).substr(1, 10), "one two   ");  // the sysop's screen has the window
    zintrak::CloseWindow(w);
    zintrak::RestoreScreen(saved);
    EXPECT_EQ(test::TakeSent(line), "one two \r\nthree four");
}
