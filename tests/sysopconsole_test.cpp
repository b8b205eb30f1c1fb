// The sysop's console over the door's socket, with the real programs: a door
// serving a telnet caller, zintrak-console on a pseudo-terminal of its own
// attached to it, and consoles that misbehave.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/records.h"
#include "platform/consoleserver.h"
#include "support/doorrun.h"
#include "support/testsupport.h"
#include "support/vtscreen.h"

using namespace zt;
using namespace zt::test;
namespace ei = host::exitinfo;

namespace {

const char* const kConsoleBinary = ZT_CONSOLE_BINARY;

// The picture an independent emulator makes of what a terminal received.
std::string picture(const std::string& received) {
    VtScreen screen(25, 80);
    screen.feed(received);
    std::string rows;
    for (int r = 0; r < 25; ++r) rows += screen.row(r) + "\n";
    return rows;
}

// Reads a terminal until its picture equals want (output keeps coming while
// the door draws).
bool settlesOn(PtyRun& run, const std::string& want, int timeoutMs = 5000) {
    int64_t end = NowMs() + timeoutMs;
    while (picture(run.out) != want) {
        if (NowMs() > end) return false;
        run.readSome(100);
    }
    return true;
}

// Each test's doors offer their consoles in a directory of its own.
class SysopConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { SetEnv(platform::kConsoleDirVariable, dir()); }
    std::string dir() const { return base.file("consoles"); }
    std::string socketOf(int node) const { return platform::ConsoleSocketPath(dir(), node); }
    void attach(PtyRun& console, const std::vector<std::string>& args = {"1"}) {
        std::vector<std::string> all{kConsoleBinary};
        all.insert(all.end(), args.begin(), args.end());
        StartInPty(console, base.path(), all);
    }
    TempDir base;
};

