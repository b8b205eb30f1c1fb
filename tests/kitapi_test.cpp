// The kit's public calls over a started session: keys as one int with the
// extended ones above 255, timed waits on the simulated clock, line input cut
// to its length, the exit hook run before the exit procedure, the door's own
// time warning, status page 8 and hotkeys left alive.
#include <gtest/gtest.h>

#include "control/hotkeys.h"
#include "host/records.h"
#include "host/state.h"
#include "kit/kit.h"
#include "platform/clock.h"
#include "session/session.h"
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

TEST_F(KitApi, StatusPageEightShowsTheDoorsLines) {
    StartScriptedSession();
    zintrak::SetStatusLines("Door line one", "Door line two");
    zintrak::ShowStatusPage(8);
    EXPECT_EQ(ScreenRow(23).substr(0, 13), "Door line one");
    EXPECT_EQ(ScreenRow(24).substr(0, 13), "Door line two");
    zintrak::SetStatusLines("Changed", "");
    EXPECT_EQ(ScreenRow(23).substr(0, 8), "Changed ");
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
