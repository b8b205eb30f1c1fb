// The kit's public calls over a started session: keys as one int with the
// extended ones above 255, timed waits on the simulated clock, line input cut
// to its length, the exit hook run before the exit procedure, the door's own
// time warning, status page 8 and hotkeys left alive.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "control/hotkeys.h"
#include "host/records.h"
#include "host/state.h"
#include "kit/kit.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "session/session.h"
#include "support/doorrun.h"
#include "support/testsupport.h"
#include "zintrak/door.h"

using namespace zt;
using namespace zt::test;
namespace ei = host::exitinfo;

namespace {

class KitApi : public ::testing::Test {
protected:
    void SetUp() override {
        ResetRuntime();
        CaptureConsole();
    }
};

}  // namespace

TEST_F(KitApi, KeysArriveAsOneIntWithExtendedKeysAbove255) {
    platform::ScriptLine& line = StartScriptedSession();
    struct Case {
        const char* bytes;
        int key;
    };
    const Case cases[] = {{"x", 'x'}, {"\x1b[A", zintrak::kKeyUp}, {"\x1b[D", zintrak::kKeyLeft},
                          {"\x03", zintrak::kKeyPgDn}, {"\x7f", zintrak::kKeyDel}, {"\r", zintrak::kKeyEnter}};
    for (const auto& c : cases) {
        line.toDoor = c.bytes;
        EXPECT_EQ(zintrak::GetKey(), c.key) << c.bytes + 1;
    }
    EXPECT_FALSE(zintrak::PollInput());
}

