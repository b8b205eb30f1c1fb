// The line editor under ReadLine: editing keys from both sides, filters,
// hidden text, lines up to 255 characters scrolling in their field, the
// shortest moves of each terminal, and a field drawn again after something
// wrote over it. The caller's screen (libvterm, fed what the line carried)
// stays the sysop's.
#include <gtest/gtest.h>

#include <string>

#include "control/hotkeys.h"
#include "host/state.h"
#include "io/screen.h"
#include "platform/crt.h"
#include "support/testsupport.h"
#include "support/vtscreen.h"
#include "zintrak/door.h"

using namespace zt;
using host::Session;

namespace {

enum class Term { Ansi, Avatar, Tty };

class LineEdit : public ::testing::Test {
protected:
    void start(Term t = Term::Ansi) {
        test::ResetRuntime();
        test::CaptureConsole();
        line = &test::StartScriptedSession(t == Term::Ansi, t == Term::Avatar);
    }
    void SetUp() override { start(); }
    // The caller's picture after everything the line carried (libvterm has
    // no AVATAR).
    void expectSamePicture(const std::string& why = "") { test::ExpectCallerSeesLocalScreen(line->fromDoor, why); }
    platform::ScriptLine* line = nullptr;
};

std::string row(int r, std::size_t n = 80) { return test::ScreenRow(r).substr(0, n); }

using Options = zintrak::LineOptions;
Options with(void (*set)(Options&)) {
    Options o;
    set(o);
    return o;
}

}  // namespace

// Each case types keys after a prompt and ends with ENTER: what ReadLine
// returns, on an ANSI and on a plain terminal, and the caller's screen the
// sysop's all along.
TEST_F(LineEdit, EditingKeysOnEveryTerminal) {
    const struct {
        const char* keys;  // from the caller
        zintrak::LineOptions options;
        const char* value;
    } cases[] = {
        {"abc\x1b[D\x1b[DX\r", {}, "aXbc"},                // insert in the middle
        {"abc\x1b[H\x16XY\r", {}, "XYc"},                  // Home, Ins (^V): overwrite
        {"bc\x1b[Ha\x1b[Kd\r", {}, "abcd"},                // Home, End
        {"abcd\x1b[D\x1b[D\b\r", {}, "acd"},               // BACKSPACE in the middle
        {"abcd\x1b[D\x1b[D\x7f\r", {}, "abd"},             // DEL in the middle
        {"abcd\x1b[D\x1b[D\x07\r", {}, "abd"},             // ^G in the middle
        {"abc\x7f\r", {}, "ab"},                           // DEL at the end: BACKSPACE
        {"one two\x01\x01X\x06\x06Y\r", {}, "Xone twoY"},  // words: ^A, ^F
        {"abc\x19xy\r", {}, "xy"},                         // ^Y clears
        {"\b\b\r", with([](Options& o) { o.value = "hello"; }), "hel"},
        // A starting value is cleaned as caller text.
        {"\x1b[H\x1b[C\x1b[C-\r", with([](Options& o) { o.value = "a\x1b[2J`b"; }), "a[-2J`b"},
        {"a1b2 3\r", with([](Options& o) { o.allowed = zintrak::kDigits; }), "123"},
        {"abc\r", with([](Options& o) { o.upperCase = true; }), "ABC"},
        {"xAbBa\r", with([](Options& o) { o.allowed = "AB", o.upperCase = true; }), "ABBA"},
        {"abcdef\r", with([](Options& o) { o.maxLength = 3; }), "abc"},
        {"\x1b[D\x1b[D\x1b[Dzz\r",
         with([](Options& o) { o.maxLength = 5, o.value = "abcde", o.overwrite = true; }), "abzze"},
    };
    for (Term t : {Term::Ansi, Term::Tty}) {
        for (const auto& c : cases) {
            start(t);
            platform::Write(platform::Output, "Prompt: ");
            line->toDoor = c.keys;
            EXPECT_EQ(zintrak::ReadLine(c.options), c.value) << c.keys << (t == Term::Tty ? " tty" : " ansi");
            EXPECT_EQ(row(0, 8 + std::string(c.value).size() + 1), "Prompt: " + std::string(c.value) + " ") << c.keys;
            expectSamePicture(c.keys);
        }
    }
}

// The sysop's keys edit the same line; the sysop's Del at the end of it is
// only Del.
TEST_F(LineEdit, TheSysopsKeysToo) {
    test::Console.keys = {'a', 'b', 'c', 0, 0x4B, 0, 0x53, 0, 0x4F, 0, 0x53, 'd', 13};
    EXPECT_EQ(zintrak::ReadLine(20), "abd");
}

