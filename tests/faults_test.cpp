// Faults under the real door: the caller's line dropped at random moments,
// stop and hang-up signals, EXITINFO.BBS and the log taken away or made
// unusable, a missing node directory, the sysop's terminal closed. Whatever
// happens, the door must end on its own with its normal code, the caller's
// record written back whole, the log's lines whole, no user activity file,
// no process and no raw terminal left behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <regex>
#include <sstream>

#include "host/records.h"
#include "platform/dosfile.h"
#include "support/doorrun.h"
#include "support/testsupport.h"

using namespace zt;
using namespace zt::test;

namespace {

constexpr const char* kCarrierLost = "Carrier lost.";
constexpr const char* kStopped = "Stopped by the system, back to the BBS.";
constexpr const char* kBanner = "Zintrak! - V1.40 - ";
// The marquee is running: an ANSI caller's cue for ENTER.
constexpr const char* kMarquee = "Yep, you're";
constexpr const char* kFirstBar = "\xFE\xFE\xF9\xFA";
// From the caller's connection to the door's own end, for an ANSI caller who
// presses ENTER as soon as the marquee runs: gauges, marquee, banner.
constexpr int kWholeTestMs = 6800;

// The base of the run seeds: ZT_FAULT_SEED when set, else a fresh one, so
// that every run of the suite tries other moments and a failing one can be
// played again.
uint32_t BaseSeed() {
    static const uint32_t seed = [] {
        const char* given = std::getenv("ZT_FAULT_SEED");
        if (given && *given) return static_cast<uint32_t>(std::strtoul(given, nullptr, 10));
        return static_cast<uint32_t>(std::random_device{}());
    }();
    return seed;
}

// The texts of the log's lines. Every line must be whole: the host's layout
// (node 1, long form) and a line end.
std::vector<std::string> LogTexts(const std::string& path) {
    std::string text = ReadText(path);
    std::vector<std::string> texts;
    static const std::regex kLine(R"(> \d\d-[A-Z][a-z]{2} \d\d:\d\d:\d\d RA01 (.+))");
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "log ends inside a line: \"" << text.substr(at) << "\"";
            break;
        }
        std::string line = text.substr(at, end - at);
        std::smatch m;
        if (std::regex_match(line, m, kLine))
            texts.push_back(m[1]);
        else
            ADD_FAILURE() << "log line not whole: \"" << line << "\"";
        at = end + 2;
    }
    return texts;
}

// The log holds only lines from `allowed`, none twice, and `needed` if given.
void ExpectLog(const RemoteTree& tree, const std::vector<std::string>& allowed, const char* needed = nullptr) {
    auto texts = LogTexts(tree.logPath());
    for (const auto& t : texts) {
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), t), allowed.end()) << "unexpected log line: " << t;
        EXPECT_EQ(std::count(texts.begin(), texts.end(), t), 1) << "logged more than once: " << t;
    }
    if (needed) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), needed), texts.end()) << "not logged: " << needed;
    }
}

// The processes of a session (the door is its leader): the door itself until
// it is reaped, and every child it started.
// /proc/<pid>/stat, or nothing once the process has gone (reading the file
// of a process that ends meanwhile fails).
std::string ProcStat(const std::string& pid) {
    std::string text;
    int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[1024];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return n < 0 ? std::string() : text;
}

std::vector<pid_t> SessionMembers(pid_t sid) {
    std::vector<pid_t> found;
    DIR* d = ::opendir("/proc");
    if (!d) return found;
    while (dirent* e = ::readdir(d)) {
        char* end;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end || pid <= 0) continue;
        std::string stat = ProcStat(e->d_name);
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        long ppid, pgrp, session;
        if (rest >> state >> ppid >> pgrp >> session && session == sid) found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(d);
    return found;
}

