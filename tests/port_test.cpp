// The port layer over the serial driver: which driver calls each operation
// makes, in which order, and what it does without a port or carrier.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "host/state.h"
#include "io/port.h"
#include "platform/fossil.h"
#include "support/testsupport.h"

using namespace zt;
using platform::Fossil;
using host::Session;
namespace ei = host::exitinfo;

namespace {

uint64_t totalCalls() {
    uint64_t n = 0;
    for (auto c : Fossil.calls) n += c;
    return n;
}

class PortTest : public ::testing::Test {
protected:
    void SetUp() override { test::ResetRuntime(); }
};

}  // namespace

TEST_F(PortTest, LocalSessionNeverCallsTheDriver) {
    platform::FossilAttachScript(0);
    Session.localMode = true;
    Session.comPort = 1;
    Session.exitInfo.set(ei::userName, PString("Someone"));
    io::ComStart();
    io::ComSendString(PString("hello"));
    io::ComSetDtr(false);
    io::ComPurgeOutput();
    io::ComWaitSent();
    io::ComClose();
    EXPECT_FALSE(io::ComCarrier());
    EXPECT_FALSE(io::ComCharReady());
    EXPECT_EQ(io::ComReadChar(), 0);
    EXPECT_EQ(io::ComStatus(), 0);
    EXPECT_EQ(Session.fossilPort, io::kNoPort);
    EXPECT_EQ(totalCalls(), 0u);
}

TEST_F(PortTest, RemoteCallerWithoutNameLeavesThePortClosed) {
    auto& line = platform::FossilAttachScript(0);
    Session.comPort = 1;
    io::ComStart();
    io::ComSendString(PString("x"));
    EXPECT_EQ(Session.fossilPort, io::kNoPort);
    EXPECT_FALSE(io::ComCarrier());
    EXPECT_EQ(line.fromDoor, "");
    EXPECT_EQ(totalCalls(), 0u);
}

TEST_F(PortTest, ComPortSelectsDriverPort) {
    for (auto [com, port] : {std::pair{1, 0}, std::pair{4, 3}}) {
        test::ResetRuntime();
        platform::FossilAttachScript(port);
        Session.comPort = static_cast<uint8_t>(com);
        Session.exitInfo.set(ei::userName, PString("Someone"));
        io::ComStart();
        EXPECT_EQ(Session.fossilPort, port);
        EXPECT_TRUE(io::ComCarrier()) << com;
        EXPECT_EQ(Fossil.calls[0x04], 1u);
    }
}

TEST_F(PortTest, RefusedInitialisationEndsWithMessageAndBells) {
    auto& line = platform::FossilAttachScript(0);
    line.refuseInit = true;
    Session.comPort = 1;
    Session.exitInfo.set(ei::userName, PString("Someone"));
    EXPECT_EQ(test::HaltOf([] { io::ComStart(); }), 0);
    EXPECT_EQ(test::Console.text.rfind("Unable to initialize fossil driver!!\r\n\a\a\a", 0), 0u) << test::Console.text;
    EXPECT_EQ(line.fromDoor, "");
}

TEST_F(PortTest, UnboundPortSaysWhyOnTheLocalScreenOnly) {
    test::UnsetEnv("FOSSIL_COM2");
    Session.comPort = 2;
    Session.exitInfo.set(ei::userName, PString("Someone"));
    EXPECT_EQ(test::HaltOf([] { io::ComStart(); }), 0);
    EXPECT_NE(test::Console.text.find("FOSSIL_COM2 is not set"), std::string::npos) << test::Console.text;
}

TEST_F(PortTest, ACharIsAStatusAndATransmitAStringOneStatusAndABlockWrite) {
    auto& line = test::StartScriptedSession();
    uint64_t status = Fossil.calls[0x03], tx = Fossil.calls[0x01], block = Fossil.calls[0x19];
    io::ComSendChar('a');
    EXPECT_EQ(Fossil.calls[0x03] - status, 1u);
    EXPECT_EQ(Fossil.calls[0x01] - tx, 1u);
    io::ComSendString(PString("bcd"));
    EXPECT_EQ(Fossil.calls[0x03] - status, 2u);
    EXPECT_EQ(Fossil.calls[0x01] - tx, 1u);
    EXPECT_EQ(Fossil.calls[0x19] - block, 1u);
    EXPECT_EQ(line.fromDoor, "abcd");
    io::ComSendString(PString());
    EXPECT_EQ(Fossil.calls[0x03] - status, 2u);
    EXPECT_EQ(Fossil.calls[0x19] - block, 1u);
}

