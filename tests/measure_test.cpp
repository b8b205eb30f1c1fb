// Measuring the caller's terminal: scripted terminals that answer (or not)
// on the simulated clock, a telnet client on loopback that tells its window
// size and terminal types, and whole runs of the door with measuring on.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <libtelnet.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "control/console.h"
#include "control/keys.h"
#include "door/gauges.h"
#include "door/zintrak.h"
#include "host/records.h"
#include "host/state.h"
#include "io/port.h"
#include "io/screen.h"
#include "kit/measure.h"
#include "platform/clock.h"
#include "platform/fossil.h"
#include "support/answerterm.h"
#include "support/doorrun.h"
#include "support/scriptedcaller.h"
#include "support/syncterm.h"
#include "support/testsupport.h"
#include "zintrak/output.h"

using namespace zt;
using host::Session;
namespace ei = host::exitinfo;

namespace {

using test::ScriptedCaller;

class MeasureTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetRuntime();
        line = &test::StartScriptedSession(true, false);
        caller.attach(*line);
    }
    platform::ScriptLine* line = nullptr;
    ScriptedCaller caller;
};

std::string Keys() {
    std::string k;
    while (control::PollInput()) k.push_back(static_cast<char>(control::GetKey()));
    return k;
}

}  // namespace

// The probe's wait for input: what has come by the time it starts ends it
// at once, what comes during it ends it then, and nothing lets it run out.
TEST_F(MeasureTest, InputThatHasComeEndsTheWaitAtOnce) {
    const struct {
        const char* what;
        int64_t arrivesAfterUs;  // -1: nothing comes
        int64_t tookUs;
    } cases[] = {{"come before the wait", 0, 0}, {"coming during it", 7'000, 7'000}, {"nothing", -1, 50'000}};
    for (const auto& c : cases) {
        SetUp();
        uint8_t buf[16];
        EXPECT_EQ(platform::FossilPeekInput(0, buf, sizeof buf), 0u) << c.what;
        if (c.arrivesAfterUs >= 0) caller.typeAfter(c.arrivesAfterUs, "x");
        int64_t t0 = platform::MonoUs();
        platform::FossilWaitInput(0, 50);
        EXPECT_EQ(platform::MonoUs() - t0, c.tookUs) << c.what;
        EXPECT_EQ(platform::FossilPeekInput(0, buf, sizeof buf), c.arrivesAfterUs >= 0 ? 1u : 0u) << c.what;
    }
}

TEST_F(MeasureTest, TerminalsAnswerAsTheyAre) {
    struct Case {
        const char* name;
        bool ansi, answers, avatar, utf8;
        int cols, rows;
        int64_t delayUs;
        const char* log;
    } cases[] = {
        {"everything", true, true, true, true, 80, 25, 12'000,
         "Measured: ANSI yes, AVATAR yes, UTF-8 yes, screen 80x25, TTYPE not asked, round trip 12 ms"},
        {"plain ANSI, 8-bit", true, true, false, false, 132, 50, 40'000,
         "Measured: ANSI yes, AVATAR no, UTF-8 no, screen 132x50, TTYPE not asked, round trip 40 ms"},
        {"slow to answer", true, true, true, false, 80, 24, 900'000,
         "Measured: ANSI yes, AVATAR yes, UTF-8 no, screen 80x24, TTYPE not asked, round trip 900 ms"},
        {"ANSI that never answers", true, false, false, true, 80, 25, 12'000,
         "Measured: ANSI no answer, AVATAR no answer, UTF-8 no answer, screen no answer, TTYPE not asked, "
         "round trip no answer, line no answer; judged by the record"},
        {"no ANSI at all", false, false, false, false, 80, 25, 12'000,
         "Measured: ANSI no answer, AVATAR no answer, UTF-8 no answer, screen no answer, TTYPE not asked, "
         "round trip no answer, line no answer; judged by the record"},
        // Shows ^V, ETX and EOT as glyphs, and a UTF-8 letter as two.
        {"SyncTERM", true, true, false, false, 80, 25, 12'000,
         "Measured: ANSI yes, AVATAR no, UTF-8 no, screen 80x25, TTYPE not asked, round trip 12 ms"},
    };
    for (const auto& c : cases) {
        SetUp();
        caller.term.ansi = c.ansi;
        caller.term.answers = c.answers;
        caller.term.avatar = c.avatar;
        caller.term.utf8 = c.utf8;
        caller.term.cols = c.cols;
        caller.term.rows = c.rows;
        caller.term.glyphs = std::string(c.name) == "SyncTERM";
        caller.delayUs = c.delayUs;
        caller.attach(*line);
        int64_t t0 = platform::MonoUs();
        kit::Measurement m = kit::MeasureTerminal();
        int64_t took = platform::MonoUs() - t0;
        std::string log = kit::MeasurementLogText(m);
        EXPECT_EQ(log.rfind(c.log, 0), 0u) << c.name << ": " << log;
        EXPECT_EQ(m.ansi, c.answers) << c.name;
        if (c.answers) {
            EXPECT_NE(log.find(", line "), std::string::npos);
            EXPECT_GT(m.lineBps, 0) << c.name;
        } else {
            // Silence costs the first wait, within the limit, and the request
            // a terminal without ANSI printed is wiped off its line.
            EXPECT_LE(took, kit::kSilentLimitMs * 1000) << c.name;
            EXPECT_GE(took, kit::kFirstAnswerMs * 1000) << c.name;
            EXPECT_EQ(caller.term.text(1), "") << c.name;
        }
        // What the probes printed is wiped right after their answers.
        EXPECT_TRUE(caller.term.blank()) << c.name << ": " << caller.term.text(2) << "|" << caller.term.text(5);
        platform::AdvanceSimulatedMs(3000);  // anything still on its way has come
        EXPECT_EQ(Keys(), "") << c.name << ": no answer reaches the door as keys";
    }
}

TEST_F(MeasureTest, ThroughputOfAThrottledLine) {
    for (int64_t bps : {300, 1200, 2400, 9600, 33600, 38400, 115200}) {
        SetUp();
        caller.bps = bps;
        caller.attach(*line);
        int64_t t0 = platform::MonoUs();
        kit::Measurement m = kit::MeasureTerminal();
        // Within 2 %, and never above what the line carries.
        EXPECT_NEAR(static_cast<double>(m.lineBps), static_cast<double>(bps), bps * 0.02) << bps;
        EXPECT_LE(m.lineBps, bps);
        EXPECT_FALSE(m.lineAtLeast) << bps;
        // About a second of blocks, after the requests before them.
        EXPECT_LT(platform::MonoUs() - t0, 6'000'000) << bps;
    }
}

// A relay that moves 1,024 bytes a 100 ms step (102,400 bps) between the
// door and a quick terminal: whatever the phase of its steps, the figure is
// never above its rate, and where the steps hide the line's timing it is
// only a lower bound.
TEST_F(MeasureTest, ThroughARelayThatMovesDataInStepsNeverAboveItsRate) {
    for (int64_t phaseUs : {0, 25'000, 50'000, 75'000, 99'000}) {
        SetUp();
        caller.relayBytes = 1024;
        caller.relayPhaseUs = phaseUs;
        caller.delayUs = 1'000;
        caller.attach(*line);
        kit::Measurement m = kit::MeasureTerminal();
        SCOPED_TRACE(kit::MeasurementLogText(m));
        EXPECT_GT(m.lineBps, 9600);
        EXPECT_LE(m.lineBps, 102'400);
        EXPECT_EQ(door::SpeedText(m.lineBps, m.lineAtLeast).back(), m.lineAtLeast ? '+' : '0' + m.lineBps % 10);
    }
}

TEST(LineRate, SlopeWhereTheTimingHoldsElseWhatIsSure) {
    // A line of 2400 bps (4,167 us a byte) behind a 30 ms round trip, the
    // answers a little late now and then; the relay's steps of 100 ms for
    // 1,024 bytes; a line so quick that its blocks end inside the grain.
    auto smooth = [](int64_t b, int64_t late) { return kit::LineSample{b, 30'000 + b * 4'167 + late}; };
    auto stepped = [](int64_t b) { return kit::LineSample{b, 100'000 * ((b + 1023) / 1024 + 1)}; };
    // SyncTERM at 9600 bps takes a byte every 1,042 us, the first at once.
    auto firstAtOnce = [](int64_t b) { return kit::LineSample{b, 300 + (b - 1) * 1'042}; };
    const struct {
        const char* what;
        std::vector<kit::LineSample> samples;
        int64_t atMostBps, atLeastBps;
        bool lowerBound;
    } cases[] = {
        {"smooth", {smooth(4, 300), smooth(4, 0), smooth(14, 2000), smooth(20, 0), smooth(116, 0), smooth(220, 900)},
         2400, 2352, false},
        {"in steps", {stepped(4), stepped(4), stepped(20), stepped(132), stepped(1028), stepped(4100)}, 102'400, 9600, true},
        // A block in steps that happened to come quicker than the round trip's requests.
        {"in steps, a large sample quickest", {{10, 200'402}, {10, 200'370}, {14, 200'426}, {132, 200'256}, {1028, 300'591},
                                               {5641, 701'142}}, 102'400, 9600, true},
        {"first byte at once", {firstAtOnce(10), firstAtOnce(10), firstAtOnce(23), firstAtOnce(132), firstAtOnce(722)},
         9600, 9408, false},
        {"quicker than the grain", {{4, 100}, {20, 120}, {132, 300}, {1'048'580, 50'000}}, INT64_MAX, 100'000'000, true},
        {"no samples", {}, -1, -1, false},
    };
    for (const auto& c : cases) {
        kit::LineRate r = kit::LineRateOf(c.samples);
        EXPECT_LE(r.bps, c.atMostBps) << c.what;
        EXPECT_GE(r.bps, c.atLeastBps) << c.what;
        EXPECT_EQ(r.atLeast, c.lowerBound) << c.what;
    }
}

// A terminal that floods answers to no request (ESC [ 7 ; 7 R in large
// blocks, as fast as the line brings them) cannot hold the probe: every
// wait ends at its deadline, and the door reads the flood no faster than a
// pause a look.
TEST_F(MeasureTest, FloodOfAnswersOnTheWrongRowEndsEveryWaitAtItsDeadline) {
    std::string flood;
    for (int i = 0; i < 1000; ++i) flood += "\x1b[7;7R";
    int reads = 0;
    line->onRead = [&](platform::ScriptLine& l) {
        if (++reads < 1'000'000 && l.toDoor.size() < 65536) l.toDoor += flood;
    };
    int64_t t0 = platform::MonoUs();
    kit::Measurement m = kit::MeasureTerminal();
    int64_t tookMs = (platform::MonoUs() - t0) / 1000;
    EXPECT_LE(tookMs, kit::kProbeLimitMs);
    EXPECT_LT(reads, 4 * tookMs) << tookMs << " ms";
    EXPECT_EQ(m.lineBps, kit::kNoAnswer);
}

TEST_F(MeasureTest, KeysTypedDuringTheProbeStayInOrder) {
    line->toDoor = "a";                 // typed before the probe began
    caller.typeAfter(5'000, "\x1b[A");  // Up, between the first request and its answer
    caller.typeAfter(30'000, "b");
    caller.typeAfter(31'000, "\x1b[12");  // the start of what looks like an answer, then not
    caller.typeAfter(32'000, "x");
    kit::Measurement m = kit::MeasureTerminal();
    EXPECT_TRUE(m.ansi);
    EXPECT_EQ(m.cols, 80);
    EXPECT_EQ(m.utf8, 0);
    EXPECT_EQ(Keys(), std::string("a\0\x48" "b\x1b[1" "2x", 9));
}

TEST_F(MeasureTest, StaleAndLateAnswersArePassedOverAndNeverReachTheDoor) {
    caller.term.avatar = true;
    caller.term.utf8 = true;
    caller.lateUs[5] = 700'000;  // the screen-size answer, after its wait, amid the throughput blocks
    line->toDoor = "\x1b[9;9R";   // and an answer before anything was asked
    kit::Measurement m = kit::MeasureTerminal();
    EXPECT_EQ(m.roundTripUs, 12'000);
    EXPECT_EQ(m.cols, 0);
    EXPECT_EQ(m.utf8, 1);
    EXPECT_EQ(m.avatar, 1);
    EXPECT_GT(m.lineBps, 0);
    platform::AdvanceSimulatedMs(3000);  // anything still on its way has come
    EXPECT_EQ(Keys(), "");
}

TEST_F(MeasureTest, SessionFollowsWhatWasMeasured) {
    struct Case {
        bool recordAnsi, recordAvatar;
        bool termAnswers, termAvatar, termUtf8;
        bool writeBack;
        bool ansi, avatar;           // the session's flags afterwards
        uint8_t attribute, attribute2;  // the record's bytes afterwards (0x41 / 0x84 around the flag bits)
        bool utf8Line;
    } cases[] = {
        // The record is wrong both ways; measuring alone changes only the session.
        {false, true, true, false, true, false, true, false, 0x41, 0x86, true},
        // ... and mode 2 puts the answered flags into the record too.
        {false, true, true, false, true, true, true, false, 0x49, 0x84, true},
        {true, false, true, true, false, true, true, true, 0x49, 0x86, false},
        // A terminal that answered nothing leaves everything as the record says.
        {false, true, false, false, true, true, false, true, 0x41, 0x86, false},
        {true, false, false, true, false, true, true, false, 0x49, 0x84, false},
    };
    for (const auto& c : cases) {
        SetUp();
        Session.exitInfo.set(ei::attribute, static_cast<uint8_t>(0x41 | (c.recordAnsi ? ei::kAnsiBit : 0)));
        Session.exitInfo.set(ei::attribute2, static_cast<uint8_t>(0x84 | (c.recordAvatar ? ei::kAvatarBit : 0)));
        Session.ansi = c.recordAnsi;
        Session.avatar = c.recordAvatar;
        caller.term.answers = c.termAnswers;
        caller.term.avatar = c.termAvatar;
        caller.term.utf8 = c.termUtf8;
        caller.attach(*line);
        kit::Measured = kit::MeasureTerminal();
        kit::ApplyMeasurement(kit::Measured, c.writeBack);
        SCOPED_TRACE(kit::MeasurementLogText(kit::Measured));
        EXPECT_EQ(Session.ansi, c.ansi);
        EXPECT_EQ(Session.avatar, c.avatar);
        EXPECT_EQ(Session.exitInfo.get(ei::attribute), c.attribute);
        EXPECT_EQ(Session.exitInfo.get(ei::attribute2), c.attribute2);
        EXPECT_EQ(line->utf8, c.utf8Line);
        EXPECT_EQ(kit::Measured.utf8Switched, c.utf8Line);
        // From now on the caller is sent UTF-8 when the terminal wants it.
        test::TakeSent(*line);
        io::ComSendChar(0xDB);
        EXPECT_EQ(test::TakeSent(*line), c.utf8Line ? "\u2588" : "\xDB");
    }
}

// Any door on the kit may measure: the kit's terminal then says what the
// terminal answered, marked as measured, the rest as before; a terminal
// that answers nothing leaves the record's word, and a local call is never
// measured.
TEST_F(MeasureTest, TheKitsTerminalSaysWhatWasMeasured) {
    Session.exitInfo.set(ei::baudRate, 2400);
    Session.avatar = true;  // the record claims AVATAR
    caller.term.answers = true;
    caller.term.avatar = false;
    caller.term.utf8 = true;
    caller.attach(*line);
    line->toDoor += "ab";  // typed ahead: stays queued, in order
    zintrak::Terminal t = zintrak::MeasureTerminal();
    using zintrak::Source;
    EXPECT_TRUE(t.ansi);
    EXPECT_EQ(t.from.ansi, Source::Measured);
    EXPECT_FALSE(t.avatar);
    EXPECT_EQ(t.from.avatar, Source::Measured);
    EXPECT_TRUE(t.utf8);
    EXPECT_EQ(t.from.utf8, Source::Measured);
    EXPECT_EQ(t.columns, 80u);
    EXPECT_EQ(t.from.columns, Source::Measured);
    EXPECT_GT(t.speed, 2400u);  // the scripted line is faster than the record
    EXPECT_EQ(t.from.speed, Source::Measured);
    EXPECT_FALSE(Session.avatar);  // the kit now draws for what was measured
    EXPECT_EQ(Keys(), "ab");

    SetUp();
    Session.avatar = true;
    caller.term.answers = false;
    caller.attach(*line);
    t = zintrak::MeasureTerminal();
    EXPECT_TRUE(t.avatar);
    EXPECT_EQ(t.from.avatar, Source::Record);
    EXPECT_EQ(t.from.speed, Source::Record);

    SetUp();
    Session.localMode = true;
    kit::Measured = kit::Measurement{};
    t = zintrak::MeasureTerminal();
    EXPECT_FALSE(kit::Measured.taken);
}

TEST(MeasureSpeed, GaugeTextNeverPassesSixCharacters) {
    const struct {
        int64_t bps;
        const char* text;
    } cases[] = {{300, "300"},          {33600, "33600"},     {999'999, "999999"},
                 {1'000'000, "1M"},     {1'843'200, "1M"},    {2'000'000, "2M"},
                 {250'000'000, "250M"}, {int64_t{1} << 50, "99999M"}};
    for (const auto& c : cases) EXPECT_EQ(std::string(door::SpeedText(c.bps).view()), c.text) << c.bps;
}

// ------------------------------------------------------------- over telnet

namespace {

// A telnet client on the far end of a socket pair, run by a thread: it
// tells its window size and cycles through its terminal types when asked,
// and its terminal answers like the scripted one (without delay).
struct TelnetCaller {
    test::AnswerTerm term;
    std::vector<std::string> types{"xterm-256color", "XTERM", "ANSI"};
    bool tellsSize = true;
    int nawsCols = 100, nawsRows = 40;
    std::atomic<bool> stop{false};
    std::size_t nextType = 0;
    int fd = -1;
    telnet_t* tn = nullptr;
    std::thread thread;

    static void onEvent(telnet_t* t, telnet_event_t* ev, void* user) {
        auto& c = *static_cast<TelnetCaller*>(user);
        switch (ev->type) {
        case TELNET_EV_DATA:
            c.term.feed(std::string(ev->data.buffer, ev->data.size));
            if (!c.term.answer.empty()) {
                telnet_send(t, c.term.answer.data(), c.term.answer.size());
                c.term.answer.clear();
            }
            break;
        case TELNET_EV_SEND: {
            const char* p = ev->data.buffer;
            std::size_t n = ev->data.size;
            while (n) {
                ssize_t w = ::send(c.fd, p, n, MSG_NOSIGNAL);
                if (w <= 0) break;
                p += w;
                n -= static_cast<std::size_t>(w);
            }
            break;
        }
        case TELNET_EV_DO:
            if (ev->neg.telopt == TELNET_TELOPT_NAWS) {
                unsigned char size[4] = {static_cast<unsigned char>(c.nawsCols >> 8),
                                         static_cast<unsigned char>(c.nawsCols),
                                         static_cast<unsigned char>(c.nawsRows >> 8),
                                         static_cast<unsigned char>(c.nawsRows)};
                telnet_subnegotiation(t, TELNET_TELOPT_NAWS, reinterpret_cast<char*>(size), 4);
            }
            break;
        case TELNET_EV_TTYPE:
            if (ev->ttype.cmd == TELNET_TTYPE_SEND) {
                telnet_ttype_is(t, c.types[std::min(c.nextType, c.types.size() - 1)].c_str());
                ++c.nextType;
            }
            break;
        default: break;
        }
    }

    // Returns the door's end of the pair.
    int start() {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
        fd = sv[1];
        term.reset();
        static const telnet_telopt_t opts[] = {
            {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
            {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},   {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
            {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT}, {-1, 0, 0}};
        static const telnet_telopt_t refusing[] = {
            {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
            {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO}, {-1, 0, 0}};
        tn = telnet_init(tellsSize ? opts : refusing, onEvent, 0, this);
        thread = std::thread([this] {
            char buf[65536];
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                ssize_t r = ::read(fd, buf, sizeof buf);
                if (r <= 0) break;
                telnet_recv(tn, buf, static_cast<std::size_t>(r));
            }
        });
        return sv[0];
    }
    ~TelnetCaller() {
        stop = true;
        if (thread.joinable()) thread.join();
        if (tn) telnet_free(tn);
        if (fd >= 0) ::close(fd);
    }
};

// A started session whose COM1 is the telnet line, on the real clock.
void StartTelnetSession(int doorFd, const std::string& options = "") {
    test::ResetRuntime();
    platform::ClockInit();
    test::SetEnv("FOSSIL_COM1", "telnet-fd:" + std::to_string(doorFd) + options);
    auto& s = Session;
    s.exitInfo.set(ei::userName, PString("Test Caller"));
    s.exitInfo.set(ei::baudRate, 38400);
    s.exitInfo.set(ei::statusPage, 10);
    s.comPort = 1;
    s.started = s.hotkeyReady = s.countElapsed = true;
    s.remoteAttr = 7;
    io::ComStart();
    control::ConsoleInstall();
    s.ansi = true;
}

}  // namespace

TEST(MeasureTelnet, WindowSizeAndEveryTerminalType) {
    TelnetCaller caller;
    caller.term.cols = 100;
    caller.term.rows = 40;
    int doorFd = caller.start();
    ASSERT_GE(doorFd, 0);
    StartTelnetSession(doorFd);
    kit::Measurement m = kit::MeasureTerminal();
    std::string log = kit::MeasurementLogText(m);
    EXPECT_EQ(log.rfind("Measured: ANSI yes, AVATAR no, UTF-8 no, screen 100x40, "
                        "TTYPE xterm-256color/XTERM/ANSI, round trip ", 0), 0u) << log;
    EXPECT_EQ(m.types, caller.types);
    EXPECT_GT(m.lineBps, 0);
    EXPECT_EQ(Keys(), "");
}

TEST(MeasureTelnet, SilentClientThatRefusesTheOptionsCostsAtMostTheLimit) {
    TelnetCaller caller;
    caller.tellsSize = false;
    caller.term.answers = false;
    int doorFd = caller.start();
    ASSERT_GE(doorFd, 0);
    StartTelnetSession(doorFd);
    int64_t t0 = test::NowMs();
    kit::Measurement m = kit::MeasureTerminal();
    int64_t took = test::NowMs() - t0;
    EXPECT_FALSE(m.ansi);
    EXPECT_TRUE(m.types.empty());
    EXPECT_EQ(m.cols, 0);
    EXPECT_LE(took, kit::kSilentLimitMs + 200);
    EXPECT_GE(took, kit::kFirstAnswerMs - 50);
}

TEST(MeasureTelnet, SilentTerminalStillReportsTheTelnetWindow) {
    TelnetCaller caller;
    caller.term.answers = false;
    int doorFd = caller.start();
    ASSERT_GE(doorFd, 0);
    StartTelnetSession(doorFd);
    kit::Measurement m = kit::MeasureTerminal();
    std::string log = kit::MeasurementLogText(m);
    EXPECT_EQ(log, "Measured: ANSI no answer, AVATAR no answer, UTF-8 no answer, screen 100x40, "
                   "TTYPE xterm-256color/XTERM/ANSI, round trip no answer, line no answer; judged by the record");
}

// SyncTERM as it is: ANSI without AVATAR or UTF-8, an 80x25 screen, the
// same terminal type at every request; what its screen showed of the
// probes (glyphs for ^V, ETX, EOT, two for the UTF-8 letter) is wiped.
TEST(MeasureTelnet, SyncTermStandIn) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    test::SyncTermPeer term;
    term.start(sv[1]);
    StartTelnetSession(sv[0]);
    kit::Measurement m = kit::MeasureTerminal();
    term.stopNow();
    std::string log = kit::MeasurementLogText(m);
    EXPECT_EQ(log.rfind("Measured: ANSI yes, AVATAR no, UTF-8 no, screen 80x25, TTYPE syncterm, round trip ", 0), 0u)
        << log;
    EXPECT_TRUE(term.term.blank()) << term.term.text(2) << "|" << term.term.text(5);
    EXPECT_EQ(Keys(), "");
    ::close(sv[1]);
}

TEST(MeasureTelnet, Utf8LineSendsTheLetterAsItsOwnUtf8) {
    TelnetCaller caller;
    caller.term.utf8 = true;
    int doorFd = caller.start();
    ASSERT_GE(doorFd, 0);
    StartTelnetSession(doorFd, ",utf8");
    kit::Measured = kit::MeasureTerminal();
    kit::ApplyMeasurement(kit::Measured, false);
    EXPECT_EQ(kit::Measured.utf8, 1);
    EXPECT_FALSE(kit::Measured.utf8Switched);  // it was UTF-8 already
}

// ------------------------------------------------------- the whole door

namespace {

using DoorMeasureTest = test::TreeTest;

std::string ReadLog(const test::TempDir& tmp) {
    auto b = test::ReadBytes(tmp.file("RA.LOG"));
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST_F(DoorMeasureTest, ModesOfTheFourteenthValue) {
    struct Case {
        const char* value;  // what line 14 holds; nullptr: no line 14
        bool measured;
        bool written;       // the answered flags reach EXITINFO.BBS
        const char* logged;  // nullptr: nothing about the mode
    } cases[] = {
        {nullptr, false, false, nullptr},
        {"0   measuring off", false, false, nullptr},
        {"1", true, false, nullptr},
        {"2 and write back", true, true, nullptr},
        {"3", false, false, "voq-zt.cfg: value 14 is not 0, 1 or 2; the terminal is not measured"},
        {"; a remark", false, false, "voq-zt.cfg: value 14 is not 0, 1 or 2; the terminal is not measured"},
    };
    std::string unmeasured;  // what the caller got without a 14th value
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        test::ResetRuntime();
        test::TempDir dir;
        tools::HostTreeOptions o;
        o.dir = dir.path();
        o.ansi = false;  // the record says no ANSI, the terminal has it
        o.avatar = true;  // and AVATAR, which it has not
        o.speed = 2400;
        auto t = test::MakeTree(o);
        if (c.value) {
            auto cfg = test::ReadBytes(dir.file("voq-zt.cfg"));
            std::string text(cfg.begin(), cfg.end());
            test::WriteBytes(dir.file("voq-zt.cfg"), text + c.value + "\r\n");
        }
        auto before = test::ReadBytes(dir.file("EXITINFO.BBS"));
        auto& line = platform::FossilAttachScript(0);
        ScriptedCaller caller;
        caller.bps = 33600;
        caller.attach(line);
        line.toDoor = "\r";  // the caller's ENTER, typed early, ends the refusal or the marquee
        test::Console.keys.clear();
        int code = test::RunDoor(door::zintrakProgram, t.nodeDir);
        EXPECT_EQ(code, 0);
        std::string log = ReadLog(dir);
        auto after = test::ReadBytes(dir.file("EXITINFO.BBS"));
        ASSERT_EQ(after.size(), before.size());
        bool probed = line.fromDoor.find("\x1b[6n") != std::string::npos;
        EXPECT_EQ(probed, c.measured);
        // Not measuring is today's door, byte for byte.
        if (!c.value) unmeasured = line.fromDoor;
        if (!c.measured) {
            EXPECT_EQ(line.fromDoor, unmeasured);
        }
        EXPECT_EQ(log.find("Measured: ANSI yes, AVATAR no, UTF-8 no, screen 80x25") != std::string::npos, c.measured)
            << log;
        if (c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("value 14") != std::string::npos, c.logged != nullptr) << log;
        // A measured caller with ANSI is not refused, and the gauge shows
        // the measured speed; otherwise the record turns the caller away.
        EXPECT_EQ(line.fromDoor.find("L4M3R") == std::string::npos, c.measured);
        if (c.measured) {
            std::string gauge = " " + std::string(door::SpeedText(kit::Measured.lineBps).view());
            EXPECT_NEAR(static_cast<double>(kit::Measured.lineBps), 33600, 700);
            EXPECT_NE(line.fromDoor.find(gauge), std::string::npos) << gauge;
            // Gauge 2 says what the terminal did (ANSI), gauge 3 likewise (no AVATAR).
            auto yup = line.fromDoor.find(" Yup!! ");
            ASSERT_NE(yup, std::string::npos);
            EXPECT_EQ(line.fromDoor.find(" Yup!! ", yup + 1), std::string::npos);
            EXPECT_NE(line.fromDoor.find(" Nope! ", yup), std::string::npos);
        }
        // Only the ANSI and AVATAR bits of the record may change, and only in mode 2.
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (i >= ei::doorEndTime.off && i <= ei::doorEndTime.off + 5u) continue;
            if (i == ei::statusPage.off) continue;
            uint8_t want = before[i];
            if (c.written && i == ei::attribute.off) want = static_cast<uint8_t>(want | ei::kAnsiBit);
            if (c.written && i == ei::attribute2.off) want = static_cast<uint8_t>(want & ~ei::kAvatarBit);
            ASSERT_EQ(after[i], want) << "byte " << i;
        }
    }
}

// An ENTER typed in the probe's first half-second reaches the door after
// the probe, as it would have without it: the gauge screen's display file,
// which a waiting key stops and whose end drops type-ahead, does not take
// it, so it ends the marquee at its first poll (or, for a terminal that
// answers nothing, the refusal's prompt).
TEST_F(DoorMeasureTest, EnterTypedDuringTheProbeReachesTheDoorAfterIt) {
    const struct {
        bool answers;
        const char* ending;  // what the caller sees at the end
    } cases[] = {{true, "Zintrak! - V1.40 - "}, {false, "Press <ENTER> to return !..."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ending);
        test::ResetRuntime();
        test::TempDir dir;
        tools::HostTreeOptions o;
        o.dir = dir.path();
        o.speed = 38400;
        o.ansi = c.answers;
        o.timeLeft = 2;  // a lost ENTER leaves the marquee running until the time is up
        auto t = test::MakeTree(o);
        test::WriteBytes(dir.file("VOQ-ZT.ANS"), "\x1b[2J\x1b[1;1HThe gauge screen\r\n");
        auto cfg = test::ReadBytes(dir.file("voq-zt.cfg"));
        test::WriteBytes(dir.file("voq-zt.cfg"), std::string(cfg.begin(), cfg.end()) + "1\r\n");
        auto& line = platform::FossilAttachScript(0);
        ScriptedCaller caller;
        caller.term.answers = c.answers;
        caller.attach(line);
        caller.typeAfter(50'000, "\r");  // amid the first requests
        test::Console.keys.clear();
        EXPECT_EQ(test::RunDoor(door::zintrakProgram, t.nodeDir), 0);
        EXPECT_EQ(line.fromDoor.find("The gauge screen") != std::string::npos, c.answers);
        EXPECT_NE(line.fromDoor.find(c.ending), std::string::npos);
        EXPECT_EQ(ReadLog(dir).find("Time limit"), std::string::npos) << ReadLog(dir);
        // The marquee ended on its first poll: it was drawn once.
        std::size_t first = line.fromDoor.find("Yep, you're");
        EXPECT_EQ(first == std::string::npos, !c.answers);
        if (first != std::string::npos) {
            EXPECT_EQ(line.fromDoor.find("Yep, you're", first + 1), std::string::npos);
        }
    }
}

TEST_F(DoorMeasureTest, LocalCallsAreNeverMeasured) {
    tools::HostTreeOptions o;
    o.speed = 0;
    auto t = tree(o);
    auto cfg = test::ReadBytes(tmp.file("voq-zt.cfg"));
    test::WriteBytes(tmp.file("voq-zt.cfg"), std::string(cfg.begin(), cfg.end()) + "2\r\n");
    int code = test::RunDoor(door::zintrakProgram, t.nodeDir);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(kit::Measured.taken);
    EXPECT_EQ(ReadLog(tmp).find("Measured:"), std::string::npos);
}

// ------------------------------------------------- the real door, end to end

TEST(MeasureEndToEnd, RealDoorOverTelnetWritesTheAnsweredFlagsBack) {
    // The record says no ANSI; the caller's terminal has it.
    test::SysopAndCaller run({"--no-ansi"}, "", [](const test::RemoteTree& t) {
        auto cfg = test::ReadBytes(t.nodeDir + "/voq-zt.cfg");
        test::WriteBytes(t.nodeDir + "/voq-zt.cfg", std::string(cfg.begin(), cfg.end()) + "2\r\n");
    });
    test::AnsweringPeer peer;
    peer.term.utf8 = true;
    peer.start(run.caller.fd);
    // ENTER once the gauges draw (the display file before them drops type-ahead).
    EXPECT_TRUE(run.sysop.readUntil("Yup!!", 20'000)) << test::SysopScreen(run.sysop);
    run.caller.send("\r");
    int code = run.sysop.waitExit(30'000);
    EXPECT_EQ(code, 0) << test::SysopScreen(run.sysop);
    peer.stopNow();
    std::string log = run.log();
    EXPECT_NE(log.find("Measured: ANSI yes, AVATAR no, UTF-8 yes (line switched to UTF-8), screen 80x25, TTYPE no answer, "
                       "round trip "),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("L4M3R"), std::string::npos);
    auto after = run.exitInfo();
    ASSERT_EQ(after.size(), run.tree.exitInfo.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        if ((i >= ei::doorEndTime.off && i <= ei::doorEndTime.off + 5u) || i == ei::statusPage.off) continue;
        uint8_t want = run.tree.exitInfo[i];
        if (i == ei::attribute.off) want = static_cast<uint8_t>(want | ei::kAnsiBit);
        if (i == ei::attribute2.off) want = static_cast<uint8_t>(want & ~ei::kAvatarBit);
        ASSERT_EQ(after[i], want) << "byte " << i;
    }
}
