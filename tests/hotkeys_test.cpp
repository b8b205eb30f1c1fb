// The sysop's hotkeys, pressed on the local keyboard and dispatched by the
// input poll as the door does it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "control/commands.h"
#include "control/console.h"
#include "control/display.h"
#include "control/hotkeys.h"
#include "control/keys.h"
#include "control/watch.h"
#include "host/nodefiles.h"
#include "host/records.h"
#include "host/state.h"
#include "platform/crt.h"
#include "platform/dosfile.h"
#include "platform/fossil.h"
#include "platform/textio.h"
#include "support/testsupport.h"
#include "text/statusbar.h"

using namespace zt;
using host::Session;
namespace cfg = host::configra;
namespace ei = host::exitinfo;

namespace {

constexpr uint8_t kAltQ = 0x10, kAltO = 0x18, kAltS = 0x1F, kAltG = 0x22, kAltH = 0x23, kAltJ = 0x24,
                  kAltL = 0x26, kAltN = 0x31, kUp = 0x48, kDown = 0x50, kAltF1 = 0x68;

// A remote session on a host tree (LIMITS.RA: level 10 has 30 minutes, 100
// has 90, 255 has 120), the runtime's hotkeys installed, the caller at
// security 100 with 60 minutes left.
class HotkeysTest : public test::TreeTest {
protected:
    void SetUp() override {
        test::TreeTest::SetUp();
        tree();
        auto config = test::ReadBytes(tmp.file("CONFIG.RA"));
        std::copy(config.begin(), config.begin() + cfg::kSize, Session.config.bytes.begin());
        Session.systemDir = platform::FromHostPath(tmp.path()) + "\\";
        Session.workDir = Session.systemDir;
        Session.config.set(cfg::logFileName, Session.systemDir + "RA.LOG");
        line = &test::StartScriptedSession();
        Session.exitInfo.set(ei::securityLevel, 100);
        Session.exitInfo.set(ei::timeLeft, 60);
        Session.onTimeWarning = control::WarnTimeLeft;
        control::InstallHotkeys();
    }

    // The sysop presses the hotkey, then `typed` for the handler to read.
    void press(uint8_t scan, const std::string& typed = "") {
        test::Console.keys = {0, scan};
        for (char c : typed) test::Console.keys.push_back(static_cast<uint8_t>(c));
        control::PollInput();
    }
    std::optional<int> pressHalts(uint8_t scan) {
        return test::HaltOf([&] { press(scan); });
    }
    std::string sent() { return test::TakeSent(*line); }
    std::string log() const {
        auto b = test::ReadBytes(tmp.file("RA.LOG"));
        return std::string(b.begin(), b.end());
    }
    uint16_t level() const { return Session.exitInfo.get(ei::securityLevel); }
    uint16_t timeLeft() const { return Session.exitInfo.get(ei::timeLeft); }

