// Key input from both sides: the caller's sequences decoded, the local
// keyboard first, hotkeys and status keys, the waits and the delay.
#include <gtest/gtest.h>

#include "control/hotkeys.h"
#include "control/keys.h"
#include "host/state.h"
#include "io/multitasker.h"
#include "platform/clock.h"
#include "platform/fossil.h"
#include "support/testsupport.h"

using namespace zt;
using host::Session;

namespace {

// Feeds keystrokes from a scripted caller's line and from the fake local keyboard, then checks
// what the door receives through PollInput and GetKey. A poll gathers input into the remote or
// local queue in Session, and GetKey takes one byte at a time, so an extended key arrives as a 0
// followed by its scan code. Time comes from a simulated clock, which lets waits be measured in
// BIOS ticks. Session, the hotkey table and the console are global, so the runtime is reset before
// each test.
class KeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetRuntime();
        line = &test::StartScriptedSession();
    }
    // Every key byte the door gets while input keeps coming.
    std::string drain() {
        std::string got;
        while (control::PollInput()) got += static_cast<char>(control::GetKey());
        return got;
    }
    platform::ScriptLine* line = nullptr;
};

// The explicit length keeps the zero byte; built from the literal alone, the string would be
// empty.
std::string pair(uint8_t scan) { return std::string("\0", 1) + static_cast<char>(scan); }

}  // namespace

TEST_F(KeysTest, CallerBytesDecodeIntoKeyCodes) {
    // Known escape sequences and control bytes become 0 plus a scan code. Sequences that are not
    // recognised, such as ESC [ 5, come through byte for byte, and a 0 with nothing after it is
    // dropped. The last case shows that decoding stops at the A and leaves the x as an ordinary
    // key.
    const struct {
        std::string sent, keys;
    } cases[] = {
        {"\x1b[A", pair(0x48)},          {"\x1b[B", pair(0x50)},
        {"\x1b[C", pair(0x4D)},          {"\x1b[D", pair(0x4B)},
        {"\x1b[H", pair(0x47)},          {"\x1b[K", pair(0x4F)},
        {"\x1b[5", "\x1b[5"},            {"\x1bOA", "\x1bOA"},
        {"\x1b", "\x1b"},                {std::string("\0\x23", 2), pair(0x23)},
        {std::string("\0", 1), ""},      {"\x01", pair(0x73)},
        {"\x03", pair(0x51)},            {"\x06", pair(0x74)},
        {"\x07", pair(0x53)},            {"\x12", pair(0x49)},
        {"\x16", pair(0x52)},            {"\x7f", pair(0x53)},
        {"a\r", "a\r"},                  {"\x1b[Ax", pair(0x48) + "x"},
    };
    for (const auto& c : cases) {
        line->toDoor = c.sent;
        EXPECT_EQ(drain(), c.keys) << testing::PrintToString(c.sent);
    }
}

TEST_F(KeysTest, LoneEscapeWaitsAHundredMilliseconds) {
    line->toDoor = "\x1b";
    int32_t t0 = platform::BiosTicks();
    EXPECT_EQ(drain(), "\x1b");
    // At about 18.2 ticks a second, 100 ms is 1.8 ticks, so 1 or 2 tick changes are seen depending
    // on where in a tick the wait began.
    int32_t ticks = platform::BiosTicks() - t0;
    EXPECT_GE(ticks, 1);
    EXPECT_LE(ticks, 2);
}

TEST_F(KeysTest, RemoteKeysNeverRunHotkeys) {
    // Static because the handler is a lambda without captures; it is cleared by hand since it
    // outlives the test.
    static int runs = 0;
    runs = 0;
    control::Hotkeys[0x23] = [] { ++runs; };
    line->toDoor = std::string("\0\x23", 2);
    EXPECT_EQ(drain(), pair(0x23));
    EXPECT_EQ(runs, 0);
    test::Console.keys = {0, 0x23};
    // The handler consumed the key, so the poll reports nothing waiting for the door.
    EXPECT_FALSE(control::PollInput());
    EXPECT_EQ(runs, 1);
}

// The handler presses its own hotkey again. The second press must land in the local queue as an
// ordinary pair instead of running the handler once more, which would recurse without end.
TEST_F(KeysTest, HotkeyPressedInsideAHandlerIsQueued) {
    static std::string inside;
    control::Hotkeys[0x23] = [] {
        test::Console.keys = {0, 0x23};
        control::PollInput();
        inside = Session.localKeys.view();
    };
    test::Console.keys = {0, 0x23};
    control::PollInput();
    EXPECT_EQ(inside, pair(0x23));
    EXPECT_TRUE(Session.hotkeyReady);
}