// Up to 255 characters (the device's 126 no longer cuts it); a line longer
// than its field scrolls in it, the caller's screen the sysop's.
TEST_F(LineEdit, LongLinesScrollInTheirField) {
    for (std::size_t asked : {200u, 255u, 300u}) {
        start();
        std::string typed;
        for (int i = 0; i < 300; ++i) typed += static_cast<char>('a' + i % 26);
        line->toDoor = typed + "\r";
        std::string got = zintrak::ReadLine(asked);
        EXPECT_EQ(got, typed.substr(0, std::min<std::size_t>(asked, 255))) << asked;
    }
    // The field is columns 6 to 79: the end of the line showed, scrolled,
    // until Home went back to its start.
    start();
    platform::Write(platform::Output, "Say: ");
    std::string typed(100, 'x');
    typed[0] = 'A';
    typed[99] = 'Z';
    line->toDoor = typed + "\x1b[H!\r";
    EXPECT_EQ(zintrak::ReadLine(255), "!" + typed);
    EXPECT_EQ(row(0, 8), "Say: !Ax");  // back at the start after Home
    EXPECT_EQ(test::ScreenRow(0)[78], 'x');
    EXPECT_EQ(test::ScreenRow(0)[79], ' ');  // never column 80
    expectSamePicture();
}

TEST_F(LineEdit, HiddenTextNeverReachesEitherScreen) {
    line->toDoor = "secret\b!\r";
    zintrak::LineOptions o;
    o.hidden = true;
    EXPECT_EQ(zintrak::ReadLine(o), "secre!");
    EXPECT_EQ(line->fromDoor.find("secre"), std::string::npos);
    EXPECT_EQ(row(0, 7), "****** ");
}

// Each change sends the cells that differ and the shortest move: BACKSPACE
// or the characters again where they are shorter than a command.
TEST_F(LineEdit, ShortestMovesOfEachTerminal) {
    const std::string thirty(30, 'x');
    const struct {
        Term term;
        std::string keys;
        std::string tail;  // the last bytes the line carried before ENTER's
    } cases[] = {
        {Term::Ansi, "abcdef\x1b[D\x1b[D\x1b[DX", "X" "def\b\b\b"},
        {Term::Ansi, thirty + "\x1b[H", "\x1b[30D"},
        {Term::Ansi, thirty + "\x1b[H\x1b[K", "\x1b[30C"},
        {Term::Ansi, "ab\x1b[D\x1b[D\x1b[C", "a"},                    // one right: the character again
        {Term::Avatar, thirty + "\x1b[H", "\x16\x08\x05\x03"},
        {Term::Avatar, "abc\x1b[D", "\b"},
        {Term::Tty, thirty + "\x1b[H", std::string(30, '\b')},
        {Term::Tty, thirty + "\x1b[H\x1b[K", thirty},
    };
    for (const auto& c : cases) {
        start(c.term);
        io::DoorGotoXY(1, 5);
        platform::Write(platform::Output, "> ");
        line->toDoor = c.keys + "\r";
        zintrak::ReadLine(40);
        std::string sent = line->fromDoor;
        ASSERT_GE(sent.size(), 2u);
        sent.resize(sent.size() - 2);  // ENTER's CR LF
        EXPECT_EQ(sent.substr(sent.size() - std::min(sent.size(), c.tail.size())), c.tail) << c.keys;
    }
}

// A hotkey that writes while the line is edited leaves the cursor elsewhere:
// the line is drawn again there, and nothing typed is lost.
TEST_F(LineEdit, DrawnAgainAfterAHotkeyWrote) {
    control::Hotkeys[0x2E] = [] { platform::WriteLn(platform::Output, "\r\nSYSOP NOTE"); };
    test::Console.keys = {'a', 'b', 0, 0x2E, 'c', 13};  // Alt-C amid the sysop's typing
    // (the prompt's write takes the first key in: Alt-C comes while the
    // field waits with "a" typed)
    platform::Write(platform::Output, "> ");
    auto halt = test::HaltOf([] { EXPECT_EQ(zintrak::ReadLine(20), "abc"); });
    ASSERT_FALSE(halt) << *halt;
    EXPECT_EQ(row(0, 4), "> a ");
    EXPECT_EQ(row(1, 10), "SYSOP NOTE");
    EXPECT_EQ(row(2, 4), "abc ");
    expectSamePicture();
}
