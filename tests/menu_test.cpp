// Menus by scripted keys on the simulated clock: the lightbar menu's keys on
// ANSI and AVATAR callers (the screen given back exactly, both screens the
// same picture), a list longer than the screen, an idle menu's wake-ups, the
// numbered list of a plain terminal, and hotkey menus from a text and from a
// display file.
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

namespace {

zintrak::Menu mainMenu() {
    zintrak::Menu m;
    m.items = {"&Read mail", "Reply", "&Post a message", "E&xit", "Q&&A"};
    m.style.title = "Main";
    m.style.shadow = true;
    return m;
}

class LightbarTest : public ::testing::TestWithParam<bool> {  // true: AVATAR
protected:
    void SetUp() override {
        test::ResetRuntime();
        line = &test::StartScriptedSession(!GetParam(), GetParam());
        io::DoorClrScr();
        zintrak::Write("`F14:`B1:Behind the menu`F7:`B0: and more text\r\n`F10:on two lines");
    }
    void expectSame() {
        test::ExpectCallerSeesLocal(line->fromDoor, GetParam() ? test::Terminal::Avatar : test::Terminal::Ansi);
    }
    platform::ScriptLine* line = nullptr;
};

}  // namespace

TEST_P(LightbarTest, KeysMoveTheBarAndChoose) {
    struct Case {
        const char* keys;
        int start;
        int chosen;
    };
    const Case cases[] = {
        {"\r", 0, 0},
        {"\x1b[B\x1b[B\r", 0, 2},
        {"\x1b[A\r", 0, 4},          // round from the first to the last
        {"\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\r", 1, 1},  // and from the last to the first
        {"\x1b[K\x1b[A\r", 0, 3},    // End, then up
        {"\x1b[H\r", 3, 0},          // Home
        {"x", 0, 3},                 // the marked key, at once
        {"P", 0, 2},                 // in either case
        {"a\r", 0, 0},               // "Q&&A" has no mark: its key is Q, and A is no item's key
        {"q", 0, 4},
        {"r\r", 0, 1},               // two items share R: the bar moves to the next
        {"rr\r", 0, 0},
        {"z?\x1b[D\r", 2, 2},        // keys with no meaning are ignored
        {"\x1b", 2, -1},             // ESC
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        const std::vector<uint8_t> before = test::LocalCells();
        const int x = platform::WhereX(), y = platform::WhereY();
        line->toDoor = c.keys;
        zintrak::Menu m = mainMenu();
        m.start = c.start;
        EXPECT_EQ(zintrak::RunMenu(m), c.chosen);
        EXPECT_EQ(test::LocalCells(), before);
        EXPECT_EQ(platform::WhereX(), x);
        EXPECT_EQ(platform::WhereY(), y);
        expectSame();
    }
}

// More items than lines: the window shows what fits and its view follows
// the bar. The caller types each key once they see what they look for; a
// picture that never comes ends the menu with ESC after a while.
TEST_P(LightbarTest, ALongListScrollsThroughItsWindow) {
    zintrak::Menu m;
    for (int i = 1; i <= 40; ++i) m.items.push_back("Item " + std::to_string(i));
    struct Step {
        const char* shows;
        const char* hidden;
        const char* key;
    };
    static const Step steps[] = {
        {"Item 23 ", "Item 24 ", "\x1b[K"},  // the first windowful, then End
        {"Item 40 ", "Item 17 ", "\x1b[H"},  // the last one, then Home
        {"Item 1 ", "Item 24 ", "\x1b[B\r"},
    };
    static std::size_t next;
    static int32_t giveUp;
    next = 0;
    giveUp = platform::BiosTicks() + 1000;
    line->onRead = [](platform::ScriptLine& l) {
        if (!l.toDoor.empty() || next == std::size(steps)) return;
        if (platform::BiosTicks() > giveUp) {
            l.toDoor = "\x1b";
            next = std::size(steps);
            return;
        }
        std::string screen;
        for (int r = 0; r < io::DoorRows(); ++r) screen += test::ScreenRow(r) + "\n";
        const Step& s = steps[next];
        if (screen.find(s.shows) == std::string::npos || screen.find(s.hidden) != std::string::npos) return;
        l.toDoor = s.key;
        ++next;
    };
    EXPECT_EQ(zintrak::RunMenu(m), 1);
    line->onRead = nullptr;
    expectSame();
}