TEST_F(KitApi, WaitKeyGivesUpAfterItsTimeAndTakesAKeyAtOnce) {
    platform::ScriptLine& line = StartScriptedSession();
    int32_t before = platform::BiosTicks();
    EXPECT_EQ(zintrak::WaitForKey(1100), zintrak::kNoKey);
    int32_t waited = platform::BiosTicks() - before;
    EXPECT_GE(waited, 20);  // 1100 ms are 20 ticks
    EXPECT_LE(waited, 21);
    line.toDoor = "\x1b[B";
    before = platform::BiosTicks();
    EXPECT_EQ(zintrak::WaitForKey(60'000), zintrak::kKeyDown);
    EXPECT_LE(platform::BiosTicks() - before, 1);
}

TEST_F(KitApi, ReadLineTakesAtMostItsLengthAndEchoesWhatItTook) {
    platform::ScriptLine& line = StartScriptedSession();
    line.toDoor = "abcdef\b\bxy\r";
    EXPECT_EQ(zintrak::ReadLine(4), "abxy");
    std::string sent = TakeSent(line);
    EXPECT_NE(sent.find("abcd\b \b\b \bxy\r\n"), std::string::npos) << sent;
    // The limit is the call's own: the next line may be longer.
    line.toDoor = "123456\r";
    EXPECT_EQ(zintrak::ReadLine(80), "123456");
}

TEST_F(KitApi, TheDoorsTimeWarningComesAtEveryMinuteAndTheDefaultComesBack) {
    StartScriptedSession();
    zintrak::PollInput();  // the watch's first accounting
    static std::vector<unsigned> seen;
    seen.clear();
    host::Session.exitInfo.set(ei::timeLeft, 10);
    zintrak::SetTimeWarning([](unsigned left) { seen.push_back(left); });
    zintrak::Delay(2 * 60'000 + 500);
    EXPECT_EQ(seen, (std::vector<unsigned>{9, 8}));
    zintrak::SetTimeWarning(nullptr);
    zintrak::AdjustTimeLeft(-4);  // 4 left, no minute used up yet: no warning
    Console.text.clear();
    zintrak::Delay(60'000);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_NE(Console.text.find("WARNING -- Time remaining: 3 minutes!"), std::string::npos) << Console.text;
}

// Page 8 stays up while the sysop gives or takes minutes, until the sysop
// (or the door) picks another page; Up and Down then show page 1 as before.
TEST_F(KitApi, StatusPageEightShowsTheDoorsLinesAndStaysThroughUpAndDown) {
    StartScriptedSession();
    control::InstallHotkeys();
    host::Session.exitInfo.set(ei::timeLeft, 30);
    zintrak::SetStatusLines("Door line one", "Door line two");
    zintrak::ShowStatusPage(8);
    EXPECT_EQ(ScreenRow(23).substr(0, 13), "Door line one");
    EXPECT_EQ(ScreenRow(24).substr(0, 13), "Door line two");
    zintrak::SetStatusLines("Changed", "");
    EXPECT_EQ(ScreenRow(23).substr(0, 8), "Changed ");

    Console.keys = {0, 0x48, 0, 0x48, 0, 0x50};  // Up, Up, Down
    while (!Console.keys.empty()) zintrak::PollInput();
    EXPECT_EQ(host::Session.exitInfo.get(ei::timeLeft), 31);
    EXPECT_EQ(host::Session.exitInfo.get(ei::statusPage), 8);
    EXPECT_EQ(ScreenRow(23).substr(0, 8), "Changed ");
    Console.keys = {0, 0x3B, 0, 0x3C, 0, 0x48};  // F1, F2, Up
    while (!Console.keys.empty()) zintrak::PollInput();
    EXPECT_EQ(host::Session.exitInfo.get(ei::statusPage), 1);
}

// The inactivity limit the door sets: the warning a minute before it, the
// hang-up at it; 0 waits for ever.
TEST_F(KitApi, InactivityLimitIsTheDoorsOwn) {
    const struct {
        unsigned limit;
        unsigned waitMinutes;  // how long the caller types nothing
        int warnedAt;          // the minute of the warning, -1 none
        int endedAt;           // the minute of the hang-up, -1 none
    } cases[] = {{2, 5, 1, 2}, {10, 12, 9, 10}, {1, 3, -1, 1}, {0, 70, -1, -1}, {4, 6, 3, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        ResetRuntime();
        CaptureConsole();
        platform::ScriptLine& line = StartScriptedSession();
        host::Session.exitInfo.set(ei::timeLeft, 600);
        zintrak::SetInactivityLimit(c.limit);
        zintrak::PollInput();
        const int32_t start = platform::BiosTicks();
        int warned = -1, ended = -1;
        while (ended < 0 && platform::BiosTicks() - start < static_cast<int32_t>(c.waitMinutes * 1092)) {
            auto halt = HaltOf([] { zintrak::WaitForKey(5'000); });
            int minute = (platform::BiosTicks() - start) / 1092;
            if (warned < 0 && Console.text.find("about to be disconnected") != std::string::npos) warned = minute;
            if (halt) ended = minute;
        }
        EXPECT_EQ(warned, c.warnedAt);
        EXPECT_EQ(ended, c.endedAt);
        EXPECT_EQ(line.dtrDrops, c.endedAt < 0 ? 0 : 1);
    }
}

// The door's exit hook runs first, while the session is up; then the
// runtime's exit procedure writes EXITINFO.BBS back; the exit code is the
// door's.
TEST_F(KitApi, ExitHookRunsOnceBeforeTheExitProcedure) {
    static int hookRuns;
    static bool startedInHook;
    static std::string infoInHook;
    hookRuns = 0;
    TempDir dir;
    MakeTree([&] {
        tools::HostTreeOptions o;
        o.dir = dir.path();
        o.timeLeft = 30;
        return o;
    }());
    static std::string infoPath;
    infoPath = dir.file("EXITINFO.BBS");
    int code = RunDoor(
        [] {
            kit::Init();
            zintrak::Start();
            // The kit leaves the sysop's keys alive and the status bar live.
            EXPECT_FALSE(host::Session.statusFrozen);
            EXPECT_NE(control::Hotkeys[0x10], nullptr);
            zintrak::SetExitHook([] {
                ++hookRuns;
                startedInHook = host::Session.started && host::Session.exitInfoLoaded;
                zintrak::AdjustTimeLeft(-4);
                zintrak::WriteLn("HOOK-WRITES");
                zintrak::Halt(5);  // ends the hook; the exit procedure still runs
            });
            zintrak::Halt(3);
        },
        dir.path());
    EXPECT_EQ(code, 5);
    EXPECT_EQ(hookRuns, 1);
    EXPECT_TRUE(startedInHook);
    EXPECT_NE(Console.text.find("HOOK-WRITES"), std::string::npos);
    std::vector<uint8_t> info = ReadBytes(infoPath);
    ASSERT_EQ(info.size(), ei::kSize);
    host::ExitInfoRecord rec;
    std::copy(info.begin(), info.end(), rec.data());
    EXPECT_EQ(rec.get(ei::timeLeft), 26);  // the hook's change was written back
}

namespace {

// How a call ends while the door waits for a key, and what the exit hook can
// still do then.
struct EndCase {
    const char* name;
    std::deque<uint8_t> sysopKeys;  // pressed at the sysop's keyboard
    uint16_t timeLeft;
    bool hangUp;      // the caller hangs up
    bool stop;        // the system asks the door to stop (SIGTERM)
    bool lineUp;      // the caller is still there for the hook
    int carrierLost;  // "Carrier lost." lines in the log
    int inactivity;   // "Keyboard inactivity timeout" lines
};

struct HookSeen {
    bool ran = false, finished = false;
    int key = 0, keyIn = 0, timedKey = 0;
    std::string line;
};
HookSeen gHook;
platform::ScriptLine* gLine = nullptr;
const EndCase* gEnd = nullptr;

// A hook that says goodbye, asks, reads a line, waits and then saves.
void sayGoodbyeThenSave() {
    gHook.ran = true;
    if (gEnd->lineUp) gLine->toDoor = "yDora\r";
    zintrak::WriteLn("Goodbye!");
    gHook.key = zintrak::GetKey();
    gHook.line = zintrak::ReadLine(20);
    zintrak::Delay(3000);
    gHook.keyIn = zintrak::WaitForKeyIn("yn");
    gHook.timedKey = zintrak::WaitForKey(2000);
    zintrak::WriteLn("Saved.");
    gHook.finished = true;
}

void doorThatWaits() {
    kit::Init();
    zintrak::Start();
    zintrak::SetExitHook(sayGoodbyeThenSave);
    TakeSent(*gLine);
    if (gEnd->hangUp) gLine->carrier = false;
    if (gEnd->stop) platform::StopSignalled = 1;
    Console.keys = gEnd->sysopKeys;
    for (;;) zintrak::GetKey();
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// Whatever ends the call, the exit hook runs to its end: once the line has
// gone its output goes nowhere and its waits return at once with no key;
// with the caller still there it talks to them, and an idle caller is still
// hung up at the inactivity limit. The exit procedure follows, and the end is
// logged once.
TEST_F(KitApi, ExitHookRunsToItsEndWhateverEndsTheCall) {
    const EndCase cases[] = {
        {"caller hangs up", {}, 60, true, false, false, 1, 0},
        {"Alt-H", {0, 0x23}, 60, false, false, false, 1, 0},
        {"Alt-L", {0, 0x26}, 60, false, false, false, 0, 0},
        {"inactivity", {}, 60, false, false, false, 0, 1},
        {"stopped by the system", {}, 60, false, true, false, 0, 0},
        {"Alt-Q", {0, 0x10}, 60, false, false, true, 0, 1},
        {"time up", {}, 1, false, false, true, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResetRuntime();
        TempDir dir;
        tools::HostTreeOptions o;
        o.dir = dir.path();
        o.speed = 2400;
        o.timeLeft = c.timeLeft;
        MakeTree(o);
        gHook = HookSeen{};
        gEnd = &c;
        gLine = &platform::FossilAttachScript(0);
        EXPECT_EQ(RunDoor(doorThatWaits, dir.path()), 0);
        platform::StopSignalled = 0;
        EXPECT_TRUE(gHook.ran);
        EXPECT_TRUE(gHook.finished);
        std::string sent = TakeSent(*gLine);
        if (c.lineUp) {
            EXPECT_EQ(gHook.key, 'y');
            EXPECT_EQ(gHook.line, "Dora");
            EXPECT_NE(sent.find("Goodbye!\r\n"), std::string::npos) << sent;
        } else {
            EXPECT_EQ(gHook.key, zintrak::kNoKey);
            EXPECT_EQ(gHook.line, "");
        }
        EXPECT_EQ(gHook.keyIn, zintrak::kNoKey);
        EXPECT_EQ(gHook.timedKey, zintrak::kNoKey);
        EXPECT_NE(Console.text.find("Saved."), std::string::npos);
        std::string log = ReadText(dir.file("RA.LOG"));
        EXPECT_EQ(count(log, "Carrier lost."), c.carrierLost) << log;
        EXPECT_EQ(count(log, "Keyboard inactivity timeout"), c.inactivity) << log;
        EXPECT_TRUE(host::Session.exitInfoWritten);
    }
}
