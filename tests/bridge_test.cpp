// The bridge from a Linux BBS's drop files: parsing, the private host tree
// read back through the door's record tables, the write-back into DOOR.SYS,
// refusals of bad drop files, and whole calls through the real programs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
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
#include <cstring>
#include <filesystem>
#include <regex>

#include "door/zintrak.h"
#include "host/records.h"
#include "platform/cp437.h"
#include "platform/fossil.h"
#include "support/testsupport.h"
#include "tools/bridge.h"

using namespace zt;
namespace ei = host::exitinfo;

namespace {

// The doors these calls run offer their consoles in a directory of the
// suite's own, never in the user's.
struct SuiteConsoleDir {
    test::TempDir dir;
    SuiteConsoleDir() { ::setenv("DOOR_CONSOLE_DIR", dir.file("consoles").c_str(), 1); }
};
const SuiteConsoleDir kSuiteConsoleDir;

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
        host::ExitInfoRecord x;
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

tools::BridgeOptions withLine(const char* line, bool utf8) {
    tools::BridgeOptions o;
    o.line = line;
    o.utf8 = utf8;
    return o;
}

TEST(Bridge, CommandLineOverridesTheDropFile) {
    struct Case {
        std::string from;  // the drop file's binding; "" = local call
        tools::BridgeOptions options;
        const char* line;
        uint16_t speed;
    };
    const Case cases[] = {
        {"telnet-fd:7", withLine("", true), "telnet-fd:7,utf8", 57600},
        {"stdio", withLine("fd:0", false), "fd:0", 57600},
        {"", withLine("stdio,utf8", true), "stdio,utf8", tools::kUnknownRemoteSpeed},
        {"stdio", withLine("local", true), "", 0},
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
    tools::BridgeOptions nine;
    nine.node = 9;
    tools::ApplyOptions(nine, caller);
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
            tools::BridgeOptions o;
            o.emulation = e.name;
            tools::ApplyOptions(o, c);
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
    // A named drop file: the exact name first, else the name in any case.
    EXPECT_EQ(tools::MatchDropPath(tmp.file("DOOR32.SYS")), tmp.file("DOOR32.SYS"));
    EXPECT_EQ(tools::MatchDropPath(tmp.file("DOOR.SYS")), tmp.file("Door.Sys"));
    EXPECT_EQ(tools::MatchDropPath(tmp.file("DORINFO2.DEF")), tmp.file("dorinfo2.def"));
    EXPECT_EQ(tools::MatchDropPath(tmp.file("DORINFO3.DEF")), tmp.file("DORINFO3.DEF"));
    EXPECT_EQ(tools::MatchDropPath(tmp.file("gone/DOOR.SYS")), tmp.file("gone/DOOR.SYS"));
    test::InDir(tmp.path(), [] { EXPECT_EQ(tools::MatchDropPath("DOOR.SYS"), "Door.Sys"); });
}

// ---- the bridge program ----

struct BridgeRun {
    int code = -1;
    std::string err;
};

// Runs the bridge in dir with TMPDIR at tmpDir, stderr captured; stdin and
// stdout are /dev/null.
BridgeRun bridge(const std::string& dir, const std::string& tmpDir, const std::vector<std::string>& args,
                 const std::string& binary = ZT_BRIDGE_BINARY) {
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
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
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

// TMPDIR holds no tree of a call: at most the user's directory of trees, empty.
bool noTreeIn(const std::string& tmpDir) {
    std::string trees = tmpDir + "/zintrak-bridge-" + std::to_string(::geteuid());
    for (const auto& e : std::filesystem::directory_iterator(tmpDir))
        if (e.path() != trees || !std::filesystem::is_empty(trees)) return false;
    return true;
}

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
        {nullptr, "",
         "no drop file (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT, SFDOORS.DAT, CALLINFO.BBS, DOORFILE.SR) in "
         "the current directory"},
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
        EXPECT_TRUE(noTreeIn(tmp.path()));
        // The same line in the log beside the door, with the date and node.
        std::string log = readText(dir.file("zintrak-bridge.log"));
        EXPECT_TRUE(std::regex_match(log, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node -: "
                                                     "zintrak-bridge: [^\\n]+\\n")))
            << log;
        EXPECT_NE(log.find(r.err.substr(16, r.err.size() - 17)), std::string::npos) << log;
    }
    test::TempDir dir, tmp;
    BridgeRun r =
        bridge(dir.path(), tmp.path(), {"--dropfile", dir.file("nowhere/DOOR.SYS"), "--log", dir.file("log")});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("DOOR.SYS: cannot open: No such file or directory"), std::string::npos) << r.err;
    EXPECT_NE(readText(dir.file("log")).find("DOOR.SYS: cannot open: No such file or directory"), std::string::npos);
    // A door that is not there: the drop file was read, so the log has the node.
    test::WriteBytes(dir.file("DOOR32.SYS"), "0\r\n0\r\n0\r\nBBS\r\n1\r\nSam\r\nS\r\n10\r\n20\r\n1\r\n6\r\n");
    r = bridge(dir.path(), tmp.path(), {"--door", dir.file("gone/zintrak"), "--log", dir.file("log")});
    EXPECT_EQ(r.code, 1);
    std::string says = "cannot run the door " + dir.file("gone/zintrak") + ": No such file or directory";
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    EXPECT_NE(readText(dir.file("log")).find("node 6: zintrak-bridge: " + says), std::string::npos);
}

