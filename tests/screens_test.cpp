// The sysop's screen and the caller's are one picture: door output written
// through the door console for an ANSI caller, the local screen compared cell
// by cell with what an independent terminal emulator draws from the bytes the
// caller received. The samples keep to what both kinds of terminal do alike:
// no control-range glyphs (a terminal acts on those bytes or ignores them),
// reverse video only from the plain colours (the door's emulator sets them
// back to grey on black), no cursor moves past an edge (terminals clamp),
// and no line end right after the 80th column (terminals defer that wrap).
#include <gtest/gtest.h>

#include <string>

#include "host/state.h"
#include "io/screen.h"
#include "platform/cp437.h"
#include "platform/crt.h"
#include "platform/textio.h"
#include "support/testsupport.h"
#include "support/vtscreen.h"

using namespace zt;
using platform::Output;
using platform::Write;
using platform::WriteLn;

namespace {

class ScreensTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetRuntime();
        line = &test::StartScriptedSession(true, false);
    }
    // The caller's picture so far, and the check that the local one is the same.
    void expectSamePicture() {
        test::VtScreen caller(25, 80);
        caller.feed(platform::Cp437ToUtf8Text(line->fromDoor));
        test::ExpectScreenMatches(caller, 25, 80);
        EXPECT_EQ(caller.cursor().col + 1, platform::WhereX());
        EXPECT_EQ(caller.cursor().row + 1, platform::WhereY());
    }
    platform::ScriptLine* line = nullptr;
};

}  // namespace

TEST_F(ScreensTest, ColoursMovesAndClears) {
    io::DoorClrScr();
    io::DoorTextColor(14);
    io::DoorTextBackground(1);
    Write(Output, "Yellow on blue");
    io::DoorGotoXY(10, 5);
    io::DoorTextColor(0x8C);  // blinking bright red
    Write(Output, "blink");
    io::DoorTextColor(7);
    io::DoorTextBackground(0);
    io::DoorGotoXY(1, 7);
    Write(Output, "\xC9\xCD\xCD\xCD\xBB \xB0\xB1\xB2\xDB \xE1\xF8\xAB");  // CP437 glyphs
    io::DoorGotoXY(30, 7);
    io::DoorClrEol();
    io::DoorGotoXY(40, 3);
    io::DoorHighVideo();
    Write(Output, "high");
    io::DoorLowVideo();
    io::DoorRepeatChar('=', 30);
    io::DoorGotoXY(5, 20);
    Write(Output, "moved");
    io::DoorGotoXY(5, 12);
    Write(Output, "up again");
    io::DoorGotoXY(2, 12);
    Write(Output, "<");
    expectSamePicture();
}

TEST_F(ScreensTest, AnsiTextWrittenByTheDoor) {
    io::DoorClrScr();
    Write(Output, "\x1b[5;20HAt five twenty\x1b[1;31;44mred on blue\x1b[0m plain");
    Write(Output, "\x1b[2A\x1b[3Dup\x1b[10;1H\x1b[33mbrown\x1b[1myellow\x1b[22mbrown\x1b[5mblink\x1b[25mnot");
    Write(Output, "\x1b[0m\x1b[12;40H\x1b[7minverse\x1b[27m\x1b[K\x1b[12;10Hxx\x1b[K");
    Write(Output, "\x1b[15;5H\x1b[30;47mblack on grey\x1b[0m\x1b[H\x1b[1B\x1b[4Cdown");
    // A sequence split across writes.
    Write(Output, "\x1b");
    Write(Output, "[1;3");
    Write(Output, "2mgreen");
    expectSamePicture();
}

TEST_F(ScreensTest, LongLinesAndScrolling) {
    io::DoorClrScr();
    io::DoorTextColor(11);
    Write(Output, std::string(200, 'w'));
    WriteLn(Output);
    for (int i = 0; i < 40; ++i) {
        io::DoorTextColor(static_cast<uint8_t>(1 + i % 15));
        WriteLn(Output, "line ", i, " of a screen that scrolls ", std::string(static_cast<std::size_t>(i), '.'));
    }
    Write(Output, "\x1b[25;70Hbottom row!!");  // wraps on the last row and scrolls once more
    expectSamePicture();
}

TEST_F(ScreensTest, DoorTextCodesAndMacros) {
    // Door text as a display file carries it: backquote colours and cursor
    // codes, control codes, a macro, a name holding a code that must show.
    host::Session.exitInfo.set(host::exitinfo::userName, PString("Ann `F12: Lee"));
    io::DoorClrScr();
    Write(Output, "`F14:`B1:Yellow on blue`F7:`B0: then `X30:`Y5:at 30,5 `F12:red");
    Write(Output, "`Y8:`X1:Hello, \x06" "A!");
    Write(Output, "`Y10:`X5:`F11:a `F0:`B7:reversed`F7:`B0: word\r\n\x06" "A\r\n`C:centred");
    expectSamePicture();
    EXPECT_NE(test::ScreenRow(7).find("Hello, Ann `F12: Lee!"), std::string::npos) << test::ScreenRow(7);
}
