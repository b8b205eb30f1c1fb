// Hang-ups that reach the caller: which lines drop the caller when DTR goes
// low, Synchronet's node record as the BBS would find it after the door asked
// for a hang-up, and what the log says when a line cannot hang up.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/records.h"
#include "host/state.h"
#include "io/port.h"
#include "platform/dosfile.h"
#include "platform/fossil.h"
#include "support/doorrun.h"
#include "support/testsupport.h"

using namespace zt;
using host::Session;
namespace cfg = host::configra;
namespace ei = host::exitinfo;
namespace rec = platform::sbbsnode;

namespace {

// A node file of three nodes: node 1 waits for a call, nodes 2 and 3 are in
// use (3 quietly); every byte is told apart, node 2's flags hold "activity
// alerts off" (0x0020).
std::vector<uint8_t> nodeFile() {
    std::vector<uint8_t> f(3 * rec::kSize);
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(0x40 + i);
    f[0 * rec::kSize + rec::kStatus] = 0;
    f[1 * rec::kSize + rec::kStatus] = rec::kInUse;
    f[2 * rec::kSize + rec::kStatus] = rec::kInUseQuiet;
    f[1 * rec::kSize + rec::kMisc] = 0x20;
    f[1 * rec::kSize + rec::kMisc + 1] = 0x00;
    return f;
}

uint16_t misc(const std::vector<uint8_t>& f, int node) {
    std::size_t at = static_cast<std::size_t>(node - 1) * rec::kSize + rec::kMisc;
    return static_cast<uint16_t>(f.at(at) | f.at(at + 1) << 8);
}

// The file as it was but for node's flags word.
void expectOnlyFlagsChanged(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after, int node) {
    ASSERT_EQ(after.size(), before.size());
    std::size_t at = static_cast<std::size_t>(node - 1) * rec::kSize + rec::kMisc;
    for (std::size_t i = 0; i < after.size(); ++i)
        if (i != at && i != at + 1) {
            EXPECT_EQ(after[i], before[i]) << "byte " << i;
        }
}

platform::BbsHangUp request(int node, const std::string& path) {
    platform::BbsHangUp h;
    std::string error;
    EXPECT_TRUE(platform::BbsHangUpParse("synchronet:" + std::to_string(node) + ":" + path, h, error)) << error;
    return h;
}

}  // namespace

TEST(SynchronetNodeRecord, TheInterruptFlagIsAddedToANodeInUseAndNothingElseChanges) {
    const struct {
        int node;
        bool ok;
        const char* why;  // part of the reason when not ok
    } cases[] = {
        {2, true, ""},
        {3, true, ""},                       // in use, quietly
        {1, false, "node 1 is not in use"},  // waiting for a call: the next caller must not be dropped
        {4, false, "holds no record for node 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("node " + std::to_string(c.node));
        test::TempDir dir;
        const std::string path = dir.file("node.dab");
        const auto before = nodeFile();
        test::WriteBytes(path, before);
        auto h = request(c.node, path);
        std::string why;
        EXPECT_EQ(platform::BbsHangUpReady(h, why), c.ok) << why;
        EXPECT_EQ(platform::BbsHangUpAsk(h, why), c.ok) << why;
        if (!c.ok) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
        const auto after = test::ReadBytes(path);
        if (c.ok) {
            EXPECT_EQ(misc(after, c.node), misc(before, c.node) | rec::kInterrupt);
            expectOnlyFlagsChanged(before, after, c.node);
        } else {
            EXPECT_EQ(after, before);
        }
    }
    std::string why;
    EXPECT_FALSE(platform::BbsHangUpAsk(request(2, "/nonexistent/node.dab"), why));
    EXPECT_NE(why.find("/nonexistent/node.dab: No such file"), std::string::npos) << why;
}

// The BBS locks a record while it updates it: the door waits for it a
// moment, and leaves a record that stays locked alone.
TEST(SynchronetNodeRecord, ALockedRecordIsWaitedForBrieflyThenLeftAlone) {
    for (int holdMs : {300, 3000}) {
        SCOPED_TRACE("locked for " + std::to_string(holdMs) + " ms");
        test::TempDir dir;
        const std::string path = dir.file("node.dab");
        test::WriteBytes(path, nodeFile());
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t holder = ::fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            int fd = ::open(path.c_str(), O_RDWR);
            flock lk{};
            lk.l_type = F_WRLCK;
            lk.l_whence = SEEK_SET;
            lk.l_start = rec::kSize;  // node 2
            lk.l_len = rec::kSize;
            if (fd < 0 || ::fcntl(fd, F_SETLK, &lk) != 0) _exit(1);
            if (::write(ready[1], "x", 1) != 1) _exit(1);
            ::usleep(static_cast<useconds_t>(holdMs) * 1000);
            _exit(0);
        }
        char b;
        ASSERT_EQ(::read(ready[0], &b, 1), 1);
        auto start = std::chrono::steady_clock::now();
        std::string why;
        bool asked = platform::BbsHangUpAsk(request(2, path), why);
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        int status = 0;
        ::waitpid(holder, &status, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        EXPECT_LT(took.count(), 2000);
        if (holdMs < 1000) {
            EXPECT_TRUE(asked) << why;
            EXPECT_EQ(misc(test::ReadBytes(path), 2), 0x0020 | rec::kInterrupt);
        } else {
            EXPECT_FALSE(asked);
            EXPECT_NE(why.find("stayed locked"), std::string::npos) << why;
            EXPECT_EQ(test::ReadBytes(path), nodeFile());
        }
    }
}

TEST(SynchronetNodeRecord, BadRequestsAreOneLine) {
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"mystic:1:/x", "is not synchronet:NODE:PATH"},
        {"synchronet:/x", "is not synchronet:NODE:PATH"},
        {"synchronet:0:/x", "NODE must be a node number"},
        {"synchronet:a:/x", "NODE must be a node number"},
        {"synchronet:3:", "names no node file"},
    };
    for (const auto& c : cases) {
        platform::BbsHangUp h;
        std::string error;
        EXPECT_FALSE(platform::BbsHangUpParse(c.text, h, error)) << c.text;
        EXPECT_NE(error.find(c.why), std::string::npos) << c.text << ": " << error;
    }
}