// Processor time a process has used, in clock ticks.
long CpuTicks(pid_t pid) {
    std::string stat = ProcStat(std::to_string(pid));
    auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

bool SameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

// After the door's end: nothing of its session is left, and the pty (while
// the test still holds it) is in the mode it had before the door.
void ExpectNothingLeft(pid_t door, const PtyRun& pty) {
    int64_t end = NowMs() + 1000;
    std::vector<pid_t> left;
    while (!(left = SessionMembers(door)).empty() && NowMs() < end) ::usleep(10'000);
    EXPECT_TRUE(left.empty()) << left.size() << " process(es) of the door's session still there, first " << left[0];
    if (pty.master >= 0) {
        termios now{};
        ASSERT_EQ(::tcgetattr(pty.master, &now), 0);
        EXPECT_TRUE(SameTermios(now, pty.initial)) << "the terminal was not given back as it was";
    }
}

enum class WriteBack {
    Done,
    MayEndInStart,  // the door may have ended inside its start-up
    // EXITINFO.BBS cannot be opened: the exit procedure ends there (the
    // user activity is still cleared).
    Fails,
};

// Waits for the door's end; its exit code, every check of what it left.
void ExpectSoundEnd(const RemoteTree& tree, PtyRun& door, WriteBack writeBack = WriteBack::Done) {
    pid_t pid = door.pid;
    EXPECT_EQ(door.waitExit(), 0);
    if (door.pid > 0) return;  // still running: the destructor kills it
    ExpectNothingLeft(pid, door);
    EXPECT_FALSE(FileExists(tree.userActivityPath())) << "the user activity file";
    if (writeBack != WriteBack::Fails) tree.expectWrittenBack(writeBack == WriteBack::MayEndInStart);
}

// A caller who has seen the first gauge's bar knows the door's start-up is over.
WriteBack AfterStart(const CallerEnd& caller) {
    return caller.got.find(kFirstBar) == std::string::npos ? WriteBack::MayEndInStart : WriteBack::Done;
}

// A moment of the terminal test; one in five falls in the door's start-up.
int RandomMoment(std::mt19937& rng) {
    bool early = std::uniform_int_distribution<int>(0, 4)(rng) == 0;
    return std::uniform_int_distribution<int>(0, early ? 300 : kWholeTestMs)(rng);
}

// Plays an ANSI caller through the terminal test until `until` (monotonic
// milliseconds) or the line's end: takes what comes and presses ENTER once
// the marquee runs. The sysop's pty, when there is one, is read along.
// False when the line has closed.
bool PlayCaller(CallerEnd& caller, PtyRun* sysop, int64_t until, bool& enterSent) {
    char buf[4096];
    for (int64_t now; (now = NowMs()) < until;) {
        pollfd p[2] = {{caller.fd, POLLIN, 0}, {sysop ? sysop->master : -1, POLLIN, 0}};
        ::poll(p, 2, static_cast<int>(std::min<int64_t>(until - now, 50)));
        if (p[0].revents) {
            ssize_t n = ::read(caller.fd, buf, sizeof buf);
            if (n <= 0) return false;
            caller.got.append(buf, static_cast<std::size_t>(n));
        }
        if (p[1].revents) sysop->readSome(0);
        if (!enterSent && caller.got.find(kMarquee) != std::string::npos) {
            caller.send("\r");
            enterSent = true;
        }
    }
    return true;
}

// Hangs up the caller's end: a plain close, or a reset (linger 0).
void DropLine(CallerEnd& caller, bool reset) {
    if (reset) {
        linger l{1, 0};
        ::setsockopt(caller.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(caller.fd);
    caller.fd = -1;
}

// Says which run failed and how to draw its moments again.
std::string Moment(uint32_t seed, int atMs, const std::string& what) {
    return "seed " + std::to_string(seed) + " (ZT_FAULT_SEED=" + std::to_string(BaseSeed()) + "): " + what + " at " +
           std::to_string(atMs) + " ms";
}

}  // namespace

// ---- the caller's line dropped ----

class CallerDrops : public ::testing::TestWithParam<int> {};

// Ten batches of five runs, so that they run side by side.
TEST_P(CallerDrops, AtARandomMomentOfTheTerminalTest) {
    for (int run = 0; run < 5; ++run) {
        uint32_t seed = BaseSeed() + static_cast<uint32_t>(GetParam() * 5 + run);
        std::mt19937 rng(seed);
        int atMs = RandomMoment(rng);
        bool reset = rng() & 1;
        SCOPED_TRACE(Moment(seed, atMs, reset ? "caller resets the line" : "caller closes the line"));

        SysopAndCaller s({"--multi-line"}, "");
        ASSERT_GE(s.caller.fd, 0);
        bool enterSent = false;
        bool open = PlayCaller(s.caller, &s.sysop, NowMs() + atMs, enterSent);
        if (open) DropLine(s.caller, reset);
        ExpectSoundEnd(s.tree, s.sysop, AfterStart(s.caller));
        // Before ENTER the door cannot have ended by itself.
        ExpectLog(s.tree, {kCarrierLost}, open && !enterSent ? kCarrierLost : nullptr);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, CallerDrops, ::testing::Range(0, 10));

TEST(CallerDropsAtTheRefusal, ByCloseAndByReset) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "by reset" : "by close");
        SysopAndCaller s({"--no-ansi", "--multi-line"});
        EXPECT_TRUE(FileExists(s.tree.userActivityPath()));  // the node says what its caller does
        DropLine(s.caller, reset);
        ExpectSoundEnd(s.tree, s.sysop);
        ExpectLog(s.tree, {kCarrierLost}, kCarrierLost);
    }
}

// ---- signals ----

// A door on a telnet line with the sysop's terminal, or on standard input
// and output in a pty (the caller's terminal, none for the sysop).
enum class Line { Telnet, Stdio };
void PrintTo(Line line, std::ostream* os) { *os << (line == Line::Telnet ? "telnet" : "stdio"); }

class SignalAtRandom : public ::testing::TestWithParam<std::tuple<Line, int>> {};

TEST_P(SignalAtRandom, EndsThroughTheExitProcedure) {
    auto [line, batch] = GetParam();
    for (int run = 0; run < 3; ++run) {
        uint32_t seed = BaseSeed() + 1000u + static_cast<uint32_t>(line == Line::Stdio) * 100u +
                        static_cast<uint32_t>(batch * 3 + run);
        std::mt19937 rng(seed);
        int atMs = RandomMoment(rng);
        int sig = rng() & 1 ? SIGHUP : SIGTERM;
        SCOPED_TRACE(Moment(seed, atMs, sig == SIGHUP ? "SIGHUP" : "SIGTERM"));

        RemoteTree tree({"--multi-line"});
        PtyRun door;
        CallerEnd caller;
        PtyRun* sysop = nullptr;
        if (line == Line::Telnet) {
            int port = FreePort();
            StartInPty(door, tree.nodeDir,
                       {"/usr/bin/env", "RA=..", "FOSSIL_COM1=telnet:127.0.0.1:" + std::to_string(port), kDoorBinary});
            ASSERT_TRUE(caller.connectTo(port));
            sysop = &door;
        } else {
            StartInPty(door, tree.nodeDir, {"/usr/bin/env", "RA=..", "FOSSIL_COM1=stdio", kDoorBinary});
            caller.fd = ::dup(door.master);
            ASSERT_TRUE(caller.readUntil("\x1b[")) << "the door never reached its caller";
        }
        bool enterSent = false;
        bool open = PlayCaller(caller, sysop, NowMs() + atMs, enterSent);
        ::kill(door.pid, sig);
        bool before = open && !enterSent;
        // A hang-up sent to the door is the caller's on every line.
        ExpectSoundEnd(tree, door, AfterStart(caller));
        const char* why = sig == SIGHUP ? kCarrierLost : kStopped;
        ExpectLog(tree, {why}, before ? why : nullptr);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, SignalAtRandom,
                         ::testing::Combine(::testing::Values(Line::Telnet, Line::Stdio), ::testing::Range(0, 4)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Line::Telnet ? "Telnet" : "Stdio") +
                                    std::to_string(std::get<1>(info.param));
                         });

// A BBS hangs up with SIGHUP, whatever line it gave the door: the door at
// its prompt ends as on carrier loss, the caller's record written back.
TEST(HangUpSignal, EndsTheCallOnEveryLine) {
    for (std::string binding : {"stdio", "fd:3", "telnet-fd:3", "telnet:127.0.0.1:", "connect:127.0.0.1:"}) {
        SCOPED_TRACE(binding);
        RemoteTree tree({"--no-ansi", "--multi-line"});
        PtyRun door;
        CallerEnd caller;
        int sv[2] = {-1, -1};
        int listener = -1, port = 0;
        if (binding.back() == ':') {
            port = FreePort();
            binding += std::to_string(port);
        }
        if (binding.rfind("connect:", 0) == 0) {
            // The BBS listens; the door calls in.
            listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(static_cast<uint16_t>(port));
            ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            ASSERT_EQ(::listen(listener, 1), 0);
        }
        if (binding.find("fd:") != std::string::npos) {
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        }
        StartInPty(door, tree.nodeDir, {"/usr/bin/env", "RA=..", "FOSSIL_COM1=" + binding, kDoorBinary}, [&] {
            if (sv[0] < 0) return;
            ::dup2(sv[0], 3);
            ::close_range(4, ~0U, 0);
        });
        if (sv[0] >= 0) {
            ::close(sv[0]);
            caller.fd = sv[1];
        } else if (binding == "stdio") {
            caller.fd = ::dup(door.master);
        } else if (listener >= 0) {
            pollfd p{listener, POLLIN, 0};
            ASSERT_EQ(::poll(&p, 1, 10'000), 1);
            caller.fd = ::accept(listener, nullptr, nullptr);
            ::close(listener);
        } else {
            ASSERT_TRUE(caller.connectTo(port));
        }
        ASSERT_TRUE(caller.readUntil(kPrompt)) << caller.got;
        ::kill(door.pid, SIGHUP);
        ExpectSoundEnd(tree, door);
        ExpectLog(tree, {kCarrierLost}, kCarrierLost);
    }
}

// ---- EXITINFO.BBS taken away during the session ----

enum class ExitInfoFault { Deleted, Directory, ReadOnly, Locked };
const char* const kExitInfoFaultNames[] = {"Deleted", "DirectoryInItsPlace", "ReadOnly", "LockedByAnotherProcess"};
void PrintTo(ExitInfoFault f, std::ostream* os) { *os << kExitInfoFaultNames[static_cast<int>(f)]; }

class ExitInfoTakenAway : public ::testing::TestWithParam<ExitInfoFault> {};

// The door ends with the write-back's message and exit code 0, and never
// makes, truncates or changes the file.
TEST_P(ExitInfoTakenAway, TheWriteBackFailsWithItsMessage) {
    const ExitInfoFault fault = GetParam();
    if (fault == ExitInfoFault::ReadOnly && ::geteuid() == 0) {
        GTEST_SKIP() << "running as root, whose writes permission bits do not stop";
    }
    SysopAndCaller s({"--no-ansi", "--multi-line"});
    const std::string path = s.tree.exitInfoPath();
    int lockFd = -1;
    switch (fault) {
        case ExitInfoFault::Deleted:
            ASSERT_EQ(::unlink(path.c_str()), 0);
            break;
        case ExitInfoFault::Directory:
            ASSERT_EQ(::unlink(path.c_str()), 0);
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
            break;
        case ExitInfoFault::ReadOnly:
            ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
            break;
        case ExitInfoFault::Locked:
            // Held as another node's door holds it while writing: deny-all.
            lockFd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(lockFd, 0);
            ASSERT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
            break;
    }
    s.caller.send("\r");
    ExpectSoundEnd(s.tree, s.sysop, WriteBack::Fails);
    if (lockFd >= 0) ::close(lockFd);
    std::string screen = SysopScreen(s.sysop);
    EXPECT_NE(screen.find("Error while opening: " + path + " (Write)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Please check this out and run again."), std::string::npos) << screen;
    struct stat st {};
    if (fault == ExitInfoFault::Deleted) {
        EXPECT_NE(::lstat(path.c_str(), &st), 0) << "the write-back made the file";
    } else if (fault == ExitInfoFault::Directory) {
        EXPECT_TRUE(::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    } else {
        EXPECT_EQ(ReadBytes(path), s.tree.exitInfo) << "the file was changed";
    }
    ExpectLog(s.tree, {});
}

std::string ExitInfoFaultName(const ::testing::TestParamInfo<ExitInfoFault>& info) {
    return kExitInfoFaultNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Faults, ExitInfoTakenAway,
                         ::testing::Values(ExitInfoFault::Deleted, ExitInfoFault::Directory, ExitInfoFault::ReadOnly,
                                           ExitInfoFault::Locked),
                         ExitInfoFaultName);

// ---- the log unusable ----

TEST(LogFault, TheCallerIsServedAndTheDoorEndsAsUsual) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        void (*apply)(const std::string& log);
        mode_t kept;  // what stays in the log's place
    };
    const Case cases[] = {
        {"/dev/full in its place", {},
         [](const std::string& log) { ASSERT_EQ(::symlink("/dev/full", log.c_str()), 0); }, S_IFLNK},
        {"a directory in its place", {}, [](const std::string& log) { ASSERT_EQ(::mkdir(log.c_str(), 0755), 0); },
         S_IFDIR},
        {"/dev/full named by CONFIG.RA", {"--log", "\\DEV\\FULL"}, nullptr, 0},
        {"in a directory that does not exist", {"--log", "..\\NOWHERE\\RA.LOG"}, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = {"--no-ansi", "--multi-line"};
        options.insert(options.end(), c.options.begin(), c.options.end());
        SysopAndCaller s(options, kPrompt, [&](const RemoteTree& t) {
            if (c.apply) c.apply(t.logPath());
        });
        // Carrier loss is logged: that line is lost, the door goes on to its end.
        DropLine(s.caller, false);
        ExpectSoundEnd(s.tree, s.sysop);
        EXPECT_FALSE(FileExists(s.tree.tmp.file("NOWHERE")));
        struct stat st {};
        if (c.kept) {
            ASSERT_EQ(::lstat(s.tree.logPath().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & S_IFMT, c.kept);
        }
    }
}

// ---- the node file directory missing ----

TEST(NodeDirFault, NoActivityFileAndTheSessionRunsAsUsual) {
    std::string missing;
    SysopAndCaller s({"--no-ansi", "--multi-line"}, kPrompt, [&](const RemoteTree& t) {
        missing = t.tmp.file("NODES");
        host::ConfigRa config;
        auto bytes = ReadBytes(t.tmp.file("CONFIG.RA"));
        ASSERT_EQ(bytes.size(), config.size);
        std::copy(bytes.begin(), bytes.end(), config.bytes.begin());
        config.set(host::configra::nodeFileDir, platform::FromHostPath(missing));
        WriteBytes(t.tmp.file("CONFIG.RA"), std::vector<uint8_t>(config.bytes.begin(), config.bytes.end()));
    });
    s.caller.send("\r");
    ExpectSoundEnd(s.tree, s.sysop);
    EXPECT_FALSE(FileExists(missing)) << "the node directory was made";
    ExpectLog(s.tree, {});
}

// ---- the sysop's terminal closed under the door ----

// The door's line is not the terminal: it carries on for the caller,
// without a terminal and without spinning.
TEST(SysopTerminalCloses, TheDoorServesTheCallerWithoutIt) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* closeAt;  // what the caller has seen when the terminal goes
    };
    const Case cases[] = {
        {"at the refusal prompt", {"--no-ansi", "--multi-line"}, kPrompt},
        {"during the gauges", {"--multi-line"}, kFirstBar},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SysopAndCaller s(c.options, "");
        ASSERT_TRUE(s.caller.readUntil(c.closeAt)) << s.caller.got;
        ::close(s.sysop.master);
        s.sysop.master = -1;
        ::usleep(200'000);
        long before = CpuTicks(s.sysop.pid);
        ::usleep(1'500'000);
        long used = CpuTicks(s.sysop.pid) - before;
        ASSERT_EQ(::waitpid(s.sysop.pid, nullptr, WNOHANG), 0) << "the door ended with the terminal";
        EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 5) << "processor time in 1.5 s without a terminal: " << used;
        if (c.closeAt == kPrompt) {
            s.caller.send("\r");
        } else {
            ASSERT_TRUE(s.caller.readUntil(kMarquee)) << s.caller.got;
            s.caller.send("\r");
            EXPECT_TRUE(s.caller.readUntil(kBanner)) << s.caller.got;
        }
        ExpectSoundEnd(s.tree, s.sysop);
        ExpectLog(s.tree, {});
    }
}

// The sysop closes the terminal before anyone has called: the door goes on
// waiting for its caller, idle, and serves the one who comes.
TEST(SysopTerminalCloses, BeforeTheCallerComes) {
    RemoteTree tree({"--no-ansi", "--multi-line"});
    int port = FreePort();
    PtyRun door;
    StartInPty(door, tree.nodeDir,
               {"/usr/bin/env", "RA=..", "FOSSIL_COM1=telnet:127.0.0.1:" + std::to_string(port), kDoorBinary});
    ASSERT_TRUE(door.readSome(5000));  // the door has drawn its screen: it waits for the caller
    ::close(door.master);
    door.master = -1;
    ::usleep(200'000);
    long before = CpuTicks(door.pid);
    ::usleep(1'000'000);
    long used = CpuTicks(door.pid) - before;
    ASSERT_EQ(::waitpid(door.pid, nullptr, WNOHANG), 0) << "the door ended with the terminal";
    EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 5) << "processor time in 1 s without a terminal: " << used;
    CallerEnd caller;
    ASSERT_TRUE(caller.connectTo(port));
    ASSERT_TRUE(caller.readUntil(kPrompt)) << caller.got;
    caller.send("\r");
    ExpectSoundEnd(tree, door);
    ExpectLog(tree, {});
}