// A door named relative to where the BBS started the bridge is found there,
// although it starts in the private tree.
TEST(Bridge, RelativeDoorPathIsTakenFromTheStartDirectory) {
    test::TempDir dir, tmp;
    test::WriteBytes(dir.file("DOOR.SYS"), doorSys("COM1:", "2400", true));
    fakeDoor(dir, "exit 4");
    for (const char* door : {"./door.sh", "door.sh"}) {
        SCOPED_TRACE(door);
        BridgeRun r = bridge(dir.path(), tmp.path(), {"--door", door});
        EXPECT_EQ(r.code, 4) << r.err;
        EXPECT_EQ(r.err, "");
    }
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
    EXPECT_EQ(where.rfind(tmp.path() + "/zintrak-bridge-" + std::to_string(::geteuid()) + "/", 0), 0u) << where;
    EXPECT_TRUE(noTreeIn(tmp.path()));
    auto ls = readText(dir.file("DOOR.SYS"));
    EXPECT_NE(ls.find("\r\n200\r\n12\r\n12/01/26\r\n2700\r\n45\r\nGR\r\n"), std::string::npos) << ls;
}

// The log name the door finds in CONFIG.RA: a host path that outlives the
// call, or, when none works, the tree's RA.LOG as before and one line in the
// bridge's log saying why.
TEST(Bridge, DoorLogIsAFileBesideTheBridgesLogOrTheBridgeSaysWhyNot) {
    struct Case {
        const char* what;
        std::vector<std::string> args;  // more arguments; %T is the start directory
        std::string logFile;            // relative to the start directory; "" = the tree's log
        const char* says;               // in the bridge's log; "" = nothing
        const char* taken = nullptr;    // a file already in the start directory
    };
    const Case cases[] = {
        {"default", {}, "zintrak.log", ""},
        {"beside --log", {"--log", "%T/logs/bridge.log"}, "logs/zintrak.log", ""},
        {"--door-log, relative", {"--door-log", "logs/Door.Log"}, "logs/Door.Log", ""},
        {"too long", {"--door-log", "%T/" + std::string(60, 'x') + ".log"}, "", "characters, CONFIG.RA holds 60"},
        {"no such directory", {"--door-log", "%T/nowhere/door.log"}, "",
         "/nowhere/door.log: No such file or directory"},
        {"name taken in another case", {}, "", ", not to ", "ZINTRAK.LOG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir, tmp;
        std::filesystem::create_directory(dir.file("logs"));
        if (c.taken) test::WriteBytes(dir.file(c.taken), "");
        test::WriteBytes(dir.file("DOOR32.SYS"), "0\r\n0\r\n0\r\nBBS\r\n1\r\nSam\r\nS\r\n10\r\n20\r\n1\r\n3\r\n");
        std::string door = fakeDoor(dir, "cp CONFIG.RA " + dir.file("config") + "; exit 4");
        std::vector<std::string> args{"--door", door};
        for (std::string a : c.args) {
            if (auto at = a.find("%T"); at != std::string::npos) a.replace(at, 2, dir.path());
            args.push_back(a);
        }
        BridgeRun r = bridge(dir.path(), tmp.path(), args);
        EXPECT_EQ(r.code, 4) << r.err;
        EXPECT_TRUE(noTreeIn(tmp.path()));
        auto bytes = test::ReadBytes(dir.file("config"));
        ASSERT_EQ(bytes.size(), host::configra::kSize);
        host::ConfigRa config;
        std::copy(bytes.begin(), bytes.end(), config.bytes.begin());
        std::string name = config.get(host::configra::logFileName).str();
        std::string bridgeLog = readText(dir.file(c.args.size() && c.args[0] == "--log" ? "logs/bridge.log"
                                                                                        : "zintrak-bridge.log"));
        if (c.logFile.empty()) {
            EXPECT_EQ(name, "RA.LOG");
            // One line of its own, with the date and the node.
            auto said = bridgeLog.find(c.says);
            ASSERT_NE(said, std::string::npos) << bridgeLog;
            std::string line = bridgeLog.substr(bridgeLog.rfind('\n', said) + 1);
            line = line.substr(0, line.find('\n') + 1);
            EXPECT_TRUE(std::regex_match(line, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node 3: "
                                                          "[^\\n]+; this call's door log goes with its private tree\n")))
                << line;
        } else {
            // An absolute host path in DOS form; the file is there in the case it was named in.
            std::string host = dir.file(c.logFile);
            std::replace(host.begin(), host.end(), '/', '\\');
            EXPECT_EQ(name, host);
            EXPECT_TRUE(test::FileExists(dir.file(c.logFile)));
            EXPECT_EQ(bridgeLog.find("door log goes"), std::string::npos) << bridgeLog;
        }
    }
}

