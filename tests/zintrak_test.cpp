// The terminal test's own steps: its settings file and the refusal of a
// caller without ANSI, run in-process on a host tree.
#include <gtest/gtest.h>

#include <cstring>

#include "door/zintrak.h"
#include "host/records.h"
#include "host/state.h"
#include "platform/fossil.h"
#include "platform/textio.h"
#include "support/scriptedcaller.h"
#include "support/testsupport.h"

using namespace zt;
namespace ei = host::exitinfo;

namespace {

using ZintrakTest = test::TreeTest;

const char* const kRefusal =
    "You are a sad little L4M3R, who thinks he's an 3133713 boy!!\r\n \r\n"
    "OI!! Get an ANSi compliant terminal program or u can't use this!\r\n \r\n"
    "Now go and download some decent Terminal software...\r\n \r\n"
    "Press <ENTER> to return !...\r\n";

}  // namespace

TEST_F(ZintrakTest, SettingsFileValues) {
    struct Case {
        const char* text;
        std::array<int16_t, 13> values;
    };
    const Case cases[] = {
        {"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10\r\n11\r\n12\r\n2400\r\n", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 2400}},
        // Twelve values: the minimum speed is 0.
        {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0}},
        {"", {}},
        // Blanks, tabs and empty lines before a value; anything after it on its line.
        {"\r\n\r\n  \t-5 marquee column\r\n+7\tand a remark\n32767\n-32768 x y\n", {-5, 7, 32767, -32768}},
    };
    for (const auto& c : cases) {
        test::WriteBytes(tmp.file("voq-zt.cfg"), c.text);
        door::Settings = {};
        test::InDir(tmp.path(), [] { door::readSettings(); });
        const auto& s = door::Settings;
        std::array<int16_t, 13> got{s.marqueeColumn,     s.marqueeRow,      s.marqueeWidth,    s.marqueeColour,
                                    s.speedGaugeColumn,  s.speedGaugeRow,   s.ansiGaugeColumn, s.ansiGaugeRow,
                                    s.avatarGaugeColumn, s.avatarGaugeRow, s.slowGaugeColumn, s.slowGaugeRow,
                                    s.minimumSpeed};
        EXPECT_EQ(got, c.values) << c.text;
    }
}

TEST_F(ZintrakTest, BadSettingsStopBeforeTheSession) {
    struct Case {
        const char* text;  // nullptr: no settings file
        int exitCode;
        const char* report;
    };
    const Case cases[] = {
        {nullptr, 2, "voq-zt.cfg: cannot open (file not found)"},
        {"20\n19\nforty\n", 106, "voq-zt.cfg: value 3 is not a whole number from -32768 to 32767"},
        {"70000\n", 106, "voq-zt.cfg: value 1 is not a whole number"},
    };
    for (const auto& c : cases) {
        test::ResetRuntime();
        test::TempDir dir;
        tools::HostTreeOptions o;
        o.dir = dir.path();
        auto t = test::MakeTree(o);
        auto before = test::ReadBytes(dir.file("EXITINFO.BBS"));
        ::unlink(dir.file("voq-zt.cfg").c_str());
        if (c.text) test::WriteBytes(dir.file("voq-zt.cfg"), c.text);
        int code = test::RunDoor(door::zintrakProgram, t.nodeDir);
        EXPECT_EQ(code, c.exitCode);
        // One line on the local console and nothing written to the host's files.
        const std::string& out = test::Console.text;
        EXPECT_EQ(out.rfind("Runtime error ", 0), 0u) << out;
        EXPECT_NE(out.find(c.report), std::string::npos) << out;
        EXPECT_EQ(out.find("\r\n"), out.size() - 2) << out;
        EXPECT_EQ(test::ReadBytes(dir.file("EXITINFO.BBS")), before);
        EXPECT_FALSE(test::FileExists(dir.file("RA.LOG")));
    }
}

TEST_F(ZintrakTest, CallerWithoutAnsiIsTurnedAway) {
    tools::HostTreeOptions o;
    o.ansi = false;
    auto t = tree(o);
    auto before = test::ReadBytes(tmp.file("EXITINFO.BBS"));
    test::Console.keys.push_back(13);
    int code = test::RunDoor(door::zintrakProgram, t.nodeDir);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(test::Console.keys.empty());  // the ENTER was taken
    const std::string& out = test::Console.text;
    auto at = out.find(kRefusal);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at - 5, 5), "<CLS>");  // on a cleared screen
    EXPECT_EQ(out.substr(at + std::strlen(kRefusal)), "\r\n");  // the ENTER's echo

    // Written back with only the end time and the status page changed.
    auto after = test::ReadBytes(tmp.file("EXITINFO.BBS"));
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (i >= ei::doorEndTime.off && i <= ei::doorEndTime.off + 5u) continue;
        if (i == ei::statusPage.off) continue;  // the door hid the bar: page 10
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
    EXPECT_EQ(std::string(after.begin() + ei::doorEndTime.off, after.begin() + ei::doorEndTime.off + 6), "\x05" "15:45");
}

TEST_F(ZintrakTest, AnsiCallerPassesTheCheck) {
    auto t = tree();
    int code = test::RunDoor(door::zintrakProgram, t.nodeDir);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(test::Console.text.find("L4M3R"), std::string::npos);
    EXPECT_EQ(test::Console.keyReads, 0);
    EXPECT_TRUE(host::Session.statusFrozen);
    EXPECT_EQ(test::ReadBytes(tmp.file("EXITINFO.BBS"))[ei::doorEndTime.off], 5);
}