    platform::ScriptLine* line = nullptr;
};

// Row 23 and its first cell's colour as they were at every local key read.
struct PromptSeen {
    std::string row;
    uint8_t attr;
};
std::vector<PromptSeen> promptsSeen;
uint8_t (*scriptedRead)() = nullptr;
uint8_t readAndLook() {
    promptsSeen.push_back({test::ScreenRow(23), platform::CellAttr(0, 23)});
    return scriptedRead();
}
void watchPrompts() {
    promptsSeen.clear();
    scriptedRead = platform::Crt.hooks.readKey;
    platform::Crt.hooks.readKey = readAndLook;
}
std::string padded(const std::string& s) { return s + std::string(80 - s.size(), ' '); }

TEST_F(HotkeysTest, TableHoldsExactlyTheRuntimeHandlers) {
    control::Hotkeys[0x2E] = [] {};
    control::InstallHotkeys();
    std::set<int> filled;
    for (int s = 0; s < control::kHotkeySlots; ++s)
        if (control::Hotkeys[s]) filled.insert(s);
    std::set<int> expected = {kAltQ, kAltO, kAltS, kAltG, kAltH, kAltJ, kAltL, kAltN, kUp, kDown};
    for (int s = kAltF1; s <= 0x71; ++s) expected.insert(s);
    EXPECT_EQ(filled, expected);

    // Alt-C and Alt-E reach the door as ordinary extended keys.
    test::Console.keys = {0, 0x2E, 0, 0x12};
    std::string got;
    while (control::PollInput()) got += static_cast<char>(control::GetKey());
    EXPECT_EQ(got, std::string("\0\x2E\0\x12", 4));
}

TEST_F(HotkeysTest, AltFunctionKeysRunTheirOwnSysopCommand) {
    static std::vector<std::string> shown;
    shown.clear();
    control::DisplayFileHook = [](const PString& name, const PString&, uint8_t) -> uint8_t {
        shown.push_back(name.str());
        return 0;
    };
    std::vector<std::string> expected;
    for (int n = 1; n <= 10; ++n) {
        Session.config.set(cfg::sysopCommand(n), PString("#FKEY" + std::to_string(n)));
        expected.push_back("FKEY" + std::to_string(n));
    }
    for (int n = 1; n <= 10; ++n) press(static_cast<uint8_t>(kAltF1 + n - 1));
    EXPECT_EQ(shown, expected);
}

TEST_F(HotkeysTest, ChangeSecurityDigitRules) {
    const struct {
        std::string typed;
        uint16_t level, timeLeft;
    } cases[] = {
        {"250\r", 250, 90},
        {"\x1b", 100, 60},              // no change at all
        {"25\x1b", 100, 60},
        {"\b\r", 10, 30},               // backspace first: the shown level div 10
        {"\r", 100, 90},                // the current level applied again
        {"9999999\r", 9999, 120},       // nines past 65535 are ignored
        {"6553565535\r", 65535, 999},
        {"x!5\r", 5, 10},               // other keys are ignored and leave the first digit's rule
        {"3\b\b7\r", 7, 10},
        {std::string("\0\x35\r", 3), 5, 10},  // an extended key's scan byte counts as a character
    };
    for (const auto& c : cases) {
        Session.exitInfo.set(ei::securityLevel, 100);
        Session.exitInfo.set(ei::timeLeft, 60);
        press(kAltS, c.typed);
        EXPECT_TRUE(test::Console.keys.empty()) << testing::PrintToString(c.typed);
        EXPECT_EQ(level(), c.level) << testing::PrintToString(c.typed);
        EXPECT_EQ(timeLeft(), c.timeLeft) << testing::PrintToString(c.typed);
    }
}

TEST_F(HotkeysTest, ChangeSecurityShowsTheValueBeingTyped) {
    platform::Crt.textAttr = 0x1E;
    watchPrompts();
    press(kAltS, "25\x1b");
    ASSERT_EQ(promptsSeen.size(), 5u);  // the hotkey's two bytes, then three keys
    const char* rows[] = {"Enter new security: 100_", "Enter new security: 2_", "Enter new security: 25_"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(promptsSeen[2 + i].row, padded(rows[i]));
        EXPECT_EQ(promptsSeen[2 + i].attr, text::StatusAttr());
    }
    EXPECT_EQ(test::ScreenRow(24), std::string(80, ' '));
    EXPECT_EQ(platform::Crt.textAttr, 0x1E);
    EXPECT_EQ(sent(), "");  // the caller sees none of it
}

TEST_F(HotkeysTest, SetPagingModeTakesHOorNFromTheKeyboard) {
    const struct {
        uint8_t before;
        std::string typed;
        uint8_t after;
    } cases[] = {
        {2, std::string("\0\x48", 2), 1},  // Up arrow: its scan byte is "H"
        {1, "o", 2},
        {1, "xyN", 3},
        {3, "a\x1b", 3},
    };
    for (const auto& c : cases) {
        host::writePagingMode(c.before);
        press(kAltO, c.typed);
        EXPECT_TRUE(test::Console.keys.empty()) << testing::PrintToString(c.typed);
        EXPECT_EQ(host::readPagingMode(), c.after) << testing::PrintToString(c.typed);
    }
}

TEST_F(HotkeysTest, SetPagingModePromptsOnTheStatusRows) {
    platform::Crt.soundOn = true;
    watchPrompts();
    press(kAltO, "h");
    ASSERT_EQ(promptsSeen.size(), 3u);
    EXPECT_EQ(promptsSeen[2].row, padded("Paging options: Paging Hours/Off/oN. (H/O/N)"));
    EXPECT_EQ(promptsSeen[2].attr, text::StatusAttr());
    EXPECT_FALSE(platform::Crt.soundOn);
    EXPECT_EQ(host::readPagingMode(), 1);
}

TEST_F(HotkeysTest, FrozenStatusLineDisablesPagingAndSecurityPrompts) {
    Session.statusFrozen = true;
    press(kAltO, "N");
    press(kAltS, "5\r");
    EXPECT_EQ(test::Console.keyReads, 4);  // only the hotkeys themselves were read
    EXPECT_FALSE(test::FileExists(tmp.file("PageStat.RA")));
    EXPECT_EQ(level(), 100);
}

// With a "LockOut" file shown to its end (0) the caller gets no prompt 37;
// without one (1) it is the prompt. The lock-out itself is the same.
class LockOutTest : public HotkeysTest, public testing::WithParamInterface<uint8_t> {};

TEST_P(LockOutTest, SuspendsTheCallerAndHangsUp) {
    static uint8_t result;
    static std::string asked;
    result = GetParam();
    control::DisplayFileHook = [](const PString& name, const PString& stop, uint8_t paging) -> uint8_t {
        asked = name.str() + "|" + stop.str() + "|" + std::to_string(paging);
        return result;
    };
    Session.exitInfo.set(ei::timeLeft, 45);
    Session.exitInfo.set(ei::minutesUsed, 10);
    EXPECT_EQ(pressHalts(kAltL), 0);
    EXPECT_EQ(asked, "LockOut||0");
    bool prompted =
        sent().find("Sorry, but your access to this system has been suspended by the sysop.") != std::string::npos;
    EXPECT_EQ(prompted, result != 0);
    EXPECT_EQ(level(), 0);
    EXPECT_EQ(timeLeft(), 0);
    EXPECT_EQ(Session.exitInfo.get(ei::minutesUsed), 55);
    EXPECT_EQ(line->dtrDrops, 1);
    EXPECT_NE(log().find("User disconnected after lockout message."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(LockOutFile, LockOutTest, testing::Values<uint8_t>(0, 1));

TEST_F(HotkeysTest, HangUpRemoteDropsDtrAndTheWatchEndsTheSession) {
    EXPECT_EQ(pressHalts(kAltH), std::nullopt);
    EXPECT_EQ(line->dtrDrops, 1);
    line->carrier = false;  // the modem has hung up
    EXPECT_EQ(test::HaltOf([] { control::PollInput(); }), 0);
    EXPECT_NE(log().find("Carrier lost."), std::string::npos);
}

// On a line the BBS relays and cannot be asked to hang up (its pty under
// ENiGMA½ or WWIV), lowering DTR only lets go of the line: the log says so
// and claims no disconnect, for the sysop's hang-up, the lock-out and
// keyboard inactivity alike.
TEST_F(HotkeysTest, HangUpsOnALineThatCannotHangUpAreLoggedAsWhatHappened) {
    const struct {
        const char* what;
        uint8_t key;  // 0: four idle minutes instead
        const char* logged;
        const char* claim;  // what the log says where the line does hang up
    } cases[] = {
        {"Alt-H", kAltH, "Line closed; script cannot hang up: the caller is back at the BBS.", "Carrier lost."},
        {"Alt-L", kAltL, "Lockout message shown; script cannot hang up: the caller is back at the BBS.",
         "User disconnected after lockout message."},
        {"inactivity", 0, "Keyboard inactivity timeout; script cannot hang up: the caller is back at the BBS.",
         "Keyboard inactivity timeout. User disconnected."},
    };
    for (const auto& c : cases) {
        for (bool relay : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (relay ? " on a relay" : " on the caller's line"));
            std::remove(tmp.file("RA.LOG").c_str());
            SetUp();
            platform::Fossil.ports[0].line.dropsCaller = !relay;
            if (c.key) {
                pressHalts(c.key);
            } else {
                Session.onInactivity = control::WarnInactivity;
                Session.idleTicks = 4 * 1092 + 1;
            }
            test::HaltOf([] { control::PollInput(); });  // the watch finds the line gone
            EXPECT_EQ(line->dtrDrops, 1);
            EXPECT_EQ(log().find(relay ? c.claim : c.logged), std::string::npos) << log();
            EXPECT_NE(log().find(relay ? c.logged : c.claim), std::string::npos) << log();
        }
    }
}

TEST_F(HotkeysTest, HangUpLocalAndQuitEndTheProgram) {
    EXPECT_EQ(pressHalts(kAltQ), 0);
    EXPECT_EQ(line->dtrDrops, 0);  // the caller stays on line, back in the BBS
    Session.hotkeyReady = true;
    Session.localMode = true;
    EXPECT_EQ(pressHalts(kAltH), 0);
}

TEST_F(HotkeysTest, SysopNextToggles) {
    press(kAltN);
    EXPECT_EQ(Session.exitInfo.get(ei::sysopNext), 1);
    press(kAltN);
    EXPECT_EQ(Session.exitInfo.get(ei::sysopNext), 0);
}

TEST_F(HotkeysTest, UpAddsAMinuteWithoutAWarning) {
    Session.exitInfo.set(ei::timeLeft, 2);
    press(kUp);
    EXPECT_EQ(timeLeft(), 3);
    EXPECT_EQ(Session.exitInfo.get(ei::minutesUsed), 0xFFFF);  // minutes used may go below zero
    EXPECT_EQ(sent().find("WARNING"), std::string::npos);
}

TEST_F(HotkeysTest, DownTakesAWholeMinuteWithItsWarning) {
    Session.exitInfo.set(ei::timeLeft, 4);
    Session.minuteTicks = 500;
    press(kDown);
    EXPECT_EQ(timeLeft(), 3);
    EXPECT_EQ(Session.exitInfo.get(ei::minutesUsed), 1);
    EXPECT_LT(Session.minuteTicks, 500u);  // the partial minute was dropped
    EXPECT_NE(sent().find("WARNING -- Time remaining: 3 minutes!\a"), std::string::npos);
}

TEST_F(HotkeysTest, DownAtTheLastMinuteEndsTheSession) {
    Session.exitInfo.set(ei::timeLeft, 1);
    EXPECT_EQ(pressHalts(kDown), 0);
    EXPECT_EQ(timeLeft(), 0);
    EXPECT_NE(sent().find("Sorry, daily time limit exceeded -- call back tomorrow."), std::string::npos);
}

TEST_F(HotkeysTest, SysopShellRunsTheInterpreterOnASavedScreen) {
    static std::vector<std::string> commands;
    static bool clearedForChild;
    commands.clear();
    control::RunCommandHook = [](const PString& command) {
        commands.push_back(command.str());
        clearedForChild = true;
        for (int r = 0; r < platform::kScreenRows; ++r) clearedForChild = clearedForChild && test::ScreenRow(r) == std::string(80, ' ');
        platform::CrtWrite(reinterpret_cast<const uint8_t*>("child output"), 12);
    };
    Session.shellEnterText = PString("\r\nGoing to DOS\r\n");
    Session.shellLeaveText = PString("\r\nBack\r\n");
    platform::Write(platform::Output, "Before the shell");
    sent();
    press(kAltJ);
    EXPECT_TRUE(clearedForChild);
    EXPECT_EQ(sent(), "\r\nGoing to DOS\r\n\r\nBack\r\n");  // the local clear is not sent
    std::string screen;
    for (int r = 0; r < platform::kScreenRows; ++r) screen += test::ScreenRow(r);
    EXPECT_NE(screen.find("Before the shell"), std::string::npos);
    EXPECT_NE(screen.find("Going to DOS"), std::string::npos);
    EXPECT_EQ(screen.find("child output"), std::string::npos);

    Session.config.set(cfg::shellOption, 1);
    press(kAltJ);
    EXPECT_EQ(commands, (std::vector<std::string>{"*C", "*C*M"}));
}

TEST_F(HotkeysTest, LineNoiseFollowsThePickRule) {
    // Per pick: a value above 32 is drawn again, at most twice; an excluded
    // value starts the pick over.
    static const uint8_t draws[] = {1, 40, 50, 60, 40, 5, 40, 50, 96, 26, 0};
    static std::size_t next;
    next = 0;
    control::NoiseDraw = [] { return draws[next++ % sizeof draws]; };
    press(kAltG);
    std::string expected;
    for (int i = 0; i < 17; ++i) expected += std::string("\x3c\x05\x00", 3);
    EXPECT_EQ(sent(), expected);
}

TEST_F(HotkeysTest, LineNoiseIs51BytesWithoutExcludedOnes) {
    const std::set<uint8_t> excluded = {1, 6, 11, 12, 17, 19, 22, 23, 25, 26, 96};
    // The burst as written: the expander would act on some of its bytes
    // (a bell goes to the caller only, a command code is dropped).
    control::ConsoleExpand = control::ConsoleIdentity;
    for (uint32_t seed : {1u, 2u, 3u, 12345u}) {
        control::SeedLineNoise(seed);
        press(kAltG);
        std::string noise = sent();
        ASSERT_EQ(noise.size(), 51u) << seed;
        for (char c : noise) EXPECT_EQ(excluded.count(static_cast<uint8_t>(c)), 0u) << seed << " " << int(uint8_t(c));
    }
}

}  // namespace