// A real line behind the driver: blocks larger than the transmit ring wrap
// around it and wait for room, every byte arrives once and in order; once
// the peer has gone the rest is dropped and nothing waits.
TEST_F(PortTest, BlockWritesOnARealLineArriveWholeAndStopWithTheLine) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    test::SetEnv("FOSSIL_COM1", "fd:" + std::to_string(sv[0]));
    Session.comPort = 1;
    Session.exitInfo.set(ei::userName, PString("Someone"));
    io::ComStart();
    std::string sent;
    for (int i = 0; i < 300000; ++i) sent += static_cast<char>('a' + i % 23);
    std::string got;
    std::thread peer([&] {
        char buf[8192];
        for (ssize_t r; got.size() < sent.size() && (r = ::read(sv[1], buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(r));
    });
    // Odd block sizes, so the ring's end falls inside a block.
    for (std::size_t at = 0, n = 1; at < sent.size(); at += n, n = n * 7 % 40009 + 1)
        io::ComSendBytes(reinterpret_cast<const uint8_t*>(sent.data()) + at, std::min(n, sent.size() - at));
    io::ComWaitSent();
    peer.join();
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);

    ::close(sv[1]);
    std::string more(200000, 'z');
    uint64_t lineWrites = Fossil.lineWrites;
    io::ComSendBytes(reinterpret_cast<const uint8_t*>(more.data()), more.size());
    io::ComSendBytes(reinterpret_cast<const uint8_t*>(more.data()), more.size());
    EXPECT_FALSE(io::ComCarrier());
    EXPECT_LE(Fossil.lineWrites - lineWrites, 2u);  // the write that found the peer gone, no more
    io::ComClose();
    platform::FossilShutdown();
    ::close(sv[0]);
}

TEST_F(PortTest, CarrierLostMidStringDropsTheRest) {
    auto& line = test::StartScriptedSession();
    line.carrierLostAfter = 3;
    io::ComSendString(PString("abcdef"));
    EXPECT_EQ(line.fromDoor, "abc");
    EXPECT_FALSE(io::ComCarrier());
}

TEST_F(PortTest, WaitSentReturnsAtOnceWithoutCarrier) {
    auto& line = test::StartScriptedSession();
    line.acceptLimit = 0;  // the peer reads nothing: bytes stay in the driver
    io::ComSendString(PString("pending"));
    EXPECT_FALSE(io::ComStatus() & platform::kLineOutEmpty);
    line.carrier = false;
    uint64_t status = Fossil.calls[0x03];
    io::ComWaitSent();
    EXPECT_EQ(Fossil.calls[0x03] - status, 1u);
}

