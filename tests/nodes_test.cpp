// Eight nodes of one multi-line system at once: each writes its own
// USERON.BBS record and lines of the shared system log, first as processes of
// the runtime hammering the files, then as eight real door runs with callers
// on loopback telnet lines. Afterwards every record holds exactly its node's
// data and every log line is whole and present once.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/nodefiles.h"
#include "host/records.h"
#include "host/state.h"
#include "host/syslog.h"
#include "platform/dosfile.h"
#include "session/session.h"
#include "support/doorrun.h"
#include "support/testsupport.h"

using namespace zt;
using host::Session;
namespace uo = host::useron;

namespace {

constexpr int kNodes = 8;

std::string readFile(const std::string& path) {
    auto b = test::ReadBytes(path);
    return std::string(b.begin(), b.end());
}

// The lines of a CR LF text file; false when the last line has no line end.
bool splitLines(const std::string& text, std::vector<std::string>& lines) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) return false;
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return true;
}

// A multi-line tree with nodes 1-8, each with its own caller, and one
// USERON.BBS holding a record per node: name and node number set, handle and
// location left for the node to write.
std::vector<tools::HostTree> eightNodeTree(const std::string& dir, tools::HostTreeOptions o) {
    std::vector<tools::HostTree> trees;
    std::vector<uint8_t> userOn;
    for (int n = 1; n <= kNodes; ++n) {
        o.dir = dir;
        o.multiLine = true;
        o.node = static_cast<uint8_t>(n);
        o.name = "Caller " + std::to_string(n);
        o.handle = "Handle " + std::to_string(n);
        o.location = "Town " + std::to_string(n);
        trees.push_back(test::MakeTree(o));
        host::UserOnRecord rec;
        rec.set(uo::node, static_cast<uint8_t>(n));
        rec.set(uo::name, PString(o.name));
        userOn.insert(userOn.end(), rec.bytes.begin(), rec.bytes.end());
    }
    test::WriteBytes(dir + "/USERON.BBS", userOn);
    return trees;
}

// Waits for a child with a time limit; its exit code, or -1 (killed) when
// it did not end in time.
int waitChild(pid_t pid, int64_t deadline) {
    for (;;) {
        int status;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (test::NowMs() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        ::usleep(2000);
    }
}

// Waits at the gate: its read end gives end of file once every node has
// been forked. False when that does not come in time.
bool WaitAtGate(int gate) {
    pollfd p{gate, POLLIN, 0};
    char c;
    return ::poll(&p, 1, 30'000) == 1 && ::read(gate, &c, 1) == 0;
}

// Runs body(node, gate) in a child process for each node, all let through
// the gate together, so that they really overlap; their exit codes, in node
// order (-1 for one that did not end in time).
std::vector<int> RunNodesAtOnce(const std::function<int(int node, int gate)>& body, int timeoutMs) {
    int gate[2];
    if (::pipe(gate) != 0) return {};
    std::vector<pid_t> kids;
    for (int n = 1; n <= kNodes; ++n) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            _exit(body(n, gate[0]));
        }
        kids.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    int64_t deadline = test::NowMs() + timeoutMs;
    std::vector<int> codes;
    for (pid_t k : kids) codes.push_back(k > 0 ? waitChild(k, deadline) : -1);
    return codes;
}

// ---- processes of the runtime ----

constexpr int kRounds = 400;

// What node n writes in round i: full-length fields and a long log text, all
// made of the node's own letter after a tag, so that a record or line mixed
// from two writers, cut short or shifted never passes for a good one.
std::string filled(const std::string& tag, int n, std::size_t len) {
    std::string s = tag;
    s.resize(len, static_cast<char>('a' + n));
    return s;
}
std::string nameOf(int n, int i) { return filled("Node " + std::to_string(n) + " #" + std::to_string(i) + " ", n, 35); }
std::string handleOf(int n, int i) { return filled("h" + std::to_string(n) + "." + std::to_string(i) + " ", n, 35); }
std::string locationOf(int n, int i) { return filled("l" + std::to_string(n) + "." + std::to_string(i) + " ", n, 25); }
std::string logTextOf(int n, int i) {
    return filled("node " + std::to_string(n) + " line " + std::to_string(i) + " ", n, 200);
}

int g_node = 0;
int g_barrier = -1;  // read end: gives end of file once every child is ready
int g_failures = 0;

// One node's door run: the real start-up reads the tree, then, once all
// nodes are ready, round after round of record updates and log lines.
void hammer() {
    session::doorInit();
    session::doorStart();
    if (Session.userOnIndex != g_node - 1) platform::Halt(3);
    if (!WaitAtGate(g_barrier)) platform::Halt(4);
    for (int i = 0; i < kRounds; ++i) {
        auto& x = Session.exitInfo;
        x.set(host::exitinfo::userName, PString(nameOf(g_node, i)));
        x.set(host::exitinfo::userHandle, PString(handleOf(g_node, i)));
        x.set(host::exitinfo::userLocation, PString(locationOf(g_node, i)));
        host::updateUserOn();
        if (host::writeLogLine(PString(logTextOf(g_node, i))) != 0) ++g_failures;
    }
    platform::Halt(g_failures ? 5 : 0);
}

class NodesTest : public test::TreeTest {};

}  // namespace