// A door that fails before its session starts says why on standard error;
// the bridge passes that on and keeps it in its log after the call.
TEST(Bridge, DoorFailuresBeforeTheSessionReachStandardErrorAndTheLog) {
    struct Case {
        const char* what;
        std::string settings;  // voq-zt.cfg in the start directory
        const char* line;      // --line, or nullptr
        int code;
        const char* says;
    };
    const std::string good = "20\r\n19\r\n40\r\n11\r\n28\r\n7\r\n28\r\n9\r\n28\r\n11\r\n28\r\n13\r\n";
    const Case cases[] = {
        {"speed too large", good + "57600\r\n", nullptr, 106, "voq-zt.cfg: value 13 is not a whole number"},
        {"not a number", "20\r\n12x\r\n", nullptr, 106, "voq-zt.cfg: value 2 is not a whole number"},
        {"no line", good + "1200\r\n", "fd:250", 0, "zintrak: Unable to initialize fossil driver!! "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir, tmp;
        test::WriteBytes(dir.file("DOOR32.SYS"), lines({"0", "0", "2400", "OtherBBS", "1", "Fay Fail", "Fay", "10",
                                                        "20", "1", "4"}));
        test::WriteBytes(dir.file("voq-zt.cfg"), c.settings);
        std::vector<std::string> args{"--door", ZT_DOOR_BINARY, "--log", dir.file("bridge.log")};
        if (c.line) args.insert(args.end(), {"--line", c.line});
        BridgeRun r = bridge(dir.path(), tmp.path(), args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(noTreeIn(tmp.path()));
        std::string log = readText(dir.file("bridge.log"));
        auto said = log.find(c.says);
        ASSERT_NE(said, std::string::npos) << log;
        // On a line of its own with the date and the node.
        std::string line = log.substr(log.rfind('\n', said) + 1);
        line = line.substr(0, line.find('\n'));
        EXPECT_TRUE(std::regex_search(line, std::regex("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d node 4: ")))
            << line;
        EXPECT_NE(log.find("settings " + dir.file("voq-zt.cfg")), std::string::npos) << log;
        if (c.code) {
            EXPECT_NE(log.find("the door ended with exit code " + std::to_string(c.code)), std::string::npos) << log;
        }
    }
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
        EXPECT_FALSE(noTreeIn(tmp.path()));
        ::kill(pid, sig);
        int status = 0;
        end = test::NowMs() + 10'000;
        while (::waitpid(pid, &status, WNOHANG) == 0 && test::NowMs() < end) ::usleep(10'000);
        if (test::NowMs() >= end) ::kill(pid, SIGKILL), ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_TRUE(noTreeIn(tmp.path()));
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

// A socket listening on a loopback port of its own, and its address.
int loopbackListener(sockaddr_in& a, int type = SOCK_STREAM) {
    int l = ::socket(AF_INET, type, 0);
    a = sockaddr_in{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(l, 4), 0);
    EXPECT_EQ(::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
    return l;
}

// A connected loopback TCP pair: the BBS's side and the caller's.
void loopbackPair(int& bbsSide, int& callerSide) {
    sockaddr_in a;
    int l = loopbackListener(a);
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

// A call through the bridge with the real door, started as a BBS starts a
// socket door (the raw telnet socket inherited and named in DOOR32.SYS) or
// as one starts a stdio door (the caller on a pty).
struct BridgeCall {
    test::TempDir dir, tmp;
    bool socketDoor;
    int callerSide = -1, master = -1;
    pid_t pid = -1;
    Reader sysop, caller;

    std::vector<std::string> extra;  // more arguments for the bridge

    explicit BridgeCall(bool socketDoor, std::vector<std::string> extra = {})
        : socketDoor(socketDoor), extra(std::move(extra)) {
        start();
    }
    void start() {
        int bbsSide = -1;
        if (socketDoor) loopbackPair(bbsSide, callerSide);
        const char* comm = socketDoor ? "2\r\n5\r\n" : "0\r\n0\r\n";
        test::WriteBytes(dir.file("DOOR32.SYS"), std::string(comm) +
                                                     "38400\r\nSampleBBS\r\n1\r\nAnsi Caller\r\nAnsi\r\n"
                                                     "100\r\n60\r\n1\r\n1\r\n");
        winsize ws{25, 80, 0, 0};
        pid = ::forkpty(&master, nullptr, nullptr, &ws);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (socketDoor) {
                // The caller's end may hold descriptor 5 itself: closed first.
                if (callerSide != 5) ::close(callerSide);
                if (bbsSide != 5) ::dup2(bbsSide, 5);
            }
            if (::chdir(dir.path().c_str()) != 0) _exit(126);
            ::setenv("TMPDIR", tmp.path().c_str(), 1);
            std::vector<std::string> args{ZT_BRIDGE_BINARY, "--door", ZT_DOOR_BINARY, "--log", "bridge.log"};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            _exit(127);
        }
        if (socketDoor) ::close(bbsSide);
        sysop = Reader{master, {}, -1};
        caller = Reader{socketDoor ? callerSide : master, {}, socketDoor ? master : -1};
    }
    ~BridgeCall() {
        if (callerSide >= 0) ::close(callerSide);
        if (master >= 0) ::close(master);
    }
};

TEST(Bridge, AnsiCallerRunsTheTerminalTestThroughTheBridge) {
    for (bool socketDoor : {true, false}) {
        SCOPED_TRACE(socketDoor ? "socket door" : "stdio door");
        BridgeCall call(socketDoor);
        EXPECT_TRUE(call.caller.readUntil("]")) << call.caller.got;  // the marquee's window is up
        call.caller.send("\r");
        EXPECT_TRUE(call.caller.readUntil("Zintrak! - V1.40 - ")) << call.caller.got;
        EXPECT_EQ(waitExit(call.pid, call.sysop), 0) << call.sysop.got;
        EXPECT_TRUE(noTreeIn(call.tmp.path()));
    }
}

// The BBS hangs up with SIGHUP to the bridge: the door ends the call as on
// carrier loss, on a socket as on stdio, and the tree is removed.
TEST(Bridge, HangUpSignalEndsTheCallOnEitherLine) {
    for (bool socketDoor : {true, false}) {
        SCOPED_TRACE(socketDoor ? "socket door" : "stdio door");
        BridgeCall call(socketDoor);
        EXPECT_TRUE(call.caller.readUntil("]")) << call.caller.got;
        ::kill(call.pid, SIGHUP);
        EXPECT_EQ(waitExit(call.pid, call.sysop), 0) << call.sysop.got;
        EXPECT_TRUE(noTreeIn(call.tmp.path()));
    }
}

// The sysop's hang-up reaches the caller under each BBS's hand-over:
// Synchronet's relay through the interrupt flag of the node's record (a
// node.dab stands in; the BBS hangs up once it has the node back), WWIV's
// DOOR32 socket, the caller's own, by shutting it down. Without the node
// file the relay is only closed, and the log says so.
TEST(Bridge, SysopsHangUpReachesTheCallerUnderEachBbs) {
    namespace rec = platform::sbbsnode;
    test::TempDir ctrl;
    const std::string nodeDab = ctrl.file("node.dab");
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool flagged;       // node 1's record gets the interrupt flag
        const char* logged;
    } cases[] = {
        {"Synchronet", {"--bbs", "Synchronet", "--node-file", nodeDab}, true, "Synchronet asked to hang up node 1."},
        {"WWIV DOOR32 socket", {"--line", "telnet-fd:5"}, false, "Carrier lost."},
        {"Synchronet without its node file", {"--bbs", "Synchronet"}, false,
         "Line closed; fd:5 cannot hang up: the caller is back at the BBS."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> dab(2 * rec::kSize, 0);
        dab[rec::kStatus] = rec::kInUse;
        test::WriteBytes(nodeDab, dab);
        test::UnsetEnv("SBBSCTRL");
        BridgeCall call(true, c.args);
        EXPECT_TRUE(call.caller.readUntil("]")) << call.caller.got;
        call.sysop.send("\x1bh");  // Alt-H
        EXPECT_EQ(waitExit(call.pid, call.sysop), 0) << call.sysop.got;
        call.caller.drain();
        char b;
        EXPECT_EQ(::recv(call.callerSide, &b, 1, MSG_DONTWAIT), 0) << "the line was closed";
        const auto after = test::ReadBytes(nodeDab);
        EXPECT_EQ((after[rec::kMisc] & rec::kInterrupt) != 0, c.flagged);
        const std::string log = readText(call.dir.file("zintrak.log"));
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        if (!c.flagged && std::string(c.logged) != "Carrier lost.") {
            EXPECT_EQ(log.find("Carrier lost."), std::string::npos) << log;
            EXPECT_NE(readText(call.dir.file("bridge.log")).find("Synchronet's node file is not known"),
                      std::string::npos);
        }
    }
}

// The door's system log outlives the call's tree: two calls on two nodes
// whose callers drop the line leave their lines in the one log they share.
TEST(Bridge, CarrierLossStaysInTheSharedDoorLogAfterTheCall) {
    test::TempDir logs;
    const std::string doorLog = logs.file("door.log");
    for (const char* node : {"1", "2"}) {
        SCOPED_TRACE(std::string("node ") + node);
        BridgeCall call(true, {"--door-log", doorLog, "--node", node});
        EXPECT_TRUE(call.caller.readUntil("]")) << call.caller.got;
        ::close(call.callerSide);
        call.callerSide = -1;
        EXPECT_EQ(waitExit(call.pid, call.sysop), 0) << call.sysop.got;
        EXPECT_TRUE(noTreeIn(call.tmp.path()));
        EXPECT_EQ(readText(call.dir.file("bridge.log")).find("door log goes"), std::string::npos);
    }
    std::string log = readText(doorLog);
    const std::string stamp = "> \\d\\d-[A-Z][a-z]{2} \\d\\d:\\d\\d:\\d\\d ";
    EXPECT_TRUE(std::regex_match(log, std::regex(stamp + "RA01 Carrier lost\\.\r\n" + stamp + "RA02 Carrier lost\\.\r\n")))
        << log;
}

// ---- each BBS's hand-over, as the BBS does it ----

// Telnet commands (IAC followed by SB, WILL, WONT, DO or DONT) in a byte
// stream; IAC IAC is an escaped data byte.
int telnetCommands(const std::string& b) {
    int n = 0;
    for (std::size_t i = 0; i + 1 < b.size(); ++i) {
        if (static_cast<uint8_t>(b[i]) != 0xFF) continue;
        uint8_t next = static_cast<uint8_t>(b[i + 1]);
        if (next >= 0xFA && next <= 0xFE) ++n;
        ++i;
    }
    return n;
}

std::vector<std::string> splitText(const std::string& text) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (std::size_t nl; (nl = text.find("\r\n", pos)) != std::string::npos; pos = nl + 2)
        out.push_back(text.substr(pos, nl - pos));
    return out;
}

struct HandOver {
    std::string dropName;  // where the BBS leaves the drop file, under the directory it starts the bridge in
    std::string dropText;
    std::vector<std::string> args;  // the door entry's arguments; %D is the drop file's path, %N its directory
    bool socket = false;            // the caller on a loopback socket inherited as descriptor 5, else on the pty
    std::string until = "]";        // what the caller waits for before pressing keys: the marquee's window
    std::string keys = "\r";
};

struct CallResult {
    std::string caller;  // every byte the caller got
    int code = -1;
    std::string log;
    std::string dropAfter;  // the drop file after the call
};

// Starts the bridge as the BBS would: in its own start directory (not the
// door's), the door beside the bridge, the caller on a pty or a socket.
CallResult runHandOver(const HandOver& h) {
    CallResult out;
    test::TempDir bbs, tmp;
    std::string drop = bbs.file(h.dropName);
    std::filesystem::create_directories(std::filesystem::path(drop).parent_path());
    test::WriteBytes(drop, h.dropText);
    int bbsSide = -1, callerSide = -1;
    if (h.socket) loopbackPair(bbsSide, callerSide);
    std::vector<std::string> args{ZT_BRIDGE_BINARY, "--log", bbs.file("bridge.log")};
    for (std::string a : h.args) {
        if (auto at = a.find("%D"); at != std::string::npos) a.replace(at, 2, drop);
        if (auto at = a.find("%N"); at != std::string::npos) a.replace(at, 2, drop.substr(0, drop.rfind('/') + 1));
        args.push_back(a);
    }
    int master = -1;
    winsize ws{25, 80, 0, 0};
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    EXPECT_GE(pid, 0);
    if (pid < 0) return out;
    if (pid == 0) {
        if (h.socket) {
            if (callerSide != 5) ::close(callerSide);
            if (bbsSide != 5) ::dup2(bbsSide, 5);
        }
        if (::chdir(bbs.path().c_str()) != 0) _exit(126);
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    if (h.socket) ::close(bbsSide);
    Reader sysop{master, {}, -1};
    Reader caller{h.socket ? callerSide : master, {}, h.socket ? master : -1};
    EXPECT_TRUE(caller.readUntil(h.until)) << caller.got;
    caller.send(h.keys);
    if (h.until == "]") {
        EXPECT_TRUE(caller.readUntil("Zintrak! - V1.40 - ")) << caller.got;
    }
    out.code = waitExit(pid, h.socket ? sysop : caller);
    if (h.socket) {
        caller.drain();
        ::close(callerSide);
    }
    out.caller = caller.got;
    out.log = readText(bbs.file("bridge.log"));
    out.dropAfter = readText(drop);
    EXPECT_TRUE(noTreeIn(tmp.path()));
    ::close(master);
    return out;
}

std::string door32(const char* type, const char* handle, const char* software, const char* timeLeft,
                   const char* emulation = "1") {
    return lines({type, handle, "38400", software, "1", "Hand Over", "Hando", "50", timeLeft, emulation, "1"});
}

// Synchronet relays every connection through a loopback socket, keeps the
// telnet itself and escapes IAC: the door must send no telnet of its own, and
// a 0xFF the caller types is a key, not a command.
TEST(Bridge, SynchronetRelaySocketCarriesNoTelnet) {
    HandOver h;
    // With "Lowercase Filename" set the file is door32.sys; the entry names it in capitals.
    h.dropName = "node1/door32.sys";
    h.dropText = door32("2", "5", "Synchronet BBS for Linux Version 3.22a", "45");
    h.args = {"--dropfile", "%NDOOR32.SYS"};
    h.socket = true;
    h.keys = "\xff\r";  // with telnet on the line, the 0xFF would swallow the ENTER
    CallResult r = runHandOver(h);
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_EQ(r.caller.find('\xff'), std::string::npos) << "a telnet byte reached the relay";
    EXPECT_NE(r.log.find("Hand Over on fd:5"), std::string::npos) << r.log;
}

// ENiGMA½ writes comm type 2 with handle -1 and runs the door on a pty, the
// caller on standard input/output; its telnet stays with the BBS.
TEST(Bridge, EnigmaHandleMinusOneIsTheCallerOnStdio) {
    for (bool lineGiven : {false, true}) {
        SCOPED_TRACE(lineGiven ? "with --line stdio" : "from the drop file");
        HandOver h;
        h.dropName = "drop/node1/DOOR32.SYS";
        h.dropText = door32("2", "-1", "ENiGMA-BBS", "60");
        h.args = {"--dropfile", "%D"};
        if (lineGiven) h.args.insert(h.args.end(), {"--line", "stdio"});
        CallResult r = runHandOver(h);
        EXPECT_EQ(r.code, 0) << r.log;
        EXPECT_EQ(telnetCommands(r.caller), 0);
        EXPECT_NE(r.caller.find("\x1b["), std::string::npos);
        EXPECT_NE(r.log.find("Hand Over on stdio"), std::string::npos) << r.log;
    }
}

// WWIV in its STDIO mode: a pty, DOOR32.SYS with comm type 0 and the time
// left in seconds, in the node's temp directory in lower case; the chain is
// started in the BBS's root, so the door's settings come from beside the
// bridge.
TEST(Bridge, WwivChainFromTheBbsRootFindsTheDoorsFiles) {
    HandOver h;
    h.dropName = "e/1/temp/door32.sys";
    h.dropText = door32("0", "0", "WWIV", "15180");
    h.args = {"--dropfile", "%D"};
    CallResult r = runHandOver(h);
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_EQ(telnetCommands(r.caller), 0);
    std::string beside = std::filesystem::path(ZT_BRIDGE_BINARY).parent_path().string() + "/voq-zt.cfg";
    EXPECT_NE(r.log.find("Hand Over on stdio, 253 minutes left, drop file "), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("settings " + beside), std::string::npos) << r.log;
}

// DORINFO1.DEF's graphics 2 is ANSI colour where most Linux BBSes write it:
// no AVATAR code may reach the caller. 0 is a caller without ANSI, turned away.
TEST(Bridge, DorInfoGraphicsPicksTheCallersEmulation) {
    auto dorInfo = [](const char* graphics) {
        return lines({"BBS", "SYS", "OP", "COM1", "38400 BAUD,N,8,1", "0", "DORA", "INFO", "Here", graphics, "30",
                      "20"});
    };
    struct Case {
        const char* graphics;
        std::vector<std::string> extra;
        bool ansi, avatar;
    };
    const Case cases[] = {
        {"0", {}, false, false},
        {"1", {}, true, false},
        {"2", {}, true, false},
        {"2", {"--emulation", "avatar"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("graphics ") + c.graphics + (c.extra.empty() ? "" : " --emulation avatar"));
        HandOver h;
        h.dropName = "DORINFO1.DEF";
        h.dropText = dorInfo(c.graphics);
        h.args = c.extra;
        if (!c.ansi) h.until = "Press <ENTER> to return !...";
        CallResult r = runHandOver(h);
        EXPECT_EQ(r.code, 0) << r.log;
        EXPECT_EQ(telnetCommands(r.caller), 0);
        EXPECT_EQ(r.caller.find("You are a sad little L4M3R") == std::string::npos, c.ansi);
        // AVATAR codes (^V ...), leaving out the clear screen that a TTY caller gets too.
        std::string codes = r.caller;
        for (std::size_t at; (at = codes.find("\x16\x01\x03\x0c")) != std::string::npos;) codes.erase(at, 4);
        EXPECT_EQ(std::count(codes.begin(), codes.end(), '\x16') > 0, c.avatar);
    }
}

// Mystic's DOOR.SYS door on standard input/output: the time left and the
// security level come back into DOOR.SYS.
TEST(Bridge, DoorSysCallerOnStdioGetsItsRecordBack) {
    HandOver h;
    h.dropName = "temp1/DOOR.SYS";
    h.dropText = doorSys("COM1:", "38400", true);
    h.args = {"--dropfile", "%NDOOR.SYS", "--line", "stdio"};
    CallResult r = runHandOver(h);
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_EQ(telnetCommands(r.caller), 0);
    EXPECT_NE(r.caller.find(" 38400"), std::string::npos);  // the speed gauge
    auto after = splitText(r.dropAfter);
    ASSERT_EQ(after.size(), 52u) << r.dropAfter;
    EXPECT_EQ(after[14], "50");
    // The call took seconds: 30 minutes left, or 29 when a minute boundary passed.
    EXPECT_TRUE(after[18] == "30" || after[18] == "29") << after[18];
    EXPECT_EQ(after[17], std::to_string(std::stoi(after[18]) * 60));
}

// The settings file that ships beside the program holds the sample's values:
// what the host-tree tool writes for a test call.
TEST(Bridge, ShippedSettingsFileHoldsTheSampleValues) {
    test::TempDir tmp;
    tools::HostTreeOptions o;
    o.dir = tmp.file("sample");
    tools::HostTree tree;
    ASSERT_EQ(tools::WriteHostTree(o, tree), "");
    door::Settings = {};
    test::InDir(tree.nodeDir, [] { door::readSettings(); });
    const door::TestSettings sample = door::Settings;
    std::filesystem::create_directory(tmp.file("shipped"));
    std::filesystem::copy_file(std::filesystem::path(ZT_DOOR_BINARY).parent_path() / "voq-zt.cfg",
                               tmp.file("shipped/voq-zt.cfg"));
    door::Settings = {};
    test::InDir(tmp.file("shipped"), [] { door::readSettings(); });
    EXPECT_EQ(std::memcmp(&door::Settings, &sample, sizeof sample), 0);
    EXPECT_EQ(door::Settings.minimumSpeed, 1200);
}

// ---- the bridge under attack and failure ----

// A call of the real door on standard input, which the bridge has on
// /dev/null: the caller is gone at once, and the door logs the carrier loss.
const std::string kGoneCall = "1\r\n-1\r\n2400\r\nBBS\r\n1\r\nGone Caller\r\nGone\r\n10\r\n20\r\n1\r\n3\r\n";

// A log name a local user made a link in a shared directory: refused, with
// the reason (on standard error for the bridge's own log, in the bridge's
// log for the door's), the file it leads to left alone, and the call runs.
TEST(Bridge, LogsThatAreAnotherUsersLinksAreRefusedAndTheCallRuns) {
    struct Case {
        const char* what;
        const char* option;  // which log is the link
        bool hard;
        const char* says;
    };
    const Case cases[] = {
        {"the bridge's log", "--log", false, "zintrak-bridge: log refused: %L: a symbolic link of another user"},
        {"the bridge's log as a hard link", "--log", true, "zintrak-bridge: log refused: %L: a file of 2 names"},
        {"the door's log", "--door-log", false,
         "cannot open the door's log %L: a symbolic link of another user (uid 65534), not followed; this call's door "
         "log goes with its private tree"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir, tmp, shared;
        test::WriteBytes(dir.file("DOOR32.SYS"), kGoneCall);
        test::WriteBytes(dir.file("victim"), "victim's own\n");
        const std::string link = shared.file("x.log");
        if (c.hard ? ::link(dir.file("victim").c_str(), link.c_str()) != 0
                   : !test::MakeStrangersLink(dir.file("victim"), link)) {
            std::printf("skipped \"%s\": it cannot be set up by this user\n", c.what);
            continue;
        }
        std::vector<std::string> args{"--door", ZT_DOOR_BINARY, c.option, link};
        if (std::string(c.option) == "--door-log") args.insert(args.end(), {"--log", dir.file("bridge.log")});
        BridgeRun r = bridge(dir.path(), tmp.path(), args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(readText(dir.file("victim")), "victim's own\n");
        std::string says = c.says;
        says.replace(says.find("%L"), 2, link);
        const std::string said = std::string(c.option) == "--log" ? r.err : readText(dir.file("bridge.log"));
        EXPECT_NE(said.find(says), std::string::npos) << said;
        EXPECT_TRUE(noTreeIn(tmp.path()));
    }
}

// The bridge's log is UTF-8 for the sysop's terminal: a caller's CP437
// letters become their characters (0x9B, an 8-bit CSI, is the cent sign),
// UTF-8 stays as it is, and no control byte is left.
TEST(Bridge, CallersNameIsUtf8InTheBridgesLog) {
    const struct {
        std::string name, logged;
    } cases[] = {
        {"Ren\x82 M\x81ller \x9b" "2J", "Ren\xC3\xA9 M\xC3\xBCller \xC2\xA2" "2J"},
        {"Zo\xC3\xAB \xE2\x95\x94", "Zo\xC3\xAB \xE2\x95\x94"},
        {"Cee \xC2\x9B" "2J", "Cee  2J"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        test::TempDir dir, tmp;
        test::WriteBytes(dir.file("DOOR32.SYS"), lines({"0", "0", "0", "BBS", "1", c.name, "", "10", "20", "1", "2"}));
        BridgeRun r = bridge(dir.path(), tmp.path(), {"--door", fakeDoor(dir, "exit 4")});
        EXPECT_EQ(r.code, 4) << r.err;
        std::string log = readText(dir.file("zintrak-bridge.log"));
        EXPECT_NE(log.find(": " + c.logged + " on the local console"), std::string::npos) << log;
        std::replace(log.begin(), log.end(), '\n', ' ');
        EXPECT_EQ(platform::LogTextUtf8(log), log) << "not UTF-8, or a control in it";
    }
}

// A TMPDIR whose trees the door's paths could not name (too long for them,
// or with a backslash, which they take for a separator), or one that is not
// there: the call runs in a tree under /tmp, and the log says why.
TEST(Bridge, TmpdirTheDoorCannotUseMovesTheTreeUnderTmp) {
    test::TempDir top;
    std::string deep = top.path();
    while (deep.size() < 240) deep += "/" + std::string(40, 'd');
    std::filesystem::create_directories(deep);
    std::filesystem::create_directories(top.file("a b\\c"));
    const struct {
        const char* what;
        std::string tmpDir;
        const char* says;
    } cases[] = {
        {"240 characters or more", deep, "characters; the door's paths hold 242 for a directory"},
        {"a backslash", top.file("a b\\c"), "holds a backslash"},
        {"not there", top.file("gone"), "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        test::WriteBytes(dir.file("DOOR32.SYS"), kGoneCall);
        BridgeRun r = bridge(dir.path(), c.tmpDir, {"--door", ZT_DOOR_BINARY, "--log", dir.file("zintrak-bridge.log")});
        EXPECT_EQ(r.code, 0) << r.err;
        std::string log = readText(dir.file("zintrak-bridge.log"));
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
        EXPECT_NE(log.find("; this call's tree is under /tmp"), std::string::npos) << log;
        EXPECT_EQ(log.find("before its session"), std::string::npos) << log;
        // The door ran its session: its own log has the call's end.
        EXPECT_NE(readText(dir.file("zintrak.log")).find("RA03 Carrier lost."), std::string::npos);
    }
}

// A door that ends without writing its record back never ran its session:
// the BBS's DOOR.SYS is left as it was, the log says so, and the call fails
// (the door's own code when it gave one, else 1).
TEST(Bridge, DoorThatEndsBeforeItsSessionFailsTheCall) {
    for (int doorCode : {0, 5}) {
        SCOPED_TRACE(doorCode);
        test::TempDir dir, tmp;
        const std::string drop = doorSys("COM1:", "2400", true);
        test::WriteBytes(dir.file("DOOR.SYS"), drop);
        BridgeRun r = bridge(dir.path(), tmp.path(), {"--door", fakeDoor(dir, "exit " + std::to_string(doorCode))});
        const std::string says = "the door ended before its session began; DOOR.SYS is left as it was";
        EXPECT_EQ(r.code, doorCode ? doorCode : 1);
        EXPECT_EQ(r.err.find(says) != std::string::npos, doorCode == 0) << r.err;
        EXPECT_NE(readText(dir.file("zintrak-bridge.log")).find(says), std::string::npos);
        EXPECT_EQ(readText(dir.file("DOOR.SYS")), drop);
    }
}

// WWIV's socket-port mode: the BBS listens and waits for the door to
// connect. Every call that fails before the door has its line still
// connects and closes at once, and leaves its line in the bridge's log, also
// with the door named in a directory that is not there (the log then goes
// beside the bridge).
TEST(Bridge, EveryFailureBeforeTheSessionLeavesItsLineAndGivesTheLineBack) {
    sockaddr_in a;
    int listener = loopbackListener(a, SOCK_STREAM | SOCK_NONBLOCK);
    const std::string line = "connect:127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    const std::string good = "20\r\n19\r\n40\r\n11\r\n28\r\n7\r\n28\r\n9\r\n28\r\n11\r\n28\r\n13\r\n";
    struct Case {
        const char* what;
        std::string drop;      // DOOR32.SYS
        std::string door;      // %D: the start directory; "" = the real door
        std::string settings;  // voq-zt.cfg
        int code;
        const char* says;
    };
    const Case cases[] = {
        {"a bad drop file", "", "%D/door.sh", good, 2, "DOOR32.SYS: empty drop file"},
        {"the door in no directory", kGoneCall, "%D/gone/zintrak", good, 1, "cannot run the door %D/gone/zintrak"},
        {"a bad settings value", kGoneCall, "", good + "57600\r\n", 106, "voq-zt.cfg: value 13 is not a whole number"},
        {"no session", kGoneCall, "%D/door.sh", good, 1, "the door ended before its session began"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir, tmp;
        std::filesystem::create_directory(dir.file("bin"));
        std::filesystem::copy_file(ZT_BRIDGE_BINARY, dir.file("bin/zintrak-bridge"));
        fakeDoor(dir, "exit 0");
        test::WriteBytes(dir.file("DOOR32.SYS"), c.drop);
        test::WriteBytes(dir.file("voq-zt.cfg"), c.settings);
        auto expand = [&](std::string t) {
            for (std::size_t at; (at = t.find("%D")) != std::string::npos;) t.replace(at, 2, dir.path());
            return t;
        };
        const std::string door = c.door.empty() ? std::string(ZT_DOOR_BINARY) : expand(c.door);
        std::vector<std::string> args{"--door", door, "--line", line};
        if (c.door.empty()) args.insert(args.end(), {"--log", dir.file("zintrak-bridge.log")});
        const int64_t start = test::NowMs();
        BridgeRun r = bridge(dir.path(), tmp.path(), args, dir.file("bin/zintrak-bridge"));
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_LT(test::NowMs() - start, 5000);
        // The connection came and went.
        int peer = ::accept(listener, nullptr, nullptr);
        ASSERT_GE(peer, 0) << "the bridge never connected";
        char b;
        pollfd p{peer, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 2000), 1);
        EXPECT_EQ(::read(peer, &b, 1), 0);
        ::close(peer);
        // One log for the call: beside the door, else beside the bridge.
        const std::string log = readText(dir.file(c.door.find("gone") != std::string::npos ? "bin/zintrak-bridge.log"
                                                                                            : "zintrak-bridge.log"));
        EXPECT_NE(log.find(expand(c.says)), std::string::npos) << log;
        if (!c.drop.empty()) {
            EXPECT_NE(log.find("Gone Caller on " + line), std::string::npos) << log;
        }
        EXPECT_TRUE(noTreeIn(tmp.path()));
    }
    ::close(listener);
}

// The process a pid has as its only child.
pid_t childOf(pid_t pid) {
    std::string kids = readText("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    return kids.empty() ? -1 : static_cast<pid_t>(std::stol(kids));
}

bool processGone(pid_t pid) {
    std::string stat = readText("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
}

// A bridge killed outright (its BBS alive): the door ends through its exit
// procedure, as on a stop request, instead of going on with the caller; the
// next bridge that starts removes the tree the dead one left, but not the
// tree of a bridge that still runs.
TEST(Bridge, KilledBridgeTakesItsDoorAlongAndTheNextOneClearsItsTree) {
    // On a socket: the caller's line outlives the bridge (on a pty the
    // bridge's end would hang the terminal up anyway).
    BridgeCall call(true);
    EXPECT_TRUE(call.caller.readUntil("]")) << call.caller.got;
    const pid_t door = childOf(call.pid);
    ASSERT_GT(door, 0);
    ::kill(call.pid, SIGKILL);
    ::waitpid(call.pid, nullptr, 0);
    const int64_t end = test::NowMs() + 10'000;
    while (!processGone(door) && test::NowMs() < end) call.sysop.drain();
    EXPECT_TRUE(processGone(door)) << "the door outlived its bridge";
    const std::string doorLog = readText(call.dir.file("zintrak.log"));
    EXPECT_NE(doorLog.find("RA01 Stopped by the system, back to the BBS."), std::string::npos) << doorLog;

    const std::string trees = call.tmp.file("zintrak-bridge-" + std::to_string(::geteuid()));
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(trees), {}), 1) << "the dead bridge's tree";
    // Another bridge's tree, locked as a running bridge holds it.
    std::filesystem::create_directory(trees + "/1.running");
    int held = ::open((trees + "/1.running").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    BridgeRun r = bridge(call.dir.path(), call.tmp.path(), {"--door", fakeDoor(call.dir, "exit 4")});
    EXPECT_EQ(r.code, 4) << r.err;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(trees)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"1.running"});
    ::close(held);
    EXPECT_NE(readText(call.dir.file("zintrak-bridge.log")).find("removed 1 private tree of bridges that had gone"),
              std::string::npos);
}

// DOOR.SYS swapped for a FIFO while the door runs: the write-back refuses
// it at once instead of waiting for a writer, and says so.
TEST(Bridge, DoorSysSwappedForAFifoDuringTheCallDoesNotHoldTheBridge) {
    test::TempDir dir, tmp;
    test::WriteBytes(dir.file("DOOR.SYS"), doorSys("COM1:", "2400", true));
    std::string door = fakeDoor(dir, "rm " + dir.file("DOOR.SYS") + "; mkfifo " + dir.file("DOOR.SYS") +
                                         "; touch EXITINFO.BBS; exit 0");
    const int64_t start = test::NowMs();
    BridgeRun r = bridge(dir.path(), tmp.path(), {"--door", door});
    EXPECT_LT(test::NowMs() - start, 5000);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("cannot read DOOR.SYS again: not a plain file"), std::string::npos) << r.err;
}

// The write-back on a full disk (a file size limit stands in for it): a
// 4096-byte DOOR.SYS whose line 18 grows stays as it was, all 52 lines,
// and the reason is given.
TEST(Bridge, WriteBackThatCannotBeWrittenLeavesDoorSysWhole) {
    test::TempDir tmp;
    std::string drop = doorSys("COM1:", "2400", true);
    drop.replace(drop.rfind("0\r\n"), 1, std::string(4096 - drop.size() + 1, '0'));
    ASSERT_EQ(drop.size(), 4096u);
    test::WriteBytes(tmp.file("DOOR.SYS"), drop);
    tools::DropCaller caller;
    ASSERT_EQ(tools::ReadDropFile(tmp.file("DOOR.SYS"), caller), "");
    std::string err;
    test::WithFileSizeLimit(4096, [&] { err = tools::WriteBack(caller, 300, 50); });  // 18000 seconds: a digit more
    EXPECT_EQ(err, "cannot write " + tmp.file("DOOR.SYS") + ": File too large");
    EXPECT_EQ(readText(tmp.file("DOOR.SYS")), drop);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
}

}  // namespace

// WWIV's own CHAIN.TXT through the bridge: the caller is served on standard
// input/output and the time left and security come back in its lines.
TEST(Bridge, ChainTxtCallerGetsItsRecordBack) {
    HandOver h;
    h.dropName = "temp1/CHAIN.TXT";
    h.dropText = lines({"27", "WAVE", "Wanda Wave", "", "31", "F", "100", "11/30/26", "80", "25", "40", "0", "0", "1",
                        "1", "2700.000", "C:\\WWIV\\GFILES\\", "C:\\WWIV\\DATA\\", "261130.LOG", "BBS.LOG", "2400",
                        "1", "Quiet Harbour", "Ola Sysop", "50400", "0", "310", "4", "925", "11", "8N1"});
    h.args = {"--dropfile", "%NCHAIN.TXT"};
    CallResult r = runHandOver(h);
    EXPECT_EQ(r.code, 0) << r.log;
    EXPECT_NE(r.caller.find(" 2400"), std::string::npos);  // the speed gauge
    auto after = splitText(r.dropAfter);
    ASSERT_EQ(after.size(), 31u) << r.dropAfter;
    EXPECT_EQ(after[10], "40");
    // 45 minutes, or 44 when a minute boundary passed, in seconds as WWIV wrote them.
    EXPECT_TRUE(after[15] == "2700.000" || after[15] == "2640.000") << after[15];
    EXPECT_EQ(after[20], "2400");
}
