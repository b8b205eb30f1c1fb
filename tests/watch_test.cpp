// The watch on the simulated clock: minutes counted down with their warnings
// and the end, inactivity, carrier, adjustments and midnight.
#include <gtest/gtest.h>

#include "control/keys.h"
#include "control/watch.h"
#include "host/state.h"
#include "io/port.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "support/testsupport.h"
#include "text/statusbar.h"

using namespace zt;
using host::Session;
namespace ei = host::exitinfo;

namespace {

const std::string kMinutesLeft = "WARNING -- Time remaining: ";
const std::string kTimeUp = "Sorry, daily time limit exceeded -- call back tomorrow.\r\n";

class WatchTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void start(const platform::DateTime& when = platform::DateTime{2026, 7, 4, 6, 15, 45, 2, 0}) {
        test::ResetRuntime(when);
        line = &test::StartScriptedSession();
        Session.config.set(host::configra::logFileName, PString::fromBytes(
            reinterpret_cast<const uint8_t*>(log().data()), log().size()));
        Session.exitInfo.set(ei::timeLeft, 60);
        Session.exitInfo.set(ei::minutesUsed, 10);
        control::WatchSession();  // the start-up run: takes the starting tick
        Session.onTimeWarning = control::WarnTimeLeft;
        // Idle minutes pass too in these tests; the inactivity tests put the
        // handler in themselves.
        Session.onInactivity = nullptr;
    }
    std::string log() const { return tmp.file("RA.LOG"); }
    std::string logText() const {
        auto b = test::ReadBytes(log());
        return std::string(b.begin(), b.end());
    }
    // Lets whole minutes (1092 ticks each) pass in a door that keeps polling.
    void passMinutes(int n) {
        for (int i = 0; i < n; ++i) {
            control::DoorDelay(60'060);
            control::PollInput();  // the poll that sees the delay's last tick
        }
    }
    uint16_t timeLeft() const { return Session.exitInfo.get(ei::timeLeft); }
    test::TempDir tmp;
    platform::ScriptLine* line = nullptr;
};

std::string warning(int m) { return kMinutesLeft + std::to_string(m) + " minutes!\a\r\n"; }

}  // namespace

TEST_F(WatchTest, LastMinutesWarnThenTheSessionEnds) {
    Session.exitInfo.set(ei::timeLeft, 4);
    passMinutes(3);
    EXPECT_EQ(line->fromDoor, warning(3) + warning(2) + warning(1));
    EXPECT_EQ(Session.exitInfo.get(ei::minutesUsed), 13);
    test::TakeSent(*line);
    EXPECT_EQ(test::HaltOf([&] { passMinutes(1); }), 0);
    EXPECT_EQ(line->fromDoor, kTimeUp);
    EXPECT_EQ(timeLeft(), 0);
}

TEST_F(WatchTest, OneMinuteAtStartGivesNoWarning) {
    Session.exitInfo.set(ei::timeLeft, 1);
    EXPECT_EQ(test::HaltOf([&] { passMinutes(2); }), 0);
    EXPECT_EQ(line->fromDoor, kTimeUp);
}