namespace {

// A remote session whose line is a socket the BBS handed over: the door's
// end is the BBS's relay (fd:N) or the caller's own telnet socket
// (telnet-fd:N), and the BBS still holds a copy of it.
class LineHangUpTest : public test::TreeTest {
protected:
    void SetUp() override {
        test::TreeTest::SetUp();
        Session.config.set(cfg::logFileName, platform::FromHostPath(tmp.path()) + "\\RA.LOG");
        platform::ClockInit();
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        bbsCopy = ::dup(sv[0]);
    }
    void TearDown() override {
        platform::FossilShutdown();
        ::close(bbsCopy);
        ::close(sv[1]);
    }
    void start(const std::string& kind) {
        test::SetEnv("FOSSIL_COM1", kind + std::to_string(sv[0]));
        Session.comPort = 1;
        Session.exitInfo.set(ei::userName, PString("Someone"));
        io::ComStart();
        ASSERT_TRUE(io::ComCarrier());
    }
    // The other end (the caller, or the BBS's side of its relay) sees the
    // line closed, although the BBS still holds the door's end.
    bool otherEndSeesTheEnd() {
        pollfd p{sv[1], POLLIN, 0};
        char b[256];
        for (int i = 0; i < 20 && ::poll(&p, 1, 1000) == 1; ++i) {
            ssize_t n = ::read(sv[1], b, sizeof b);
            if (n == 0) return true;
            if (n < 0) return false;
        }
        return false;
    }
    std::string log() const { return test::ReadText(tmp.file("RA.LOG")); }
    int sv[2] = {-1, -1};
    int bbsCopy = -1;
};

}  // namespace

TEST_F(LineHangUpTest, TheCallersOwnTelnetSocketIsShutDownForBothSides) {
    start("telnet-fd:");
    std::string why;
    EXPECT_TRUE(io::ComHangUpDropsCaller(why)) << why;
    io::ComSetDtr(false);
    EXPECT_TRUE(otherEndSeesTheEnd());
    EXPECT_EQ(io::ComLineLostText(), "Carrier lost.");
}

TEST_F(LineHangUpTest, ARelayThatCannotHangUpSaysSoAndTheWatchClaimsNoCarrierLoss) {
    start("fd:");
    std::string why;
    EXPECT_FALSE(io::ComHangUpDropsCaller(why));
    const std::string name = "fd:" + std::to_string(sv[0]);
    EXPECT_EQ(why, name + " cannot hang up");
    io::ComSetDtr(false);
    EXPECT_TRUE(otherEndSeesTheEnd());  // the relay is closed; the BBS keeps its caller
    EXPECT_EQ(io::ComLineLostText(), "Line closed; " + name + " cannot hang up: the caller is back at the BBS.");
}

// Synchronet's relay: the door sets the node's interrupt flag before it lets
// go of the relay, so the BBS hangs up as soon as it has the node back.
TEST_F(LineHangUpTest, SynchronetIsAskedToHangUpTheNodeBeforeTheRelayCloses) {
    const std::string path = tmp.file("node.dab");
    for (bool inUse : {true, false}) {
        SCOPED_TRACE(inUse ? "node in use" : "node not in use");
        auto file = nodeFile();
        if (!inUse) file[1 * rec::kSize + rec::kStatus] = 0;
        test::WriteBytes(path, file);
        test::SetEnv("FOSSIL_HANGUP_COM1", "synchronet:2:" + path);
        test::ResetRuntime();
        SetUp();
        start("fd:");
        std::string why;
        EXPECT_EQ(io::ComHangUpDropsCaller(why), inUse) << why;
        io::ComSetDtr(false);
        EXPECT_TRUE(otherEndSeesTheEnd());
        auto after = test::ReadBytes(path);
        if (inUse) {
            EXPECT_EQ(misc(after, 2), 0x0020 | rec::kInterrupt);
            EXPECT_NE(log().find("Synchronet asked to hang up node 2."), std::string::npos) << log();
            EXPECT_EQ(io::ComLineLostText(), "Carrier lost.");
        } else {
            EXPECT_EQ(after, file);
            EXPECT_NE(io::ComLineLostText().find("could not be asked to hang up node 2: " + path +
                                                 ": node 2 is not in use"),
                      std::string::npos)
                << io::ComLineLostText();
        }
        TearDown();
    }
}

TEST_F(LineHangUpTest, AnUnreadableRequestFailsThePortWithItsReason) {
    test::SetEnv("FOSSIL_HANGUP_COM1", "synchronet:x:/sbbs/ctrl/node.dab");
    test::SetEnv("FOSSIL_COM1", "fd:" + std::to_string(sv[0]));
    Session.comPort = 1;
    Session.exitInfo.set(ei::userName, PString("Someone"));
    EXPECT_EQ(test::HaltOf([] { io::ComStart(); }), 0);  // "Unable to initialize fossil driver!!"
    EXPECT_NE(platform::Fossil.lastError.find("FOSSIL_HANGUP_COM1: 'synchronet:x:/sbbs/ctrl/node.dab': NODE must"),
              std::string::npos)
        << platform::Fossil.lastError;
}
