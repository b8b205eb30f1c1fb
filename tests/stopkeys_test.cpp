// Stop keys and the more prompt.
#include <gtest/gtest.h>

#include "control/keys.h"
#include "control/stopkeys.h"
#include "host/state.h"
#include "platform/crt.h"
#include "platform/fossil.h"
#include "platform/textio.h"
#include "support/testsupport.h"

using namespace zt;
using host::Session;

namespace {

class StopKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetRuntime();
        line = &test::StartScriptedSession();
    }
    platform::ScriptLine* line = nullptr;
};

const PStr<80> kMore("YN= Continue? [Yes/no/=]");

}  // namespace

TEST_F(StopKeysTest, ArmedSetStopsAtTheStopKeyAndLosesOtherKeys) {
    control::SetStopKeys(PString("sS"));
    line->toDoor = "x";
    EXPECT_FALSE(control::StopKeyPressed());  // x is lost
    line->toDoor = "s";
    platform::Write(platform::Output, "abc");  // the console sees the s: output stops after a
    EXPECT_EQ(line->fromDoor, "a");
    EXPECT_TRUE(control::StopKeyPressed());
    line->acceptLimit = line->fromDoor.size();  // output the line still holds
    platform::Write(platform::Output, "more");
    uint64_t purges = platform::Fossil.calls[0x09];
    EXPECT_EQ(control::TakeStopKey(), 's');
    EXPECT_EQ(platform::Fossil.calls[0x09], purges + 1);  // unsent output thrown away
    EXPECT_TRUE(Session.stopKeys.empty());
}

TEST_F(StopKeysTest, EmptySetTakesAnyKey) {
    EXPECT_FALSE(control::StopKeyPressed());
    line->toDoor = "q";
    EXPECT_TRUE(control::StopKeyPressed());
    EXPECT_EQ(control::TakeStopKey(), 'q');
}

TEST_F(StopKeysTest, ExtendedKeysNeverStop) {
    control::SetStopKeys(PString("sS"));
    line->toDoor = "\x1b[A";
    EXPECT_FALSE(control::StopKeyPressed());
    EXPECT_FALSE(control::PollInput());
}

TEST_F(StopKeysTest, MorePromptKeysAndErase) {
    const struct {
        std::string keys;
        uint8_t chosen;
    } cases[] = {
        {"\r", 1}, {"y", 1}, {"Y", 1}, {"=", 3}, {"N", 2}, {"n", 2}, {"x\x1b[Ak", 0}, {"x\x1b[An", 2},
    };
    for (const auto& c : cases) {
        test::TakeSent(*line);
        line->toDoor = c.keys;
        if (c.chosen == 0) {
            line->toDoor += "y";  // the ignored keys, then one that answers
            EXPECT_EQ(control::MorePrompt(kMore), 1) << c.keys;
        } else {
            EXPECT_EQ(control::MorePrompt(kMore), c.chosen) << c.keys;
        }
    }
    platform::Crt.textAttr = 0x1E;
    test::TakeSent(*line);
    line->toDoor = "y";
    control::MorePrompt(kMore);
    std::string erase;
    for (int i = 0; i < 20; ++i) erase += "\b \b";
    // The prompt in colour 7 (what the caller has already), then the colour
    // back (yellow on blue) and the erase.
    EXPECT_EQ(line->fromDoor, "Continue? [Yes/no/=]\x1b[1;33;44m" + erase);
}

TEST_F(StopKeysTest, APromptTooShortNeverWaits) {
    EXPECT_EQ(control::MorePrompt(PStr<80>("YN")), 1);
    EXPECT_EQ(line->fromDoor, "");
}
