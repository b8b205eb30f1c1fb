// Chat and paging with a scripted sysop keyboard and a scripted caller on the
// simulated clock: a chat the sysop's Alt-C starts inside the door's wait
// (each side's typing in its own half and colour on both screens, time
// frozen, the door's screen given back), the ends of a chat the door starts,
// Alt-C as an ordinary key while chat is off, an idle chat's wake-ups, the
// chat of lines on a plain terminal, and paging within and outside the
// paging hours.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "control/hotkeys.h"
#include "control/watch.h"
#include "host/nodefiles.h"
#include "host/state.h"
#include "io/screen.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/dosfile.h"
#include "platform/fossil.h"
#include "support/callerscreen.h"
#include "support/testsupport.h"
#include "zintrak/door.h"

using namespace zt;
namespace ei = host::exitinfo;

namespace {

int EndHookCalls = 0;
void countEnd() { ++EndHookCalls; }

const std::deque<uint8_t> kAltC = {0, 0x2E};

class ChatTest : public ::testing::TestWithParam<bool> {  // true: AVATAR
protected:
    void SetUp() override {
        test::ResetRuntime();
        line = &test::StartScriptedSession(!GetParam(), GetParam());
        control::InstallHotkeys();
        host::Session.exitInfo.set(ei::timeLeft, 30);
        host::Session.onInactivity = control::WarnInactivity;
        EndHookCalls = 0;
        zintrak::SetChatEndHook(countEnd);
        io::DoorClrScr();
        zintrak::Write("`F14:`B1:The door's screen`F7:`B0: before the chat\r\n`F12:second line");
    }
    void expectSame() {
        test::ExpectCallerSeesLocal(line->fromDoor, GetParam() ? test::Terminal::Avatar : test::Terminal::Ansi);
    }
    platform::ScriptLine* line = nullptr;
};

}  // namespace

// The sysop's Alt-C while the door waits for a key: the chat runs inside
// that wait, five minutes go by with the caller's time and the inactivity
// count frozen, the sysop's Up still gives a minute, and Alt-C again ends
// it with the door's screen as it was; the door then gets the caller's key.
TEST_P(ChatTest, TheSysopsAltCStartsAndEndsAChatInsideTheDoorsWait) {
    zintrak::EnableChat(true);
    host::Session.exitInfo.set(ei::wantsChat, 1);
    const std::vector<uint8_t> before = test::LocalCells();
    const int x = platform::WhereX(), y = platform::WhereY();
    const zintrak::ChatStyle style;
    const int middle = (io::DoorRows() - 1) / 2 + 1;  // 1-based
    test::KeySteps script;
    std::deque<uint8_t> typed(std::begin("Hi there, this is the sysop speaking to you."),
                              std::end("Hi there, this is the sysop speaking to you.") - 1);
    script.steps = {
        {kAltC, "", 0},
        {typed, "", 0},
        {{}, "Hello sysop\rhow are you", 0},
        {{0, 0x48}, "", 0},  // Up: a minute more
        {{}, "", 5500},
        {kAltC, "", 0},
        {{}, "x", 0},
    };
    script.check = [&](std::size_t step, const std::string&) {
        SCOPED_TRACE(step);
        expectSame();
        if (step != 4 && step != 5) return;
        EXPECT_EQ(test::ScreenRow(0).substr(0, 44), "Hi there, this is the sysop speaking to you.");
        EXPECT_EQ(platform::CellAttr(0, 0), style.sysopAttribute);
        EXPECT_NE(test::ScreenRow(middle - 1).find("Sysop and Test Caller are chatting"), std::string::npos);
        EXPECT_EQ(test::ScreenRow(middle).substr(0, 12), "Hello sysop ");
        EXPECT_EQ(test::ScreenRow(middle + 1).substr(0, 12), "how are you ");
        EXPECT_EQ(platform::CellAttr(0, middle), style.callerAttribute);
        EXPECT_EQ(platform::Crt.curY, middle + 1);  // after the caller's last key
        EXPECT_EQ(platform::Crt.curX, 11);
    };
    script.attach(*line);
    EXPECT_EQ(zintrak::GetKey(), 'x');
    line->onRead = nullptr;
    EXPECT_EQ(script.next, script.steps.size());
    EXPECT_EQ(test::LocalCells(), before);
    EXPECT_EQ(platform::WhereX(), x);
    EXPECT_EQ(platform::WhereY(), y);
    expectSame();
    EXPECT_EQ(host::Session.exitInfo.get(ei::timeLeft), 31);
    EXPECT_EQ(host::Session.exitInfo.get(ei::wantsChat), 0);
    EXPECT_FALSE(host::Session.timeFrozen);
    EXPECT_EQ(EndHookCalls, 1);
}