// Stop keys are empty while a handler runs and come back afterwards, so output made by the handler
// is not cut off by them.
TEST_F(KeysTest, HotkeyHandlerRunsWithoutStopKeys) {
    static std::string during;
    control::Hotkeys[0x10] = [] { during = Session.stopKeys.view(); };
    Session.stopKeys = PString("sS");
    test::Console.keys = {0, 0x10};
    control::PollInput();
    EXPECT_EQ(during, "");
    EXPECT_EQ(Session.stopKeys, PString("sS"));
}

TEST_F(KeysTest, FunctionKeysAreNotQueued) {
    for (uint8_t f = 0x3B; f <= 0x44; ++f) {
        test::Console.keys = {0, f};
        EXPECT_FALSE(control::PollInput()) << int(f);
    }
    // A frozen status line does not turn function keys into door input: F3 is still swallowed.
    Session.statusFrozen = true;
    test::Console.keys = {0, 0x3D};
    EXPECT_FALSE(control::PollInput());
    test::Console.keys = {0, 0x48};  // Up with no hotkey installed: an ordinary key
    EXPECT_EQ(drain(), pair(0x48));
}

TEST_F(KeysTest, LocalKeysComeFirstButNeverSplitARemotePair) {
    line->toDoor = "r";
    test::Console.keys = {'l'};
    EXPECT_EQ(drain(), "lr");

    line->toDoor = "\x1b[A";
    // This poll decodes the whole sequence into two queued bytes. The local key then arrives
    // between the two reads, and the scan code must still come out before it, or the door would
    // pair the 0 with the wrong byte.
    ASSERT_TRUE(control::PollInput());
    EXPECT_EQ(control::GetKey(), 0);
    test::Console.keys = {'l'};
    EXPECT_EQ(control::GetKey(), 0x48);
    EXPECT_EQ(control::GetKey(), 'l');
    EXPECT_FALSE(Session.lastKeyLocal == false);
}

TEST_F(KeysTest, WaitForKeyInSkipsEverythingElse) {
    line->toDoor = "ab\x1b[Ac\r";
    EXPECT_EQ(control::WaitForKeyIn(PString("\r")), '\r');
    line->toDoor = "x\x1b[Ay";
    // Waiting for 0 matches any extended key. Its scan byte is consumed as well, so only the y is
    // left.
    EXPECT_EQ(control::WaitForKeyIn(PString::ofChar(0)), 0);
    EXPECT_EQ(drain(), "y");
}

TEST_F(KeysTest, QueuesStopTakingAt250Bytes) {
    line->toDoor = std::string(300, 'k');
    // 400 polls are more than the 300 bytes sent, so it is the queue's limit that stops the
    // intake. The other 50 remain on the line or in the driver's receive buffer.
    for (int i = 0; i < 400; ++i) control::PollInput();
    EXPECT_EQ(Session.remoteKeys.size(), 250u);
    EXPECT_EQ(line->toDoor.size() + platform::Fossil.ports[0].rxLen, 50u);
}

// A caller (or the sysop) who types far ahead of a door that reads no keys:
// once the queue is full a wait still sleeps a tick, and the keys beyond the
// queue are kept, not lost, and come through in order once the door reads.
TEST_F(KeysTest, AFullQueueNeverTurnsAWaitIntoASpin) {
    for (bool local : {false, true}) {
        test::ResetRuntime();
        // The reset discards the earlier session, so the line pointer has to be fetched again.
        line = &test::StartScriptedSession();
        std::string typed;
        // The repeating alphabet makes a lost or swapped key visible in the final comparison.
        for (int i = 0; i < 20000; ++i) typed += static_cast<char>('a' + i % 26);
        if (local) test::Console.keys.assign(typed.begin(), typed.end());
        else line->toDoor = typed;
        for (int i = 0; i < 300; ++i) control::PollInput();
        PString& queue = local ? Session.localKeys : Session.remoteKeys;
        ASSERT_EQ(queue.size(), 250u) << local;

        int32_t t0 = platform::BiosTicks();
        io::ReleaseTimeSlice();
        ASSERT_EQ(platform::BiosTicks() - t0, 1) << local;  // slept the tick out

        int64_t waits = platform::SimulatedIdleWaits();
        t0 = platform::BiosTicks();
        control::DoorDelay(1000);
        EXPECT_EQ(platform::BiosTicks() - t0, 18) << local;
        EXPECT_LE(platform::SimulatedIdleWaits() - waits, 18) << local;  // one wait a tick
        // Draining returns the 250 queued keys and then the 19750 still held back, in the order
        // typed.
        EXPECT_EQ(drain(), typed) << local;
    }
}

