// The bridge from a Linux BBS's drop files: parsing, the private host tree
// read back through the door's record tables, the write-back into DOOR.SYS,
// refusals of bad drop files, and whole calls through the real programs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "session/records.h"
#include "support/testsupport.h"
#include "tools/bridge.h"

using namespace zt;
namespace ei = session::exitinfo;

namespace {

std::string lines(const std::vector<std::string>& ls, const char* eol = "\r\n") {
    std::string s;
    for (const auto& l : ls) s += l + eol;
    return s;
}

// A DOOR.SYS of 31 lines, or 52 with the handle on line 36.
std::string doorSys(const std::string& com, const std::string& speed, bool longForm) {
    std::vector<std::string> l = {com, speed, "8", "3", "38400", "Y", "N", "Y", "Y", "Dora Door", "Ghent, BE",
                                  "555-0101", "555-0102", "SECRET", "50", "12", "12/01/26", "1800", "30", "GR", "40",
                                  "N", "1", "1", "12/31/99", "7", "Z", "0", "0", "0", "9999"};
    if (longForm) {
        for (int i = 32; i <= 52; ++i) l.push_back(i == 36 ? "DoraH" : "0");
    }
    return lines(l);
}

struct TreeCase {
    const char* file;
    std::string text;
    const char* line;  // binding chosen; "" = local call
    const char* name;
    const char* location;
    const char* handle;
    uint16_t speed, timeLeft, security, screenLength;
    bool ansi, avatar;
    uint8_t node;
};

std::vector<TreeCase> treeCases() {
    return {
        {"DOOR32.SYS", lines({"2", "7", "57600", "SampleBBS 1.0", "3", "Sam Socket", "Sammy", "80", "45", "1", "2"}),
         "telnet-fd:7", "Sam Socket", "", "Sammy", 57600, 45, 80, 24, true, false, 2},
        {"door32.sys", lines({"0", "0", "38400", "SampleBBS 1.0", "3", "Pat Pty", "", "20", "15", "2", "1"}, "\n"),
         "stdio", "Pat Pty", "", "Pat Pty", 38400, 15, 20, 24, true, true, 1},
        {"DOOR32.SYS", lines({"0", "0", "0", "SampleBBS", "1", "The Sysop", "Sysop", "255", "99", "0", "1"}), "",
         "The Sysop", "", "Sysop", 0, 99, 255, 24, false, false, 1},
        {"DOOR.SYS", doorSys("COM0:", "38400", false), "stdio", "Dora Door", "Ghent, BE", "Dora Door", 38400, 30, 50,
         40, true, false, 3},
        {"DOOR.SYS", doorSys("COM1:", "2400", true), "stdio", "Dora Door", "Ghent, BE", "DoraH", 2400, 30, 50, 40,
         true, false, 3},
        {"DOOR.SYS", doorSys("COM0:", "0", true), "", "Dora Door", "Ghent, BE", "DoraH", 0, 30, 50, 40, true, false,
         3},
        {"DORINFO1.DEF",
         lines({"SAMPLE BBS", "SYS", "OP", "COM1", "9600 BAUD,N,8,1", "0", "DIRK", "INFO", "Leuven", "1", "60", "25",
                "-1"}),
         "stdio", "DIRK INFO", "Leuven", "DIRK INFO", 9600, 25, 60, 24, true, false, 1},
        // A caller's text is data: cut to the record, controls made blanks.
        {"DORINFO4.DEF",
         lines({"B", "S", "O", "COM0", "0 BAUD,N,8,1", "0", "X\x1b[2J", "", std::string(40, 'L'), "0", "5", "10"}), "",
         "X [2J", "LLLLLLLLLLLLLLLLLLLLLLLLL", "X [2J", 0, 10, 5, 24, false, false, 4},
    };
}

// The host tree written for the caller, read back with the door's offsets.
TEST(Bridge, DropFilesBecomeAHostTreeAndALine) {
    for (const auto& c : treeCases()) {
        SCOPED_TRACE(c.file + std::string(" ") + c.name);
        test::TempDir tmp;
        test::WriteBytes(tmp.file(c.file), c.text);
        tools::DropCaller caller;
        ASSERT_EQ(tools::ReadDropFile(tmp.file(c.file), caller), "");
        EXPECT_EQ(caller.line, c.line);
        tools::HostTree tree;
        ASSERT_EQ(tools::WriteHostTree(tools::TreeOptionsFor(caller, tmp.file("tree")), tree), "");
        auto bytes = test::ReadBytes(tree.nodeDir + "/EXITINFO.BBS");
        ASSERT_EQ(bytes.size(), ei::kSize);
        session::ExitInfoRecord x;
        std::copy(bytes.begin(), bytes.end(), x.bytes.begin());
        EXPECT_EQ(x.get(ei::userName).str(), c.name);
        EXPECT_EQ(x.get(ei::userLocation).str(), c.location);
        EXPECT_EQ(x.get(ei::userHandle).str(), c.handle);
        EXPECT_EQ(x.get(ei::baudRate), c.speed);
        EXPECT_EQ(x.get(ei::timeLeft), c.timeLeft);
        EXPECT_EQ(x.get(ei::securityLevel), c.security);
        EXPECT_EQ(x.get(ei::screenLength), c.screenLength);
        EXPECT_EQ((x.get(ei::attribute) & ei::kAnsiBit) != 0, c.ansi);
        EXPECT_EQ((x.get(ei::attribute2) & ei::kAvatarBit) != 0, c.avatar);
        EXPECT_EQ(caller.node, c.node);
        auto dorinfo = test::ReadBytes(tree.nodeDir + "/DORINFO1.DEF");
        std::string port = std::string(dorinfo.begin(), dorinfo.end()).substr(0, 100);
        EXPECT_NE(port.find(*c.line ? "\r\nCOM1\r\n" : "\r\nCOM0\r\n"), std::string::npos) << port;
    }
}

// What the same fields mean depends on the BBS that wrote the file: DOOR32.SYS
// line 4 names it, or the sysop does with --bbs.
TEST(Bridge, EachBbsFamilysFieldsAreReadAsItMeansThem) {
    auto door32 = [](const char* type, const char* handle, const char* software, const char* timeLeft) {
        return lines({type, handle, "38400", software, "1", "Fam Caller", "Fam", "30", timeLeft, "1", "3"});
    };
    auto dorInfo = [](const char* graphics) {
        return lines({"BBS", "SYS", "OP", "COM1", "38400 BAUD,N,8,1", "0", "FAM", "CALLER", "Here", graphics, "30",
                      "20"});
    };
    struct Case {
        const char* what;
        const char* file;
        std::string text;
        tools::DropHints hints;
        const char* line;
        uint16_t timeLeft;
        bool ansi, avatar;
    };
    const Case cases[] = {
        // Synchronet relays the caller through a loopback socket and keeps the telnet.
        {"relay socket", "DOOR32.SYS", door32("2", "5", "Synchronet BBS 3.22a", "45"), {}, "fd:5", 45, true, false},
        {"name in any case", "DOOR32.SYS", door32("2", "5", "SYNCHRONET", "45"), {}, "fd:5", 45, true, false},
        {"named by the sysop", "DOOR32.SYS", door32("2", "5", "OtherBBS", "45"), {"synchronet", false}, "fd:5", 45,
         true, false},
        {"sysop says another BBS", "DOOR32.SYS", door32("2", "5", "Synchronet", "45"), {"OtherBBS", false},
         "telnet-fd:5", 45, true, false},
        {"raw telnet socket", "DOOR32.SYS", door32("2", "5", "OtherBBS", "45"), {}, "telnet-fd:5", 45, true, false},
        // A negative handle: no handle passed, the caller on standard input/output.
        {"handle -1", "DOOR32.SYS", door32("2", "-1", "ENiGMA-BBS", "45"), {}, "stdio", 45, true, false},
        {"handle -1 on a serial line", "DOOR32.SYS", door32("1", "-1", "OtherBBS", "45"), {}, "stdio", 45, true,
         false},
        {"handle unused with --line", "DOOR32.SYS", door32("2", "none", "OtherBBS", "45"), {"", true}, "stdio", 45,
         true, false},
        // WWIV counts the time left in seconds.
        {"seconds", "DOOR32.SYS", door32("0", "0", "WWIV", "15180"), {}, "stdio", 253, true, false},
        {"under a minute", "DOOR32.SYS", door32("0", "0", "WWIV", "59"), {}, "stdio", 0, true, false},
        {"minutes elsewhere", "DOOR32.SYS", door32("0", "0", "OtherBBS", "15180"), {}, "stdio", 15180, true, false},
        {"seconds when named", "DOOR32.SYS", door32("0", "0", "OtherBBS", "600"), {"WWIV 5.9", false}, "stdio", 10,
         true, false},
        // DORINFOn.DEF graphics: 2 is ANSI colour unless the writer means AVATAR.
        {"graphics 0", "DORINFO1.DEF", dorInfo("0"), {}, "stdio", 20, false, false},
        {"graphics 1", "DORINFO1.DEF", dorInfo("1"), {}, "stdio", 20, true, false},
        {"graphics 2", "DORINFO1.DEF", dorInfo("2"), {}, "stdio", 20, true, false},
        {"graphics 2, AVATAR writer", "DORINFO1.DEF", dorInfo("2"), {"Remote Access", false}, "stdio", 20, true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tools::DropCaller caller;
        ASSERT_EQ(tools::ParseDropFile(c.file, c.text, caller, c.hints), "");
        EXPECT_EQ(caller.line, c.line);
        EXPECT_EQ(caller.timeLeft, c.timeLeft);
        EXPECT_EQ(caller.ansi, c.ansi);
        EXPECT_EQ(caller.avatar, c.avatar);
    }
}

TEST(Bridge, CommandLineOverridesTheDropFile) {
    struct Case {
        std::string from;  // the drop file's binding; "" = local call
        tools::BridgeOptions options;
        const char* line;
        uint16_t speed;
    };
    const Case cases[] = {
        {"telnet-fd:7", {"", "", "", 0, true, "", ""}, "telnet-fd:7,utf8", 57600},
        {"stdio", {"", "fd:0", "", 0, false, "", ""}, "fd:0", 57600},
        {"", {"", "stdio,utf8", "", 0, true, "", ""}, "stdio,utf8", tools::kUnknownRemoteSpeed},
        {"stdio", {"", "local", "", 0, true, "", ""}, "", 0},
    };
    for (const auto& c : cases) {
        tools::DropCaller caller;
        caller.line = c.from;
        caller.speed = c.from.empty() ? 0 : 57600;
        tools::ApplyOptions(c.options, caller);
        EXPECT_EQ(caller.line, c.line);
        EXPECT_EQ(caller.speed, c.speed);
    }
    tools::DropCaller caller;
    tools::ApplyOptions({"", "", "", 9, false, "", ""}, caller);
    EXPECT_EQ(caller.node, 9);
    tools::BridgeOptions parsed;
    ASSERT_EQ(tools::ParseBridgeArgs({"--bbs", "Synchronet", "--emulation", "avatar", "--line", "fd:3"}, parsed), "");
    EXPECT_EQ(parsed.bbs, "Synchronet");
    EXPECT_EQ(parsed.emulation, "avatar");
    EXPECT_EQ(tools::HintsFor(parsed).software, "Synchronet");
    EXPECT_TRUE(tools::HintsFor(parsed).lineGiven);
    EXPECT_EQ(tools::ParseBridgeArgs({"--emulation", "rip"}, parsed),
              "--emulation wants tty, ansi or avatar, not \"rip\"");
    EXPECT_EQ(tools::ParseBridgeArgs({"--bbs"}, parsed), "--bbs wants a value");
    // --emulation sets both flags whatever the drop file said.
    struct Emulation {
        const char* name;
        bool ansi, avatar;
    };
    for (const Emulation& e : {Emulation{"tty", false, false}, Emulation{"ansi", true, false},
                               Emulation{"avatar", true, true}}) {
        for (bool before : {false, true}) {
            tools::DropCaller c;
            c.ansi = c.avatar = before;
            tools::ApplyOptions({"", "", "", 0, false, "", e.name}, c);
            EXPECT_EQ(c.ansi, e.ansi) << e.name;
            EXPECT_EQ(c.avatar, e.avatar) << e.name;
        }
    }
}

TEST(Bridge, TimeLeftAndSecurityGoBackIntoDoorSys) {
    for (bool longForm : {false, true}) {
        test::TempDir tmp;
        std::string before = doorSys("COM1:", "2400", longForm);
        test::WriteBytes(tmp.file("DOOR.SYS"), before);
        tools::DropCaller caller;
        ASSERT_EQ(tools::ReadDropFile(tmp.file("DOOR.SYS"), caller), "");
        ASSERT_EQ(tools::WriteBack(caller, 12, 7), "");
        auto b = test::ReadBytes(tmp.file("DOOR.SYS"));
        std::string after(b.begin(), b.end());
        std::string expected = before;
        auto swap = [&](const std::string& from, const std::string& to) {
            expected.replace(expected.find(from), from.size(), to);
        };
        swap("\r\n50\r\n12\r\n", "\r\n7\r\n12\r\n");      // line 15, security
        swap("\r\n1800\r\n30\r\n", "\r\n720\r\n12\r\n");  // lines 18 and 19, seconds and minutes
        EXPECT_EQ(after, expected);
    }
    // The other formats are not read back by the BBS: left alone.
    test::TempDir tmp;
    tools::DropCaller caller;
    caller.kind = tools::DropKind::Door32Sys;
    caller.path = tmp.file("DOOR32.SYS");
    EXPECT_EQ(tools::WriteBack(caller, 1, 1), "");
    EXPECT_FALSE(test::FileExists(caller.path));
}

TEST(Bridge, FindsTheDropFileInTheDirectory) {
    test::TempDir tmp;
    EXPECT_EQ(tools::FindDropFile(tmp.path()), "");
    test::WriteBytes(tmp.file("dorinfo2.def"), "x");
    EXPECT_EQ(tools::FindDropFile(tmp.path(), 1), "");
    EXPECT_EQ(tools::FindDropFile(tmp.path(), 2), tmp.file("dorinfo2.def"));
    test::WriteBytes(tmp.file("Door.Sys"), "x");
    EXPECT_EQ(tools::FindDropFile(tmp.path()), tmp.file("Door.Sys"));
    test::WriteBytes(tmp.file("DOOR32.SYS"), "x");
    EXPECT_EQ(tools::FindDropFile(tmp.path()), tmp.file("DOOR32.SYS"));
}

// ---- the bridge program ----

struct BridgeRun {
    int code = -1;
    std::string err;
};

// Runs the bridge in dir with TMPDIR at tmpDir, stderr captured; stdin and
// stdout are /dev/null.
BridgeRun bridge(const std::string& dir, const std::string& tmpDir, const std::vector<std::string>& args) {
    int errPipe[2];
    EXPECT_EQ(::pipe(errPipe), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(errPipe[0]);
        ::dup2(errPipe[1], 2);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        if (::chdir(dir.c_str()) != 0) _exit(126);
        ::setenv("TMPDIR", tmpDir.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(ZT_BRIDGE_BINARY)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(errPipe[1]);
    BridgeRun r;
    int64_t end = test::NowMs() + 20'000;
    char buf[512];
    for (;;) {
        pollfd p{errPipe[0], POLLIN, 0};
        int left = static_cast<int>(end - test::NowMs());
        if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
        ssize_t n = ::read(errPipe[0], buf, sizeof buf);
        if (n <= 0) break;
        r.err.append(buf, static_cast<std::size_t>(n));
    }
    ::close(errPipe[0]);
    int status;
    if (test::NowMs() >= end) ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

bool emptyDir(const std::string& dir) { return std::filesystem::is_empty(dir); }

// A stand-in door: a shell script with the given body.
std::string fakeDoor(const test::TempDir& tmp, const std::string& body) {
    std::string path = tmp.file("door.sh");
    test::WriteBytes(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

std::string readText(const std::string& path) {
    auto b = test::ReadBytes(path);
    return std::string(b.begin(), b.end());
}

TEST(Bridge, BadDropFilesAreOneLineAndStartNothing) {
    struct Case {
        const char* file;  // nullptr: no drop file at all
        std::string text;
        const char* says;
    };
    const std::string door32 = "2\r\n5\r\n38400\r\nBBS\r\n1\r\nSam\r\nS\r\n10\r\n20\r\n1\r\n";
    const Case cases[] = {
        {nullptr, "", "no DOOR32.SYS, DOOR.SYS or DORINFOn.DEF in the current directory"},
        {"DOOR32.SYS", "", "DOOR32.SYS: empty drop file"},
        {"DOOR32.SYS", door32, "DOOR32.SYS: truncated: 10 lines, DOOR32.SYS has 11"},
        {"DOOR32.SYS", "2\r\nfive\r\n" + door32.substr(6) + "1\r\n", "line 2 (comm handle) is not a number: \"five\""},
        {"DOOR32.SYS", "7\r\n" + door32.substr(3) + "1\r\n", "line 1 (comm type) must be 0, 1 or 2, not 7"},
        {"DOOR32.SYS", "2\r\n-\r\n" + door32.substr(6) + "1\r\n", "line 2 (comm handle) is not a number: \"-\""},
        {"DOOR32.SYS", "2\r\n-1x\r\n" + door32.substr(6) + "1\r\n",
         "line 2 (comm handle) is not a number: \"-1x\""},
        {"DOOR32.SYS", "2\r\n5\r\n38400\r\nBBS\r\n1\r\n \r\nS\r\n10\r\n20\r\n1\r\n1\r\n",
         "line 6 (caller's name) is empty"},
        {"DOOR.SYS", doorSys("COM0:", "38400", false).substr(0, doorSys("COM0:", "38400", false).find("\r\nGR\r\n")),
         "DOOR.SYS: truncated: 19 lines, DOOR.SYS has 31 or 52"},
        {"DOOR.SYS", doorSys("LPT1:", "38400", true), "line 1 is not a COM port: \"LPT1\""},
        {"DOOR.SYS", doorSys("COM1:", "fast", true), "line 2 (baud rate) is not a number: \"fast\""},
        {"DORINFO1.DEF", "BBS\r\nS\r\nO\r\nCOM1\r\n", "truncated: 4 lines, DORINFOn.DEF has 12 or 13"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        test::TempDir dir, tmp;
        std::string mark = dir.file("door-started");
        std::string door = fakeDoor(dir, "touch " + mark);
        if (c.file) test::WriteBytes(dir.file(c.file), c.text);
        BridgeRun r = bridge(dir.path(), tmp.path(), {"--door", door});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("zintrak-bridge: ", 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(test::FileExists(mark));
        EXPECT_TRUE(emptyDir(tmp.path()));
    }
    test::TempDir dir, tmp;
    BridgeRun r = bridge(dir.path(), tmp.path(), {"--dropfile", dir.file("nowhere/DOOR.SYS")});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("DOOR.SYS: cannot open: No such file or directory"), std::string::npos) << r.err;
}

// The bridge hands the door its line and tree, takes back what the door
// wrote into EXITINFO.BBS, and ends with the door's exit code.
TEST(Bridge, DoorRunsInThePrivateTreeAndItsRecordGoesBack) {
    test::TempDir dir, tmp;
    test::WriteBytes(dir.file("DOOR.SYS"), doorSys("COM1:", "2400", true));
    test::WriteBytes(dir.file("voq-zt.cfg"), "1\r\n2\r\n");
    // 45 minutes left (offset 1293) and security 200 (offset 691).
    std::string door = fakeDoor(dir,
                                "pwd > " + dir.file("where") + "; echo \"$FOSSIL_COM1\" > " + dir.file("line") +
                                    "; cp voq-zt.cfg " + dir.file("cfg") +
                                    "\nprintf '\\055\\000' | dd of=EXITINFO.BBS bs=1 seek=1293 conv=notrunc 2>/dev/null"
                                    "\nprintf '\\310\\000' | dd of=EXITINFO.BBS bs=1 seek=691 conv=notrunc 2>/dev/null"
                                    "\nexit 3");
    BridgeRun r = bridge(dir.path(), tmp.path(), {"--door", door, "--utf8"});
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readText(dir.file("line")), "stdio,utf8\n");
    EXPECT_EQ(readText(dir.file("cfg")), "1\r\n2\r\n");
    std::string where = readText(dir.file("where"));
    EXPECT_EQ(where.rfind(tmp.path() + "/zintrak-bridge.", 0), 0u) << where;
    EXPECT_TRUE(emptyDir(tmp.path()));
    auto ls = readText(dir.file("DOOR.SYS"));
    EXPECT_NE(ls.find("\r\n200\r\n12\r\n12/01/26\r\n2700\r\n45\r\nGR\r\n"), std::string::npos) << ls;
}

TEST(Bridge, StopSignalIsForwardedAndTheTreeRemoved) {
    test::TempDir dir, tmp;
    test::WriteBytes(dir.file("DOOR32.SYS"), "0\r\n0\r\n0\r\nBBS\r\n1\r\nSam\r\nS\r\n10\r\n20\r\n1\r\n1\r\n");
    std::string door = fakeDoor(dir, "pwd > " + dir.file("where.tmp") + "; mv " + dir.file("where.tmp") + " " +
                                         dir.file("where") + "; exec sleep 30");
    for (int sig : {SIGTERM, SIGHUP}) {
        ::unlink(dir.file("where").c_str());
        pid_t pid = ::fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd) ::dup2(null, fd);
            if (::chdir(dir.path().c_str()) != 0) _exit(126);
            ::setenv("TMPDIR", tmp.path().c_str(), 1);
            ::execl(ZT_BRIDGE_BINARY, ZT_BRIDGE_BINARY, "--door", door.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int64_t end = test::NowMs() + 10'000;
        while (!test::FileExists(dir.file("where")) && test::NowMs() < end) ::usleep(10'000);
        ASSERT_TRUE(test::FileExists(dir.file("where")));
        EXPECT_FALSE(emptyDir(tmp.path()));
        ::kill(pid, sig);
        int status = 0;
        end = test::NowMs() + 10'000;
        while (::waitpid(pid, &status, WNOHANG) == 0 && test::NowMs() < end) ::usleep(10'000);
        if (test::NowMs() >= end) ::kill(pid, SIGKILL), ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_TRUE(emptyDir(tmp.path()));
    }
}

// ---- whole calls with the real door ----

// A program on the slave side of a pseudo-terminal, read with time limits.
struct Reader {
    int fd = -1;
    std::string got;
    int other = -1;  // the sysop's screen, read and dropped meanwhile so the door never waits on it
    bool readUntil(const std::string& needle, int timeoutMs = 15'000) {
        int64_t end = test::NowMs() + timeoutMs;
        char buf[4096];
        while (got.find(needle) == std::string::npos) {
            int left = static_cast<int>(end - test::NowMs());
            pollfd p[2] = {{fd, POLLIN, 0}, {other, POLLIN, 0}};
            if (left <= 0 || ::poll(p, other >= 0 ? 2 : 1, left) <= 0) return false;
            if (other >= 0 && (p[1].revents & POLLIN) && ::read(other, buf, sizeof buf) <= 0) other = -1;
            if (!(p[0].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return false;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    void send(const std::string& s) { ASSERT_EQ(::write(fd, s.data(), s.size()), (ssize_t)s.size()); }
    void drain() {
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 200) > 0 && ::read(fd, buf, sizeof buf) > 0) {
        }
    }
};

// A connected loopback TCP pair: the BBS's side and the caller's.
void loopbackPair(int& bbsSide, int& callerSide) {
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(l, 1), 0);
    ASSERT_EQ(::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
    callerSide = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(callerSide, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    bbsSide = ::accept(l, nullptr, nullptr);
    ASSERT_GE(bbsSide, 0);
    ::close(l);
}

int waitExit(pid_t pid, Reader& drain) {
    int64_t end = test::NowMs() + 15'000;
    int status;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (test::NowMs() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        drain.drain();
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Started as a BBS starts a socket door (the raw telnet socket inherited and
// named in DOOR32.SYS) and as one starts a stdio door (the caller on a pty).
TEST(Bridge, AnsiCallerRunsTheTerminalTestThroughTheBridge) {
    for (bool socketDoor : {true, false}) {
        SCOPED_TRACE(socketDoor ? "socket door" : "stdio door");
        test::TempDir dir, tmp;
        int bbsSide = -1, callerSide = -1;
        if (socketDoor) loopbackPair(bbsSide, callerSide);
        const char* comm = socketDoor ? "2\r\n5\r\n" : "0\r\n0\r\n";
        test::WriteBytes(dir.file("DOOR32.SYS"), std::string(comm) +
                                                     "38400\r\nSampleBBS\r\n1\r\nAnsi Caller\r\nAnsi\r\n"
                                                     "100\r\n60\r\n1\r\n1\r\n");
        int master = -1;
        winsize ws{25, 80, 0, 0};
        pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (socketDoor) {
                // The caller's end may hold descriptor 5 itself: closed first.
                if (callerSide != 5) ::close(callerSide);
                if (bbsSide != 5) ::dup2(bbsSide, 5);
            }
            if (::chdir(dir.path().c_str()) != 0) _exit(126);
            ::setenv("TMPDIR", tmp.path().c_str(), 1);
            ::execl(ZT_BRIDGE_BINARY, ZT_BRIDGE_BINARY, "--door", ZT_DOOR_BINARY, static_cast<char*>(nullptr));
            _exit(127);
        }
        if (socketDoor) ::close(bbsSide);
        Reader sysop{master, {}, -1};
        Reader caller{socketDoor ? callerSide : master, {}, socketDoor ? master : -1};
        EXPECT_TRUE(caller.readUntil("]")) << caller.got;  // the marquee's window is up
        caller.send("\r");
        EXPECT_TRUE(caller.readUntil("Zintrak! - V1.40 - ")) << caller.got;
        EXPECT_EQ(waitExit(pid, sysop), 0) << sysop.got;
        EXPECT_TRUE(emptyDir(tmp.path()));
        if (socketDoor) ::close(callerSide);
        ::close(master);
    }
}

}  // namespace