// A chat the door starts ends by either side's ESC or the sysop's Alt-C,
// with chat on (the hotkey) or off (the key); RunChat then returns.
TEST_P(ChatTest, ADoorsChatEndsByEitherSidesEscOrTheSysopsAltC) {
    struct Case {
        bool chatOn;
        std::deque<uint8_t> sysop;
        const char* caller;
    };
    const Case cases[] = {
        {false, {}, "bye\x1b"},
        {false, {'o', 'k', 27}, ""},
        {true, kAltC, ""},
        {false, kAltC, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caller);
        zintrak::EnableChat(c.chatOn);
        const std::vector<uint8_t> before = test::LocalCells();
        test::KeySteps script;
        script.steps = {{c.sysop, c.caller, 0}};
        script.attach(*line);
        const int calls = EndHookCalls;
        zintrak::RunChat();
        line->onRead = nullptr;
        EXPECT_EQ(EndHookCalls, calls + 1);
        EXPECT_EQ(test::LocalCells(), before);
        expectSame();
    }
}

// Waiting for either side's keys, a chat sleeps: at most one wake-up a tick.
TEST_P(ChatTest, AnIdleChatWakesAtMostOnceATick) {
    test::ExpectIdleWakesAtMostOnceATick(*line, "\x1b", [] { zintrak::RunChat(); });
}

INSTANTIATE_TEST_SUITE_P(Callers, ChatTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Avatar" : "Ansi"); });

// Chat off (as at start, or turned off again), Alt-C is the door's key.
TEST(Chat, WithChatOffAltCReachesTheDoorAsAKey) {
    test::ResetRuntime();
    test::StartScriptedSession();
    for (bool enabledFirst : {false, true}) {
        if (enabledFirst) zintrak::EnableChat(true);
        zintrak::EnableChat(false);
        test::Console.keys = kAltC;
        EXPECT_EQ(zintrak::GetKey(), zintrak::kExtended + 0x2E);
    }
}

// A plain terminal: lines headed with the typist's name, words wrapped.
TEST(Chat, APlainTerminalChatsInLines) {
    test::ResetRuntime();
    platform::ScriptLine& line = test::StartScriptedSession(false, false);
    io::DoorClrScr();
    test::KeySteps script;
    const std::string word(20, 'w');
    script.steps = {
        {{'H', 'i'}, "", 0},
        {{}, "Hello\rit wraps: " + word + " " + word + " " + word, 0},
        {{}, "\x1b", 0},
    };
    script.attach(line);
    zintrak::RunChat();
    line.onRead = nullptr;
    std::string screen;
    for (int r = 0; r < io::DoorRows(); ++r) {
        std::string row = test::ScreenRow(r);
        screen += row.erase(row.find_last_not_of(' ') + 1) + "\n";
    }
    EXPECT_NE(screen.find("Chat with the sysop; ESC ends it.\nSysop> Hi\nTest Caller> Hello\nTest Caller> it wraps: " +
                          word + " " + word + "\nTest Caller> " + word + "\nChat ended.\n"),
              std::string::npos)
        << screen;
    EXPECT_EQ(test::TakeSent(line).find('\x1b'), std::string::npos);
}

// Paging: nothing outside the hours; within them a bell and a dot a second
// and the mark on the status bar, until the sysop's Alt-C (chat on or off)
// or the caller's ESC, or the time is up.
TEST(Chat, PagingTheSysop) {
    struct Case {
        int pagingMode;  // PageStat.RA: 2 off, 3 on
        bool chatOn;
        std::deque<uint8_t> sysop;
        const char* caller;
        int result;
        int bells;
        int wantsChat;
    };
    const Case cases[] = {
        {2, false, {}, "", zintrak::kPageUnavailable, 0, 0},
        {3, false, {}, "", zintrak::kPageUnanswered, 3, 1},
        {3, false, {}, "\x1b", zintrak::kPageUnanswered, 1, 1},
        {3, false, kAltC, "\x1b", zintrak::kPageAnswered, 1, 0},
        {3, true, kAltC, "\x1b", zintrak::kPageAnswered, 1, 0},
    };
    static int bells;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        test::ResetRuntime();
        test::TempDir tmp;
        platform::ScriptLine& line = test::StartScriptedSession();
        host::Session.systemDir = platform::FromHostPath(tmp.path()) + "\\";
        host::writePagingMode(static_cast<uint8_t>(c.pagingMode));
        bells = 0;
        platform::Crt.hooks.bell = [] { ++bells; };
        zintrak::ShowStatusPage(2);
        zintrak::EnableChat(c.chatOn);
        test::Console.keys = c.sysop;
        line.toDoor = c.caller;
        EXPECT_EQ(zintrak::PageSysop(3), c.result);
        EXPECT_EQ(bells, c.bells);
        EXPECT_EQ(host::Session.exitInfo.get(ei::wantsChat), c.wantsChat);
        const std::string sent = test::TakeSent(line);
        EXPECT_EQ(sent.find(std::string(static_cast<std::size_t>(c.bells) + 1, '.')), std::string::npos);
        if (c.bells) {
            EXPECT_NE(sent.find(std::string(static_cast<std::size_t>(c.bells), '.')), std::string::npos);
        }
        EXPECT_EQ(test::ScreenRow(io::ScreenRows() - 1).substr(56, 12) == "[WANTS CHAT]", c.wantsChat == 1);
    }
}