TEST_F(KeysTest, DoorDelayCountsWholeTicks) {
    const struct {
        uint16_t ms;
        int32_t ticks;
    } cases[] = {{0, 0}, {27, 0}, {28, 1}, {82, 1}, {83, 2}, {1000, 18}};
    // Delays round to the nearest tick of about 54.9 ms: 27 ms is 0.49 of a tick and gives 0, 28
    // ms is 0.51 and gives 1, 82 ms is 1.49 and gives 1, 83 ms is 1.51 and gives 2.
    for (const auto& c : cases) {
        int32_t t0 = platform::BiosTicks();
        control::DoorDelay(c.ms);
        EXPECT_EQ(platform::BiosTicks() - t0, c.ticks) << c.ms;
    }
}

TEST_F(KeysTest, DoorDelayEndsAcrossMidnight) {
    // The clock starts a fifth of a second before midnight, when the BIOS tick count falls back to
    // 0. A delay that waited for start plus 18 would never see that value reached.
    test::ResetRuntime(platform::DateTime{2026, 7, 4, 6, 23, 59, 59, 80});
    test::StartScriptedSession();
    control::DoorDelay(1000);
    int32_t now = platform::BiosTicks();
    EXPECT_LT(now, 20);  // a moment after midnight, not a day later
}

TEST_F(KeysTest, GetKeyIdlesBetweenPolls) {
    int64_t waits = platform::SimulatedIdleWaits();
    control::DoorDelay(550);
    // 550 ms is 10 ticks, so this asks for at least one idle wait in each.
    EXPECT_GE(platform::SimulatedIdleWaits() - waits, 10);
}

TEST_F(KeysTest, InactivityHandlerDisconnects) {
    static uint16_t minutes = 0;
    Session.onInactivity = [](uint16_t m) {
        minutes = m;
        return m >= 4;
    };
    // A minute is counted as 1092 ticks, so 1093 reports 1 and 4 * 1092 + 5 reports 4. The handler
    // returns false for the first, and the session goes on; true for the second makes the poll
    // drop DTR and halt.
    Session.idleTicks = 1093;
    EXPECT_FALSE(control::PollInput());
    EXPECT_EQ(minutes, 1);
    Session.idleTicks = 4 * 1092 + 5;
    EXPECT_EQ(test::HaltOf([] { control::PollInput(); }), 0);
    EXPECT_EQ(minutes, 4);
    EXPECT_EQ(line->dtrDrops, 1);
}

TEST_F(KeysTest, PauseKeyWaitsForAnyKey) {
    Session.pauseKeys = PString("p");
    line->toDoor = "pxq";
    EXPECT_EQ(control::GetKey(), 'q');  // p paused, x ended the pause and was consumed
    EXPECT_EQ(Session.pauseKeys, PString("p"));
}

TEST_F(KeysTest, CarrierLossEndsAWaitInsideAnEscapeSequence) {
    line->toDoor = "\x1b[";
    // Carrier goes once both bytes are read, leaving the decoder waiting for the rest of the
    // sequence. That wait has to notice the loss and halt.
    line->hangUpWhenDrained = true;
    EXPECT_EQ(test::HaltOf([] { control::GetKey(); }), 0);
    EXPECT_FALSE(line->carrier);
}

TEST_F(KeysTest, FunctionKeysSwitchPagesOnTheSysopsScreenOnly) {
    Session.exitInfo.set(host::exitinfo::userName, PString("Test Caller"));
    test::Console.keys = {0, 0x3B};  // F1
    control::PollInput();
    EXPECT_EQ(Session.exitInfo.get(host::exitinfo::statusPage), 1);
    EXPECT_EQ(test::ScreenRow(23).substr(0, 11), "Test Caller");
    test::Console.keys = {0, 0x44};  // F10: the bar goes, the door has 25 lines again
    control::PollInput();
    EXPECT_EQ(Session.exitInfo.get(host::exitinfo::statusPage), 10);
    EXPECT_EQ(test::ScreenRow(23), std::string(80, ' '));
    // Neither the page switch nor the clearing of the bar may send anything to the caller.
    EXPECT_EQ(line->fromDoor, "");
}