TEST_F(ZintrakTest, RefusalReachesTheCallerAndTheCallersEnterEndsIt) {
    tools::HostTreeOptions o;
    o.ansi = false;
    o.speed = 2400;
    auto t = tree(o);
    auto& line = platform::FossilAttachScript(0);
    line.toDoor = "\r";
    test::Console.keys.clear();
    int code = test::RunDoor(door::zintrakProgram, t.nodeDir);
    EXPECT_EQ(code, 0);
    // The caller gets the clear of an ANSI-less terminal, then the refusal
    // and the echo of the ENTER that ended it.
    EXPECT_NE(line.fromDoor.find(std::string(kRefusal) + "\r\n"), std::string::npos) << line.fromDoor;
    EXPECT_NE(test::Console.text.find(kRefusal), std::string::npos);
    EXPECT_EQ(test::ReadBytes(tmp.file("EXITINFO.BBS"))[ei::doorEndTime.off], 5);
    EXPECT_EQ(test::Console.keyReads, 0);  // the sysop typed nothing
}

TEST_F(ZintrakTest, CallerWhoHangsUpAtTheRefusalEndsTheSession) {
    tools::HostTreeOptions o;
    o.ansi = false;
    o.speed = 2400;
    auto t = tree(o);
    auto before = test::ReadBytes(tmp.file("EXITINFO.BBS"));
    auto& line = platform::FossilAttachScript(0);
    line.carrierLostAfter = std::strlen(kRefusal) / 2;  // gone in the middle of the refusal
    test::Console.keys.clear();
    int code = test::RunDoor(door::zintrakProgram, t.nodeDir);
    EXPECT_EQ(code, 0);
    auto after = test::ReadBytes(tmp.file("EXITINFO.BBS"));
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[ei::doorEndTime.off], 5);
    std::string log(reinterpret_cast<const char*>(test::ReadBytes(tmp.file("RA.LOG")).data()),
                    test::ReadBytes(tmp.file("RA.LOG")).size());
    EXPECT_NE(log.find("Carrier lost."), std::string::npos) << log;
}

// ------------------------------------------------ the door on a slow line

namespace {

// The whole door for an ANSI caller whose line takes bps, a 2 KB gauge
// screen first; the caller presses ENTER 200 ms after the marquee's first
// frame has reached the terminal. Where the line's queue is hidden (a BBS's
// relay, the caller's own buffers), only the line's rate (the record's
// speed, or the measured one) tells the door how far behind the caller is;
// where the kernel holds it, the door sees it too.
struct SlowRun {
    int64_t exitUs = 0, lastByteUs = 0, enterUs = -1;
    std::string got;  // everything the door sent, read or still on its way
};

SlowRun RunOnSlowLine(const test::TempDir& dir, int64_t bps, bool measured, bool kernelQueue) {
    test::ResetRuntime();
    tools::HostTreeOptions o;
    o.dir = dir.path();
    o.speed = static_cast<uint16_t>(measured ? 38400 : bps);
    o.settings[12] = 0;  // nobody is too slow
    auto t = test::MakeTree(o);
    if (measured) {
        auto cfg = test::ReadBytes(dir.file("voq-zt.cfg"));
        test::WriteBytes(dir.file("voq-zt.cfg"), std::string(cfg.begin(), cfg.end()) + "1\r\n");
    }
    std::string picture = "\x1b[2J";
    for (int row = 0; row < 24; ++row) picture += std::string(78, 'a' + row) + "\r\n";
    test::WriteBytes(dir.file("VOQ-ZT.ANS"), picture.substr(0, 2048));
    auto& line = platform::FossilAttachScript(0);
    test::ScriptedCaller caller;
    if (kernelQueue) {
        line.queueLimit = 4096;
        line.bytesPerSecond = static_cast<std::size_t>(bps / 10);
    } else {
        caller.bps = bps;
    }
    SlowRun run;
    caller.shown = [&](uint8_t b, int64_t atUs) {
        if (b != ']' || run.enterUs >= 0) return;
        run.enterUs = atUs + 200'000;
        caller.typeAt(run.enterUs, "\r");
    };
    caller.attach(line);
    test::Console.keys.clear();
    EXPECT_EQ(test::RunDoor(door::zintrakProgram, t.nodeDir), 0);
    run.exitUs = platform::MonoUs();
    run.got = line.fromDoor + line.queue;
    run.lastByteUs = kernelQueue ? line.queueReadMs * 1000 + static_cast<int64_t>(line.queue.size()) * 10'000'000 / bps
                                 : caller.readAllAtUs();
    return run;
}

}  // namespace

// The marquee and the banner never run far ahead of a slow caller: after
// ENTER the caller's last byte arrives within a second of the door's exit,
// whether the door knows the line's speed from the record or measured it,
// and whether it can see the line's queue or not.
TEST(SlowLine, CallersLastByteComesWithinASecondOfTheDoorsExit) {
    for (int64_t bps : {300, 2400, 9600}) {
        for (bool measured : {false, true}) {
            for (bool kernelQueue : {false, true}) {
                SCOPED_TRACE(std::to_string(bps) + (measured ? " bps measured" : " bps from the record") +
                             (kernelQueue ? ", the kernel's queue" : ", a hidden queue"));
                test::TempDir dir;
                SlowRun run = RunOnSlowLine(dir, bps, measured, kernelQueue);
                ASSERT_GE(run.enterUs, 0) << "the marquee never reached the caller";
                EXPECT_NE(run.got.find("Zintrak! - V1.40 - "), std::string::npos);
                EXPECT_LE(run.lastByteUs - run.exitUs, 1'000'000)
                    << "ENTER at " << run.enterUs / 1000 << " ms, exit at " << run.exitUs / 1000 << " ms";
            }
        }
    }
}