// Waiting for a key, the menu sleeps: at most one wake-up a tick.
TEST_P(LightbarTest, AnIdleMenuWakesAtMostOnceATick) {
    test::ExpectIdleWakesAtMostOnceATick(*line, "\r", [] { EXPECT_EQ(zintrak::RunMenu(mainMenu()), 0); });
}

INSTANTIATE_TEST_SUITE_P(Callers, LightbarTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Avatar" : "Ansi"); });

// A plain terminal: the numbered list, chosen by number or key.
TEST(PlainMenu, ANumberedListChosenByNumberOrKey) {
    struct Case {
        int items;
        const char* keys;
        int chosen;
    };
    const Case cases[] = {
        {3, "2", 1},           // no longer number can follow: at once
        {3, "0\x08" "9x3", 2},  // 0 and 9 are no item's number
        {12, "1\r", 0},        // 1 could become 10-12: ENTER ends it
        {12, "12", 11},
        {12, "1\x08" "5", 4},  // backspace takes the digit back
        {3, "c", 2},           // an item's key
        {3, "\x1b", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        test::ResetRuntime();
        platform::ScriptLine& line = test::StartScriptedSession(false, false);
        zintrak::Menu m;
        for (int i = 0; i < c.items; ++i) m.items.push_back(std::string(1, static_cast<char>('A' + i)) + "-item");
        m.style.title = "Pick one";
        line.toDoor = c.keys;
        EXPECT_EQ(zintrak::RunMenu(m), c.chosen);
        std::string sent = test::TakeSent(line);
        EXPECT_NE(sent.find("Pick one\r\n1. A-item\r\n2. B-item\r\n3. C-item\r\n"), std::string::npos) << sent;
        EXPECT_EQ(sent.find('\x1b'), std::string::npos);
    }
}

// Keys the caller types once the door has sent marker.
void typeAfter(platform::ScriptLine& line, std::string marker, std::string keys) {
    line.onSent = [marker, keys](platform::ScriptLine& l, std::string_view) {
        if (l.fromDoor.find(marker) == std::string::npos) return;
        l.toDoor += keys;
        l.onSent = nullptr;
    };
}

TEST(HotkeyMenu, FromATextTakesOnlyItsKeysInEitherCase) {
    test::ResetRuntime();
    platform::ScriptLine& line = test::StartScriptedSession();
    typeAfter(line, "uit: ", "x\rq");
    EXPECT_EQ(zintrak::RunHotkeyMenu("`F14:[A]`F7:dd or `F14:[Q]`F7:uit: ", "AQ"), 'Q');
    EXPECT_NE(test::ScreenRow(0).find("[A]dd or [Q]uit:"), std::string::npos);
    // A key typed ahead stops the text and is the choice.
    line.toDoor = "a";
    EXPECT_EQ(zintrak::RunHotkeyMenu(std::string(3000, '.') + "THE END", "AQ"), 'A');
    EXPECT_EQ(test::TakeSent(line).find("THE END"), std::string::npos);
    line.toDoor = "\r";
    EXPECT_EQ(zintrak::RunHotkeyMenu("Press ENTER ", "\r"), '\r');
    EXPECT_EQ(zintrak::RunHotkeyMenu("no keys", ""), zintrak::kNoKey);
}

TEST(HotkeyMenu, FromADisplayFileAKeyStopsItAndAMissingFileShowsTheKeys) {
    test::ResetRuntime();
    platform::ScriptLine& line = test::StartScriptedSession();
    test::TempDir tmp;
    std::string art;
    for (int i = 0; i < 200; ++i) art += "\x1b[1;3" + std::to_string(i % 8) + "mline " + std::to_string(i) + "\r\n";
    test::WriteBytes(tmp.file("MENU.ANS"), art + "THE END");
    line.toDoor = "b";  // typed before the menu is drawn
    EXPECT_EQ(zintrak::RunHotkeyMenuFile(tmp.file("MENU.ANS"), "aBc"), 'B');
    EXPECT_EQ(test::TakeSent(line).find("THE END"), std::string::npos);

    typeAfter(line, "THE END", "xC");
    EXPECT_EQ(zintrak::RunHotkeyMenuFile(tmp.file("MENU.ANS"), "aBc"), 'c');
    EXPECT_NE(test::TakeSent(line).find("THE END"), std::string::npos);

    line.toDoor = "A";
    EXPECT_EQ(zintrak::RunHotkeyMenuFile(tmp.file("NOMENU.ANS"), "aBc"), 'a');
    EXPECT_NE(test::TakeSent(line).find("[a/B/c] "), std::string::npos);
}
