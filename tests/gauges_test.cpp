// The terminal test's gauge screen, the fourth gauge's verdict, the marquee
// and the closing banner, on the simulated clock.
#include <gtest/gtest.h>

#include "control/console.h"
#include "door/gauges.h"
#include "door/zintrak.h"
#include "host/state.h"
#include "io/port.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "support/testsupport.h"
#include "text/expander.h"

using namespace zt;
using host::Session;
namespace ei = host::exitinfo;

namespace {

class GaugesTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetRuntime();
        line = &test::StartScriptedSession(true, false);
        control::ConsoleExpand = text::ExpandChar;
        door::Settings = {20, 19, 40, 11, 28, 7, 28, 9, 28, 11, 28, 13, 1200};
        Session.exitInfo.set(ei::timeLeft, 60);
    }
    std::string cells(int col, int row, int n) { return test::ScreenRow(row - 1).substr(col - 1, n); }
    platform::ScriptLine* line = nullptr;
};

std::string squares(int n) { return std::string(n, '\xFE'); }

}  // namespace

TEST(GaugeFrames, GrowTwoCellsWithATip) {
    EXPECT_EQ(std::string(door::GaugeFrame(1).view()), squares(2) + "\xF9\xFA");
    EXPECT_EQ(std::string(door::GaugeFrame(12).view()), squares(24) + "\xF9\xFA");
    EXPECT_EQ(std::string(door::GaugeFrame(13).view()), squares(26));
}

TEST_F(GaugesTest, GaugesShowTheirValuesAndTakeTheirTicks) {
    Session.exitInfo.set(ei::baudRate, 2400);
    int32_t t0 = platform::BiosTicks();
    door::showGauges();
    // Twelve one-tick frames and nine ticks after each full bar.
    EXPECT_EQ(platform::BiosTicks() - t0, 4 * (12 + 9));
    for (int row : {7, 9, 11, 13}) EXPECT_EQ(cells(28, row, 26), squares(26)) << row;
    EXPECT_EQ(cells(57, 7, 5), " 2400");
    EXPECT_EQ(cells(57, 9, 7), " Yup!! ");
    EXPECT_EQ(cells(57, 11, 7), " Nope! ");
    EXPECT_EQ(platform::CellAttr(57, 6), 15);
    EXPECT_EQ(platform::CellAttr(28, 6), 14);
    EXPECT_EQ(platform::WhereX(), 57);
    EXPECT_EQ(platform::WhereY(), 13);
}

// A fast line gets every frame; on a slow one a frame that finds the line
// full is left out, never a bar's last frame or its value, and the time the
// gauges take stays the same.
TEST_F(GaugesTest, FramesAreLeftOutOnlyWhereTheLineIsFull) {
    for (int64_t bps : {57600, 2400, 300}) {
        SetUp();
        Session.exitInfo.set(ei::baudRate, static_cast<uint16_t>(bps));
        io::ComSetLineSpeed(bps);
        int32_t t0 = platform::BiosTicks();
        door::showGauges();
        EXPECT_EQ(platform::BiosTicks() - t0, 4 * (12 + 9)) << bps;
        std::string sent = test::TakeSent(*line);
        std::size_t tips = 0, full = 0;
        for (std::size_t at = 0; (at = sent.find("\xF9\xFA", at)) != std::string::npos; ++at) ++tips;
        for (std::size_t at = 0; (at = sent.find(squares(26), at)) != std::string::npos; ++at) ++full;
        if (bps == 57600) {
            EXPECT_EQ(tips, 48u);
        } else {
            EXPECT_LT(tips, 48u) << bps;
        }
        EXPECT_EQ(full, 4u) << bps;
        std::string value = " " + std::to_string(bps);
        EXPECT_NE(sent.find(value), std::string::npos) << bps;
        EXPECT_NE(sent.find(" Yup!! "), std::string::npos) << bps;
    }
}