TEST_F(NodesTest, EightProcessesKeepEveryRecordAndLineWhole) {
    tools::HostTreeOptions o;
    auto trees = eightNodeTree(tmp.path(), o);
    auto before = test::ReadBytes(tmp.file("USERON.BBS"));
    // A log from a DOS program, its text ended by ^Z: the first appends of
    // all nodes at once write over the ^Z, and none may cut another's line.
    const std::string old = "+ 04-Jul 15:00:00 RA09 the BBS's own line\r\n";
    test::WriteBytes(tmp.file("RA.LOG"), old + "\x1A");

    auto codes = RunNodesAtOnce(
        [&](int n, int gate) {
            g_node = n;
            g_barrier = gate;
            test::SetEnv("RA", trees[n - 1].raEnv);
            return test::RunDoor(hammer, trees[n - 1].nodeDir);
        },
        60'000);
    EXPECT_EQ(codes, std::vector<int>(kNodes, 0));

    // Every record whole, in its place, with its node's last round.
    auto after = test::ReadBytes(tmp.file("USERON.BBS"));
    ASSERT_EQ(after.size(), kNodes * uo::kSize);
    for (int n = 1; n <= kNodes; ++n) {
        host::UserOnRecord want;
        std::copy_n(before.begin() + (n - 1) * uo::kSize, uo::kSize, want.bytes.begin());
        want.set(uo::name, PString(nameOf(n, kRounds - 1)));
        want.set(uo::handle, PString(handleOf(n, kRounds - 1)));
        want.set(uo::location, PString(locationOf(n, kRounds - 1)));
        EXPECT_TRUE(std::equal(want.bytes.begin(), want.bytes.end(), after.begin() + (n - 1) * uo::kSize))
            << "record of node " << n;
    }

    // Every line whole and there once, after the old text.
    std::vector<std::string> lines;
    ASSERT_TRUE(splitLines(readFile(tmp.file("RA.LOG")), lines)) << "the log ends in the middle of a line";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0] + "\r\n", old);
    std::map<std::pair<int, int>, int> seen;
    int bad = 0;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::string& l = lines[k];
        int n = 0, i = -1;
        std::sscanf(l.c_str(), "> 04-Jul 15:45:02 RA%*d node %d line %d ", &n, &i);
        if (l == "> 04-Jul 15:45:02 RA0" + std::to_string(n) + " " + logTextOf(n, i))
            ++seen[{n, i}];
        else if (++bad <= 5)
            ADD_FAILURE() << "line " << k << " is not a whole line: " << l;
    }
    for (int n = 1; n <= kNodes; ++n)
        for (int i = 0; i < kRounds; ++i)
            if (seen[{n, i}] != 1 && ++bad <= 10)
                ADD_FAILURE() << "node " << n << " line " << i << " is there " << seen[{n, i}] << " times";
    EXPECT_EQ(lines.size(), 1u + kNodes * kRounds);
    for (int n = 1; n <= kNodes; ++n) EXPECT_FALSE(test::FileExists(tmp.file("UserDoes." + std::to_string(n))));
}