// Runs the tool to its end with its output on a pipe, as uid when given.
std::string runTool(const std::vector<std::string>& args, int& code, uid_t uid = 0) {
    int out[2];
    if (::pipe(out) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        if (uid && (::setgid(uid) != 0 || ::setuid(uid) != 0)) _exit(126);
        std::vector<char*> argv{const_cast<char*>(kConsoleBinary)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(out[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return got;
}

}  // namespace

// Attaching shows the door's screen at once, as the sysop's own terminal
// shows it; the console's keys are the sysop's; Ctrl-] detaches and the
// call goes on to its end.
TEST_F(SysopConsoleTest, AttachDrawsTheScreenTakesTheSysopsKeysAndDetachesWithoutDisturbingTheCall) {
    SysopAndCaller s;
    struct stat st {};
    ASSERT_EQ(::stat(dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    PtyRun console;
    attach(console);
    ASSERT_TRUE(console.readUntil(kPrompt)) << console.out;
    s.sysop.readSome(200);
    EXPECT_TRUE(settlesOn(console, SysopScreen(s.sysop))) << picture(console.out) << SysopScreen(s.sysop);

    // Up (a minute more), then Alt-G: line noise reaches both screens. (A
    // key that comes while a hotkey runs is no hotkey: one at a time.)
    console.type("\x1b[A");
    ::usleep(300'000);
    std::size_t before = s.caller.got.size();
    console.type("\x1bg");
    s.caller.readUntil("never", 1000);
    EXPECT_GT(s.caller.got.size(), before + 30) << "the noise reached the caller";
    for (int i = 0; i < 10; ++i) s.sysop.readSome(100);
    EXPECT_TRUE(settlesOn(console, SysopScreen(s.sysop))) << picture(console.out) << SysopScreen(s.sysop);

    console.type(std::string(1, '\x1d'));
    EXPECT_TRUE(console.readUntil("detached from node 1; the call goes on")) << console.out;
    EXPECT_EQ(console.waitExit(), 0);

    s.caller.send("\r");  // the call goes on: the caller ends the refusal
    EXPECT_EQ(s.sysop.waitExit(), 0) << s.sysop.out;
    EXPECT_EQ(Field(s.exitInfo(), ei::timeLeft.off), Field(s.tree.exitInfo, ei::timeLeft.off) + 1);
    EXPECT_FALSE(FileExists(socketOf(1))) << "the socket goes with the door";
}

// Under ENiGMA½, Mystic or WWIV's STDIO mode the caller is on the door's
// standard input and output, and the door has no terminal of its own: the
// console is the sysop's only screen and keyboard. Its Alt-H ends the call
// as far as this line can, and the log says the BBS keeps the caller.
TEST_F(SysopConsoleTest, TheConsoleIsTheSysopsKeyboardOfADoorOnStdio) {
    RemoteTree tree;
    PtyRun caller;  // the BBS's pseudo-terminal, the caller's line
    StartInPty(caller, tree.nodeDir, {"/usr/bin/env", "FOSSIL_COM1=stdio", kDoorBinary});
    ASSERT_TRUE(caller.readUntil(kPrompt)) << caller.out;
    PtyRun console;
    attach(console);
    ASSERT_TRUE(console.readUntil(kPrompt)) << console.out;
    console.type("\x1bh");  // Alt-H
    EXPECT_EQ(caller.waitExit(), 0) << caller.out;
    EXPECT_TRUE(console.readUntil("node 1's door closed the console")) << console.out;
    EXPECT_EQ(console.waitExit(), 0);
    const std::string log = ReadText(tree.logPath());
    EXPECT_NE(log.find("Line closed; stdio cannot hang up: the caller is back at the BBS."), std::string::npos) << log;
    EXPECT_EQ(log.find("Carrier lost."), std::string::npos) << log;
    tree.expectWrittenBack();
}

// Two doors on two nodes: each is listed, and each console shows its own.
TEST_F(SysopConsoleTest, TwoDoorsAreListedAndEachConsoleShowsItsOwnScreen) {
    SysopAndCaller refused;                                     // node 1, no ANSI: the refusal
    SysopAndCaller gauges({"--node", "2", "--name", "Gauge Caller"}, "]");  // node 2, ANSI: the marquee
    int code = -1;
    std::string list = runTool({"--list"}, code);
    EXPECT_EQ(code, 0) << list;
    EXPECT_NE(list.find("node 1 pid "), std::string::npos) << list;
    EXPECT_NE(list.find(": Remote Tester\n"), std::string::npos) << list;
    EXPECT_NE(list.find("node 2 pid "), std::string::npos) << list;
    EXPECT_NE(list.find(": Gauge Caller\n"), std::string::npos) << list;
    EXPECT_LT(list.find("node 1"), list.find("node 2"));

    // Without a node number there is no telling which: the tool asks.
    std::string which = runTool({}, code);
    EXPECT_EQ(code, 1);

    for (int node : {1, 2}) {
        SCOPED_TRACE("node " + std::to_string(node));
        PtyRun console;
        attach(console, {std::to_string(node)});
        ASSERT_TRUE(console.readUntil(node == 1 ? "Press <ENTER>" : "bits per second")) << console.out;
        console.type(std::string(1, '\x1d'));
        EXPECT_EQ(console.waitExit(), 0);
    }
    refused.caller.send("\r");
    gauges.caller.send("\r");
    EXPECT_EQ(refused.sysop.waitExit(), 0);
    EXPECT_EQ(gauges.sysop.waitExit(), 0);
}

// Only the BBS's user (the door's) and root may attach. The directory is
// the first wall: a stranger cannot even reach the socket. The door's check
// of the peer is the second: a stranger who reaches it anyway (here through
// a link in an open directory) is told no and sees nothing.
TEST_F(SysopConsoleTest, AStrangerIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the console as another user";
    const uid_t stranger = 65534;
    SysopAndCaller s;
    int code = -1;
    std::string out = runTool({"--list"}, code, stranger);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("no door offers its console"), std::string::npos) << out;

    ASSERT_EQ(::chmod(base.path().c_str(), 0755), 0);  // the consoles' own directory stays closed
    const std::string open = base.file("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    const std::string link = platform::ConsoleSocketPath(open, 1);
    ASSERT_EQ(::link(socketOf(1).c_str(), link.c_str()), 0);
    ASSERT_EQ(::chmod(link.c_str(), 0666), 0);
    out = runTool({"--list", "--dir", open}, code, stranger);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("node 1 refused: uid 65534 may not attach (only uid 0, the BBS's user, and root)"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Remote Tester"), std::string::npos) << "nothing of the call is shown";
    ASSERT_EQ(::chmod(link.c_str(), 0600), 0);

    s.caller.send("\r");
    EXPECT_EQ(s.sysop.waitExit(), 0);
}

// A console that stops reading, and one that vanishes at once, cost the
// door nothing: the caller's marquee runs on, the stalled console is
// dropped, and the call ends as usual.
TEST_F(SysopConsoleTest, AConsoleThatStopsReadingOrVanishesCostsTheDoorNothing) {
    SysopAndCaller s({}, "]");  // ANSI: the marquee runs
    auto connectConsole = [&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socketOf(1).c_str(), sizeof a.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    // Attach, then ask for a whole new picture again and again, reading nothing.
    int stalled = connectConsole();
    const std::string size = {static_cast<char>(platform::kConsoleAttach), 80, 0, 25, 0, 0};
    std::string asks = size;
    for (int i = 0; i < 200; ++i) asks += std::string(1, static_cast<char>(platform::kConsoleResize)) + size.substr(1);
    ASSERT_EQ(::send(stalled, asks.data(), asks.size(), 0), static_cast<ssize_t>(asks.size()));
    int vanished = connectConsole();
    ASSERT_EQ(::send(vanished, size.data(), size.size(), 0), static_cast<ssize_t>(size.size()));
    ::close(vanished);

    // The marquee goes on reaching the caller all the while.
    for (int second = 0; second < 7; ++second) {
        std::size_t before = s.caller.got.size();
        s.caller.readUntil("never", 1000);
        EXPECT_GT(s.caller.got.size(), before) << "second " << second;
    }
    // Past the stall limit the door has let the stalled console go.
    char buf[65536];
    int64_t end = NowMs() + 10'000;
    ssize_t n = 1;
    while (n > 0 && NowMs() < end) {
        pollfd p{stalled, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) break;
        n = ::recv(stalled, buf, sizeof buf, 0);
    }
    EXPECT_EQ(n, 0) << "the door closed the console that stopped reading";
    ::close(stalled);

    s.caller.send("\r");
    EXPECT_TRUE(s.caller.readUntil("Zintrak! - V1.40 - ")) << s.caller.got;
    EXPECT_EQ(s.sysop.waitExit(), 0);
}
