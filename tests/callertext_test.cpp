// Caller text shown as data (no code, no control byte acting on either
// screen), raw bytes as given, formatted output whose arguments are caller
// text, and what the kit tells a door about the caller's terminal.
#include <gtest/gtest.h>

#include <string>

#include "host/records.h"
#include "host/state.h"
#include "io/screen.h"
#include "kit/terminfo.h"
#include "platform/crt.h"
#include "support/testsupport.h"
#include "support/vtscreen.h"
#include "text/kitoptions.h"
#include "zintrak/door.h"

using namespace zt;
using namespace std::string_literals;
using host::Session;

namespace {

class CallerText : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetRuntime();
        test::CaptureConsole();
        line = &test::StartScriptedSession();
    }
    std::string sent() { return test::TakeSent(*line); }
    void expectSamePicture() { test::ExpectCallerSeesLocalScreen(all); }
    std::string take() {
        std::string s = sent();
        all += s;
        return s;
    }
    platform::ScriptLine* line = nullptr;
    std::string all;
};

std::string row(int r, std::size_t n) { return test::ScreenRow(r).substr(0, n); }

}  // namespace

// Backquote codes, ^K/^F macros, ANSI and AVATAR commands in a caller's text
// show as the characters they hold or not at all; line ends only start the
// next line.
TEST_F(CallerText, NothingInItActsOnEitherScreen) {
    const struct {
        std::string text;
        std::string shown;  // the caller's bytes, and the local row
    } cases[] = {
        {"`S:`D65,300:`F12:", "`S:`D65,300:`F12:"},
        {"\x0bN\x06" "A macros", "NA macros"},
        {"\x1b[2J\x1b[1;31mred", "[2J[1;31mred"},
        {"\x16\x01\x1f\x19X\x50\x0c" "avatar", "XPavatar"},
        {"bell\x07 del\x7f nul\x00!"s, "bell del nul!"},
        {"tab\there", "tab here"},
        {"\xb0\xb1\xdb\xfe high", "\xb0\xb1\xdb\xfe high"},
    };
    int r = 0;
    for (const auto& c : cases) {
        io::DoorGotoXY(1, static_cast<uint8_t>(r + 1));
        take();
        zintrak::WriteCallerText(c.text);
        EXPECT_EQ(take(), c.shown) << c.text;
        EXPECT_EQ(row(r, c.shown.size() + 1), c.shown + " ") << c.text;
        EXPECT_EQ(platform::Crt.textAttr, 7) << c.text;
        ++r;
    }
    // Each of CR LF, a lone CR and a lone LF is one line end.
    io::DoorGotoXY(1, 10);
    take();
    zintrak::WriteCallerTextLn("one\r\ntwo\rthree\nfour");
    EXPECT_EQ(take(), "one\r\ntwo\r\nthree\r\nfour\r\n");
    EXPECT_EQ(row(11, 6), "three ");
    expectSamePicture();
}

// Long text goes in pieces with the keyboards polled between them: a CR LF
// cut by a piece's end is still one line end, and a stop key typed meanwhile
// stops the rest.
TEST_F(CallerText, LongTextInPiecesAndStopKeys) {
    std::string text = std::string(127, 'x') + "\r\n" + std::string(200, 'y');
    zintrak::WriteCallerText(text);
    EXPECT_EQ(sent(), text);
    EXPECT_EQ(platform::WhereY(), 5);  // two rows of x, one line end, three rows of y

    zintrak::SetStopKeys("sS");
    line->toDoor = "s";
    zintrak::WriteCallerText(std::string(300, 'z'));
    std::string z = sent();
    EXPECT_LT(z.size(), 200u);
    EXPECT_TRUE(zintrak::IsOutputStopped());
    EXPECT_EQ(zintrak::TakeStopKey(), 's');
}