TEST_F(GaugesTest, VerdictOfTheFourthGauge) {
    const struct {
        uint16_t speed;
        int16_t minimum;
        bool local, ansi;
        bool hungUp;
    } cases[] = {
        {2400, 1200, false, true, false}, {1200, 1200, false, true, false}, {300, 1200, false, true, true},
        {300, 0, false, true, false},     {300, -5, false, true, false},    {38400, 32767, false, true, false},
        {0, 1200, true, true, false},     {2400, 1200, false, false, true},
    };
    for (const auto& c : cases) {
        SetUp();
        Session.exitInfo.set(ei::baudRate, c.speed);
        Session.localMode = c.local;
        Session.ansi = c.ansi;
        door::Settings.minimumSpeed = c.minimum;
        door::Settings.slowGaugeColumn = 40;  // " Yup!!" beside the bar at 69, " Nope!" at its fixed place
        door::judgeSpeed();
        EXPECT_EQ(cells(57, 13, 6), " Nope!") << c.speed << " " << c.minimum;
        EXPECT_EQ(cells(69, 13, 6) == " Yup!!", c.hungUp) << c.speed << " " << c.minimum;
        EXPECT_EQ(line->dtrDrops, c.hungUp ? 1 : 0) << c.speed << " " << c.minimum;
    }
}

TEST(Marquee, TextsAndFeed) {
    PString current = door::MarqueeFirstText(), feed = door::MarqueeSecondText();
    std::size_t firstLen = current.size(), feedLen = feed.size();
    EXPECT_EQ(door::MarqueeClosingText().size(), 59u);
    EXPECT_EQ(feedLen, 62u);  // 20 spaces, the greetings, a space
    for (std::size_t i = 0; i < feedLen; ++i) door::MarqueeStep(current, feed);
    EXPECT_EQ(current.size(), firstLen);  // the feed kept the length
    for (std::size_t i = 0; i + 1 < firstLen; ++i) door::MarqueeStep(current, feed);
    EXPECT_EQ(current.size(), 1u);
    door::MarqueeStep(current, feed);
    EXPECT_EQ(current, door::MarqueeClosingText());
}

TEST_F(GaugesTest, MarqueeScrollsUntilEnterThenTheBannerEnds) {
    io::ComSetLineSpeed(57600);  // a line on which nothing waits for room
    line->toDoor = "x\x1b[A";  // ignored keys first
    int32_t t0 = platform::BiosTicks();
    std::optional<int> code;
    // Let a few steps pass, then ENTER.
    std::string first = std::string(door::MarqueeFirstText().view());
    code = test::HaltOf([&] {
        // The marquee polls the caller every tick; ENTER is queued after the ignored keys.
        line->toDoor += "\r";
        door::runMarquee();
    });
    EXPECT_EQ(code, 0);
    // Three keys (x, then the extended pair) were read on ticks of their own,
    // ENTER at the start of the fourth, which it ends at once; then the
    // banner: 12 one-tick waits and 27 ticks.
    int32_t ticks = platform::BiosTicks() - t0;
    EXPECT_EQ(ticks, 3 + 12 + 27);
    EXPECT_EQ(cells(23, 10, 19), "Zintrak! - V1.40 - ");
    EXPECT_EQ(platform::CellAttr(22, 9), 15);  // the banner ends in white
}

TEST_F(GaugesTest, MarqueeWindowHoldsWidthMinusOneCharacters) {
    door::DrawMarquee(PString("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ"));
    EXPECT_EQ(cells(20, 19, 41), "[0123456789abcdefghijklmnopqrstuvwxyzABC]");
    EXPECT_EQ(platform::CellAttr(20, 18), 11);
    door::DrawMarquee(PString("short "));  // a shorter text leaves the rest of the window alone
    EXPECT_EQ(cells(20, 19, 41), "[short 6789abcdefghijklmnopqrstuvwxyzABC]");
    door::Settings.marqueeWidth = 1;  // no window: brackets only
    door::DrawMarquee(PString("zzz"));
    EXPECT_EQ(cells(20, 19, 2), "[]");
}