// A log from a DOS program ends its text with ^Z; every node's first line
// goes over it. All eight nodes appending their first line at the same
// moment, round after round: the ^Z goes, the old text stays, and no node's
// cut at the ^Z takes away a line another has just appended.
TEST_F(NodesTest, FirstLinesOverALogEndedByCtrlZAllStay) {
    PString log = platform::FromHostPath(tmp.path()) + "\\RA.LOG";
    Session.config.set(host::configra::logFileName, log);
    ASSERT_EQ(Session.config.get(host::configra::logFileName).str(), log.str());
    const std::string old = "+ 04-Jul 15:00:00 RA09 the BBS's own line\r\n";
    for (int round = 0; round < 150; ++round) {
        test::WriteBytes(tmp.file("RA.LOG"), old + "\x1A");
        auto codes = RunNodesAtOnce(
            [&](int n, int gate) {
                Session.nodeNumber = static_cast<uint8_t>(n);
                if (!WaitAtGate(gate)) return 4;
                return host::writeLogLine(PString(logTextOf(n, round))) ? 5 : 0;
            },
            30'000);
        ASSERT_EQ(codes, std::vector<int>(kNodes, 0)) << "round " << round;
        std::vector<std::string> lines;
        ASSERT_TRUE(splitLines(readFile(tmp.file("RA.LOG")), lines));
        std::vector<std::string> want{old.substr(0, old.size() - 2)};
        for (int n = 1; n <= kNodes; ++n) want.push_back("> 04-Jul 15:45:02 RA0" + std::to_string(n) + " " + logTextOf(n, round));
        ASSERT_FALSE(lines.empty());
        std::sort(lines.begin() + 1, lines.end());
        ASSERT_EQ(lines, want) << "round " << round;
    }
}

// ---- the real door ----

namespace {

int lineCount(const std::string& path) {
    std::string t = readFile(path);
    return static_cast<int>(std::count(t.begin(), t.end(), '\n'));
}

}  // namespace

// Eight zintrak runs on nodes 1-8 at once, a caller on each. The sysop has
// every node run a command four times (the door writes the node's USERON.BBS
// record before and after each), then all callers hang up together and
// every door logs the lost carrier and ends.
TEST(DoorNodes, EightDoorsAtOnceShareTheRecordsAndTheLog) {
    test::TempDir tmp, rec;
    std::string script = rec.file("ran.sh");
    test::WriteBytes(script, "#!/bin/sh\necho ran >> \"" + rec.path() + "/ran.$1\"\n");
    ::chmod(script.c_str(), 0755);
    tools::HostTreeOptions o;
    o.speed = 2400;
    o.ansi = false;  // each caller waits at the refusal's ENTER prompt
    o.sysopCommands[0] = script + " *N";
    auto trees = eightNodeTree(tmp.path(), o);
    auto userOnBefore = test::ReadBytes(tmp.file("USERON.BBS"));
    std::vector<std::vector<uint8_t>> exitInfoBefore;
    for (const auto& t : trees) exitInfoBefore.push_back(test::ReadBytes(t.nodeDir + "/EXITINFO.BBS"));

    std::vector<std::unique_ptr<test::PtyRun>> doors;
    std::vector<std::unique_ptr<test::CallerEnd>> callers;
    int64_t deadline = test::NowMs() + 30'000;
    std::set<int> ports;
    for (int n = 1; n <= kNodes; ++n) {
        int port = test::FreePort();
        while (!ports.insert(port).second) port = test::FreePort();  // a port of its own for each door
        doors.push_back(std::make_unique<test::PtyRun>());
        test::StartInPty(*doors.back(), trees[n - 1].nodeDir,
                         {"/usr/bin/env", "RA=" + trees[n - 1].raEnv,
                          "FOSSIL_COM1=telnet:127.0.0.1:" + std::to_string(port), test::kDoorBinary});
        callers.push_back(std::make_unique<test::CallerEnd>());
        ASSERT_TRUE(callers.back()->connectTo(port, static_cast<int>(deadline - test::NowMs()))) << "node " << n;
    }
    const std::string prompt = "Press <ENTER> to return !...";
    auto allSee = [&](auto&& done) {
        for (;;) {
            bool all = true;
            for (int k = 0; k < kNodes; ++k) {
                while (doors[k]->readSome(0)) {
                }
                callers[k]->drain(0);
                all = all && done(k);
            }
            if (all) return true;
            if (test::NowMs() > deadline) return false;
            ::usleep(5000);
        }
    };
    ASSERT_TRUE(allSee([&](int k) { return callers[k]->got.find(prompt) != std::string::npos; }));

    constexpr int kCommands = 4;
    for (int round = 1; round <= kCommands; ++round) {
        for (auto& d : doors) d->type("\x1b[1;3P");  // Alt-F1 on every node
        ASSERT_TRUE(allSee([&](int k) { return lineCount(rec.file("ran." + std::to_string(k + 1))) >= round; }))
            << "round " << round;
    }
    // A caller going while the command runs still leaves both record writes
    // done: the door notices the lost carrier only after the second.
    for (auto& c : callers) {
        ::close(c->fd);
        c->fd = -1;
    }
    for (int n = 1; n <= kNodes; ++n) {
        test::PtyRun& d = *doors[n - 1];
        EXPECT_EQ(d.waitExit(20'000), 0) << "node " << n << ": " << d.out;
    }

    for (int n = 1; n <= kNodes; ++n) EXPECT_EQ(lineCount(rec.file("ran." + std::to_string(n))), kCommands) << n;
    // The records: each node wrote its caller's handle and location into its
    // own record, every other byte as it was.
    auto after = test::ReadBytes(tmp.file("USERON.BBS"));
    ASSERT_EQ(after.size(), kNodes * uo::kSize);
    for (int n = 1; n <= kNodes; ++n) {
        host::UserOnRecord want;
        std::copy_n(userOnBefore.begin() + (n - 1) * uo::kSize, uo::kSize, want.bytes.begin());
        want.set(uo::handle, PString("Handle " + std::to_string(n)));
        want.set(uo::location, PString("Town " + std::to_string(n)));
        EXPECT_TRUE(std::equal(want.bytes.begin(), want.bytes.end(), after.begin() + (n - 1) * uo::kSize))
            << "record of node " << n;
        EXPECT_EQ(test::ReadBytes(trees[n - 1].nodeDir + "/EXITINFO.BBS").size(), exitInfoBefore[n - 1].size());
        EXPECT_FALSE(test::FileExists(tmp.file("UserDoes." + std::to_string(n))));
    }
    // One whole line per node: "> DD-Mon HH:MM:SS RA0n Carrier lost."
    std::vector<std::string> lines;
    ASSERT_TRUE(splitLines(readFile(tmp.file("RA.LOG")), lines));
    std::map<int, int> seen;
    for (const auto& l : lines) {
        const std::string tail = " Carrier lost.";
        bool shaped = l.size() == 36 && l.compare(0, 2, "> ") == 0 && l[4] == '-' && l[8] == ' ' &&
                      l.compare(18, 3, "RA0") == 0 && l.compare(22, std::string::npos, tail) == 0;
        EXPECT_TRUE(shaped) << l;
        if (shaped) ++seen[l[21] - '0'];
    }
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(kNodes));
    for (int n = 1; n <= kNodes; ++n) EXPECT_EQ(seen[n], 1) << "node " << n;
}