// Raw bytes: no code is read, ANSI and AVATAR commands act on both screens.
TEST_F(CallerText, RawBytesGoAsGivenAndTheirSequencesAct) {
    zintrak::WriteRaw("`C:`F14:\x1b[1;33mYellow``");
    EXPECT_EQ(take(), "`C:`F14:\x1b[1;33mYellow``");
    EXPECT_EQ(row(0, 16), "`C:`F14:Yellow``");
    EXPECT_EQ(platform::CellAttr(8, 0), 0x0E);
    expectSamePicture();

    Session.avatar = true;
    zintrak::WriteRaw("\x16\x01\x1f" "AV\x19-\x05");
    EXPECT_EQ(sent(), "\x16\x01\x1f" "AV\x19-\x05");
    EXPECT_EQ(row(0, 23), "`C:`F14:Yellow``AV-----");
    EXPECT_EQ(platform::CellAttr(16, 0), 0x1F);
}

// The format string is the door's (its codes act); the arguments are caller
// text; widths, positions and nested widths are {fmt}'s.
TEST_F(CallerText, FormattedArgumentsAreCallerText) {
    take();
    zintrak::WriteFormat("`F14:{:<6}|{:>5}`F7:", "ab", 42);
    EXPECT_EQ(take(), "\x1b[1;33mab    |   42\x1b[0m");
    EXPECT_EQ(row(0, 12), "ab    |   42");
    zintrak::WriteFormatLn("{}!", "`S:\x1b[2J\x0bN\r\n");
    EXPECT_EQ(take(), "`S:[2JN\r\n!\r\n");
    zintrak::WriteFormat("{1}-{0} {{}} [{2:>{3}}] {4:.2f}", 1, 2, "x", 4, 3.14159);
    EXPECT_EQ(take(), "2-1 {} [   x] 3.14");
    expectSamePicture();

    // With backquote codes off a backquote is no code to begin with.
    zintrak::SetTextCodes(false, true);
    zintrak::WriteFormat("{}", "`F12:");
    EXPECT_EQ(take(), "`F12:");
}

// What the kit knows of the terminal, and where each part came from.
TEST(TerminalInfo, RecordThenWhatTheLineWasTold) {
    using zintrak::Source;
    test::ResetRuntime();
    EXPECT_EQ(zintrak::GetTerminal().from.ansi, Source::Default);  // before Start

    test::StartScriptedSession(true, false);
    Session.exitInfo.set(host::exitinfo::baudRate, 9600);
    Session.exitInfo.set(host::exitinfo::screenLength, 40);
    zintrak::Terminal t = zintrak::GetTerminal();
    EXPECT_TRUE(t.ansi);
    EXPECT_FALSE(t.avatar);
    EXPECT_FALSE(t.utf8);
    EXPECT_EQ(t.speed, 9600u);
    EXPECT_EQ(t.rows, 40u);
    EXPECT_EQ(t.columns, 80u);
    EXPECT_EQ(t.type, "");
    EXPECT_EQ(t.from.ansi, Source::Record);
    EXPECT_EQ(t.from.rows, Source::Record);
    EXPECT_EQ(t.from.columns, Source::Default);
    EXPECT_EQ(t.from.utf8, Source::Line);

    // A telnet client that told its window and names beats the record.
    platform::LineTerminal told;
    told.cols = 132;
    told.rows = 50;
    told.types = {"SyncTERM", "ANSI"};
    t = kit::DescribeTerminal(&told, true);
    EXPECT_EQ(t.columns, 132u);
    EXPECT_EQ(t.rows, 50u);
    EXPECT_EQ(t.type, "SyncTERM");
    EXPECT_TRUE(t.utf8);
    EXPECT_EQ(t.from.columns, Source::Line);
    EXPECT_EQ(t.from.type, Source::Line);
    // Asked, nothing answered yet: the record stands.
    t = kit::DescribeTerminal(&(told = platform::LineTerminal{}), false);
    EXPECT_EQ(t.rows, 40u);
    EXPECT_EQ(t.from.type, Source::Default);

    // The sysop's own call has no line.
    Session.localMode = true;
    t = zintrak::GetTerminal();
    EXPECT_EQ(t.from.utf8, Source::Default);
    EXPECT_EQ(t.from.speed, Source::Record);
}