TEST_F(WatchTest, AMinuteIs1092TicksAndFrozenTimeIsNotCounted) {
    control::DoorDelay(59'000);
    EXPECT_EQ(timeLeft(), 60);
    Session.timeFrozen = true;
    passMinutes(3);
    EXPECT_EQ(timeLeft(), 60);
    Session.timeFrozen = false;
    control::DoorDelay(2'000);
    EXPECT_EQ(timeLeft(), 59);
}

TEST_F(WatchTest, AdjustingMovesBothCountersAMinuteAtATime) {
    Session.exitInfo.set(ei::minutesUsed, 1);
    control::AdjustTimeLeft(3);
    EXPECT_EQ(timeLeft(), 63);
    EXPECT_EQ(static_cast<int16_t>(Session.exitInfo.get(ei::minutesUsed)), -2);
    control::AdjustTimeLeft(-5);
    EXPECT_EQ(timeLeft(), 58);
    EXPECT_EQ(Session.exitInfo.get(ei::minutesUsed), 3);
    EXPECT_EQ(line->fromDoor, "");  // no warning for adjustments
}

TEST_F(WatchTest, TimeWrappedBelowZeroEndsTheSession) {
    Session.exitInfo.set(ei::timeLeft, 0);
    EXPECT_EQ(test::HaltOf([&] { passMinutes(1); }), 0);  // 65535 minutes left: gone below zero
}

TEST_F(WatchTest, MissedPollsCatchUpMinuteByMinute) {
    Session.exitInfo.set(ei::timeLeft, 200);
    platform::AdvanceSimulatedMs(90LL * 60 * 1000);  // ninety minutes without a poll
    control::WatchSession();
    EXPECT_EQ(timeLeft(), 110);
    control::WatchSession();
    EXPECT_EQ(timeLeft(), 110);  // counted once
}

TEST_F(WatchTest, FourIdleMinutesWarnThenDisconnect) {
    Session.onInactivity = control::WarnInactivity;
    int32_t t0 = platform::BiosTicks();
    EXPECT_EQ(test::HaltOf([] { control::GetKey(); }), 0);
    int32_t idle = platform::BiosTicks() - t0;
    EXPECT_GT(idle, 4 * 1092);
    EXPECT_LT(idle, 4 * 1092 + 40);
    EXPECT_NE(line->fromDoor.find("You are about to be disconnected for inactivity!\a\r\n"), std::string::npos);
    EXPECT_NE(line->fromDoor.find("* User Inactivity Timeout, Disconnecting *\a\r\n"), std::string::npos);
    EXPECT_EQ(line->dtrDrops, 1);
    EXPECT_NE(logText().find("Keyboard inactivity timeout. User disconnected."), std::string::npos);
}

TEST_F(WatchTest, QueuedKeysRestartTheIdleCountStatusKeysDoNot) {
    Session.onInactivity = control::WarnInactivity;
    const std::string warned = "disconnected for inactivity";
    passMinutes(3);
    control::DoorDelay(1000);
    ASSERT_NE(test::TakeSent(*line).find(warned), std::string::npos);
    line->toDoor = "x";  // a caller's key restarts the count
    EXPECT_EQ(control::GetKey(), 'x');
    passMinutes(3);
    control::DoorDelay(1000);
    ASSERT_NE(test::TakeSent(*line).find(warned), std::string::npos);
    EXPECT_EQ(line->dtrDrops, 0);
    // Status-page keys are not queued and do not count as keys.
    test::Console.keys = {0, 0x3B, 0, 0x3C};
    EXPECT_EQ(test::HaltOf([&] { passMinutes(1); }), 0);
    EXPECT_EQ(line->dtrDrops, 1);
}

TEST_F(WatchTest, LocalSessionSkipsTheCarrierButTimeStillRunsOut) {
    Session.localMode = true;
    line->carrier = false;
    control::WatchSession();
    Session.exitInfo.set(ei::timeLeft, 1);
    EXPECT_EQ(test::HaltOf([&] { passMinutes(1); }), 0);
}

TEST_F(WatchTest, CarrierLostInsideAnEscapeSequenceIsLogged) {
    line->toDoor = "\x1b[";
    line->hangUpWhenDrained = true;
    EXPECT_EQ(test::HaltOf([] { control::GetKey(); }), 0);
    EXPECT_NE(logText().find("Carrier lost."), std::string::npos);
}

TEST_F(WatchTest, RunningAcrossMidnightLosesAtMostOneInterval) {
    start(platform::DateTime{2026, 7, 4, 6, 23, 59, 30, 0});
    passMinutes(2);
    // Two minutes passed; the interval across midnight (one delay step) is lost.
    EXPECT_EQ(timeLeft(), 59);
    EXPECT_GE(Session.minuteTicks, 1000u);
}

TEST_F(WatchTest, StatusFieldsFollowBetweenRepaints) {
    text::StatusLine(1);
    control::AdjustTimeLeft(1);
    EXPECT_EQ(test::ScreenRow(24).substr(22, 10), "61 mins   ");
    control::AdjustTimeLeft(40);
    EXPECT_EQ(test::ScreenRow(24).substr(22, 10), "101 mins  ");
    Session.exitInfo.set(ei::wantsChat, 1);
    control::WatchSession();
    EXPECT_EQ(test::ScreenRow(24).substr(56, 12), "[WANTS CHAT]");
    EXPECT_EQ(platform::CellAttr(56, 24), text::ChatAttr());
    EXPECT_TRUE(text::ChatAttr() & 0x80);

    text::StatusLine(4);
    control::WatchSession();
    EXPECT_EQ(test::ScreenRow(23).substr(67, 12), "[Time:15:45]");
    text::FastWrite(67, 23, PString("[Time:--:--]"));
    control::WatchSession();
    EXPECT_EQ(test::ScreenRow(23).substr(67, 12), "[Time:--:--]");  // not yet a minute
    platform::AdvanceSimulatedMs(61'000);
    control::WatchSession();
    EXPECT_EQ(test::ScreenRow(23).substr(67, 12), "[Time:15:46]");
    EXPECT_EQ(line->fromDoor, "");  // the bar never reaches the caller
}

// The last words before the door drops the caller (time used up, inactivity)
// wait for the line, but a caller who takes nothing for two seconds is not
// waited for as long as the stall limit.
TEST_F(WatchTest, EndingTextWaitsBrieflyForACallerWhoReadsNothing) {
    for (int kind = 0; kind < 2; ++kind) {
        start();
        line->acceptLimit = line->fromDoor.size();  // the caller stops reading
        int32_t t0 = platform::BiosTicks();
        if (kind == 0) {
            control::WarnTimeLeft(0);
        } else {
            EXPECT_TRUE(control::WarnInactivity(4));
        }
        int32_t ticks = platform::BiosTicks() - t0;
        EXPECT_GE(ticks, 36) << kind;
        EXPECT_LE(ticks, 60) << kind;  // not the minute of the stall limit
        EXPECT_FALSE(io::ComCarrier()) << kind;
    }
}