TEST_F(PortTest, PeerThatStopsReadingCountsAsCarrierLost) {
    auto& line = test::StartScriptedSession();
    line.acceptLimit = 0;
    io::ComSendString(PString("stuck"));
    platform::AdvanceSimulatedMs(30'000);
    EXPECT_TRUE(io::ComCarrier());
    platform::AdvanceSimulatedMs(31'000);
    io::ComStatus();
    EXPECT_FALSE(io::ComCarrier());
}

TEST_F(PortTest, PurgeOutputWithAndWithoutBreak) {
    for (uint8_t breakOption : {0, 1}) {
        test::ResetRuntime();
        auto& line = test::StartScriptedSession();
        Session.modem.set(host::modemra::breakOption, breakOption);
        uint64_t before = totalCalls();
        int32_t t0 = platform::BiosTicks();
        io::ComPurgeOutput();
        int32_t ticks = platform::BiosTicks() - t0;
        if (breakOption) {
            EXPECT_EQ(totalCalls() - before, 3u);
            EXPECT_EQ(line.breaks, 1);
            EXPECT_GE(ticks, 9);  // 500 ms
            EXPECT_LE(ticks, 10);
        } else {
            EXPECT_EQ(totalCalls() - before, 1u);
            EXPECT_EQ(ticks, 0);
        }
    }
}

TEST_F(PortTest, DtrLowHangsUpAndReadsNeedAWaitingByte) {
    auto& line = test::StartScriptedSession();
    line.toDoor = "k";
    ASSERT_TRUE(io::ComCharReady());
    EXPECT_EQ(io::ComReadChar(), 'k');
    EXPECT_FALSE(io::ComCharReady());
    io::ComSetDtr(false);
    EXPECT_EQ(line.dtrDrops, 1);
    EXPECT_FALSE(io::ComCarrier());
    EXPECT_EQ(io::ComReadChar(), 0);  // no byte and no carrier: no wait
}

// The driver's line learns whether the caller speaks AVATAR when the port opens.
TEST_F(PortTest, StartTellsTheLineTheCallersEmulation) {
    for (bool avatar : {false, true}) {
        test::ResetRuntime();
        platform::FossilAttachScript(0);
        Session.comPort = 1;
        Session.avatar = avatar;
        Session.exitInfo.set(ei::userName, PString("Someone"));
        io::ComStart();
        EXPECT_EQ(Fossil.ports[0].line.avatarCaller, avatar);
    }
}

// Hanging up lets the caller's line send what it holds first, so a caller at
// 300 bps still reads the text that explains the hang-up. A caller who takes
// nothing for two seconds is dropped anyway; one who has hung up is not
// waited for. Behind a kernel queue that frees room only once a whole 100
// bytes have been read (over 3 s at 300 bps), the queue going down is what
// shows the caller is still reading.
TEST_F(PortTest, DtrLowFirstLetsTheLineSendWhatItHolds) {
    const std::string text = std::string(570, '.') + " Yup!!";  // 19 s at 300 bps
    const struct {
        const char* what;
        std::size_t bytesPerSecond, stopsAfter, queue;
        bool hungUp;
        std::string arrives;  // read, or still in the queue for the caller to read
        int minTicks, maxTicks;
    } cases[] = {
        {"reads at 300 bps", 30, SIZE_MAX, 0, false, text, 340, 380},
        {"stops reading", 30, 90, 0, false, text.substr(0, 90), 36, 110},
        {"has hung up", 30, SIZE_MAX, 0, true, ".", 0, 0},  // the first byte went at once
        // The first byte went alone, then whole pieces: the last 75 bytes
        // go into the queue once 501 have been read.
        {"reads at 300 bps behind a queue", 30, SIZE_MAX, 100, false, text, 295, 315},
        // 90 read, 11 of the piece left unread, then 2 s without a change.
        {"stops reading behind a queue", 30, 90, 100, false, text.substr(0, 101), 85, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ResetRuntime();
        auto& line = test::StartScriptedSession();
        line.bytesPerSecond = c.bytesPerSecond;
        line.acceptLimit = c.stopsAfter;
        line.queueLimit = c.queue;
        io::ComSendString(PString(text.substr(0, 255)));
        io::ComSendString(PString(text.substr(255, 255)));
        io::ComSendString(PString(text.substr(510)));
        if (c.hungUp) line.carrier = false;
        int32_t t0 = platform::BiosTicks();
        io::ComSetDtr(false);
        int32_t ticks = platform::BiosTicks() - t0;
        EXPECT_EQ(line.fromDoor + line.queue, c.arrives);
        EXPECT_GE(ticks, c.minTicks);
        EXPECT_LE(ticks, c.maxTicks);
        EXPECT_FALSE(io::ComCarrier());
    }
}

// A slow caller behind a kernel queue makes the door wait longer than the
// stall limit between two writes; while the queue goes down it is reading
// and keeps its carrier. Once it stops, the limit counts from its last read.
TEST_F(PortTest, StallLimitCountsFromTheCallersLastRead) {
    const std::string text(300, '#');  // 10 s at 300 bps, a write every 3.3 s
    for (std::size_t stopsAfter : {SIZE_MAX, std::size_t{150}}) {
        SCOPED_TRACE(stopsAfter);
        test::ResetRuntime();
        auto& line = test::StartScriptedSession();
        Fossil.stallLimitMs = 3000;
        line.bytesPerSecond = 30;
        line.queueLimit = 100;
        line.acceptLimit = stopsAfter;
        io::ComSendBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        int64_t lostAtMs = -1;
        for (int64_t ms = 0; ms < 20'000 && lostAtMs < 0; ms += 100) {
            platform::AdvanceSimulatedMs(100);
            io::ComStatus();
            if (!io::ComCarrier()) lostAtMs = ms;
        }
        if (stopsAfter == SIZE_MAX) {
            EXPECT_EQ(lostAtMs, -1);
            EXPECT_EQ(line.fromDoor, text);
        } else {
            EXPECT_EQ(line.fromDoor, text.substr(0, stopsAfter));
            EXPECT_GE(lostAtMs, 4800 + 3000);  // its last read at about 5 s
            EXPECT_LE(lostAtMs, 5000 + 3300);
        }
    }
}

// A real line holds what its descriptor has not taken yet; a slow reader
// drains that hold a little at a time, which is progress too, so the hang-up
// waits until the last byte has gone. At 300 bps the socket frees room only
// once the reader has read a whole earlier write: here a 90-byte one, 3 s of
// reading in which the door can write nothing, while its unread bytes go down.
TEST_F(PortTest, DtrLowWaitsForASlowReaderOfARealLine) {
    const struct {
        const char* what;
        std::size_t piece;    // written alone first, then single bytes until the socket is full
        std::size_t text;     // then this many more
        std::size_t perRead;  // the reader takes this many bytes
        int readEveryMs;      // this often
    } cases[] = {
        {"3000 bytes a second", 0, 20000, 30, 10},  // about 7 s
        {"300 bps", 90, 20, 3, 100},                // about 4 s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Counted in whole buffers, the 90-byte write goes down only at its end.
        if (c.piece && !test::HaveSocketDiagnostics())
            GTEST_SKIP() << "no socket diagnostics here: a local socket's unread bytes cannot be counted";
        test::ResetRuntime();
        platform::ClockInit();  // a reader in real time: the real clock
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        int small = 4096;
        ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        test::SetEnv("FOSSIL_COM1", "fd:" + std::to_string(sv[0]));
        Session.comPort = 1;
        Session.exitInfo.set(ei::userName, PString("Someone"));
        io::ComStart();
        ASSERT_TRUE(io::ComCarrier());

        std::string got;
        std::thread reader([&] {
            int64_t end = test::NowMs() + 30'000;
            char b[30];
            while (test::NowMs() < end) {
                ::usleep(static_cast<useconds_t>(c.readEveryMs) * 1000);
                ssize_t n = ::recv(sv[1], b, c.perRead, MSG_DONTWAIT);
                if (n == 0) break;
                if (n > 0) got.append(b, static_cast<std::size_t>(n));
            }
        });
        std::string sent;
        auto send = [&](const std::string& s) {
            io::ComSendBytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
            sent += s;
        };
        if (c.piece) {
            send(std::string(c.piece, '-'));
            platform::FossilFlush(0);
            for (int i = 0; i < 100 && (io::ComStatus() & platform::kLineOutEmpty); ++i) {
                send(".");
                platform::FossilFlush(0);
            }
            EXPECT_FALSE(io::ComStatus() & platform::kLineOutEmpty) << "the socket is full";
        }
        send(std::string(c.text - 3, '=') + "END");
        io::ComSetDtr(false);
        reader.join();
        EXPECT_EQ(got.size(), sent.size());
        EXPECT_EQ(got.substr(got.size() > 3 ? got.size() - 3 : 0), "END");
        platform::FossilShutdown();
        ::close(sv[1]);
    }
}

// What is still on its way to the caller, and the rate the line takes it
// at: a queue the door cannot see is the bytes the line's rate has not
// carried yet (the rate keeps them when it changes, an answer clears them);
// a kernel queue the door sees counts as it is, and one seen to drain
// slower than the record's speed lowers the rate to what it drains at.
TEST_F(PortTest, OutputOnItsWayAndTheLineRate) {
    auto send = [](std::size_t n) {
        std::string s(n, 'x');
        io::ComSendBytes(reinterpret_cast<const uint8_t*>(s.data()), n);
        platform::FossilFlush(0);
    };
    {  // hidden: the record's 2400 bps, 240 bytes a second
        auto& line = test::StartScriptedSession();
        (void)line;
        EXPECT_EQ(io::ComLineRate(), 240);
        EXPECT_EQ(io::ComOutQueued(), 0u);
        send(480);
        EXPECT_NEAR(static_cast<double>(io::ComOutQueued()), 480, 2);
        platform::AdvanceSimulatedMs(1000);
        EXPECT_NEAR(static_cast<double>(io::ComOutQueued()), 240, 2);
        io::ComSetLineSpeed(4800);  // measured: twice as fast, the same bytes behind
        EXPECT_EQ(io::ComLineRate(), 480);
        EXPECT_NEAR(static_cast<double>(io::ComOutQueued()), 240, 2);
        platform::AdvanceSimulatedMs(250);
        EXPECT_NEAR(static_cast<double>(io::ComOutQueued()), 120, 2);
        io::ComLineCaughtUp();
        EXPECT_EQ(io::ComOutQueued(), 0u);
    }
    {  // the kernel's queue, read at 1000 bps where the record says 9600
        test::ResetRuntime();
        auto& line = test::StartScriptedSession();
        line.queueLimit = 100'000;
        line.bytesPerSecond = 100;
        io::ComSetLineSpeed(9600);
        send(5000);
        EXPECT_EQ(io::ComOutQueued(), 5000u);  // the ring's and the kernel's
        for (int i = 0; i < 30; ++i) {
            platform::SleepMs(100);    // the door waits a while,
            platform::FossilFlush(0);  // its waits write out what the ring holds
            io::ComOutQueued();
        }
        EXPECT_NEAR(static_cast<double>(io::ComOutQueued()), 4700, 2);
        EXPECT_NEAR(static_cast<double>(io::ComLineRate()), 100, 5);
    }
}
