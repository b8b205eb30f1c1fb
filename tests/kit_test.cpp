// A door on the kit starts from each kind of host file the BBS may leave in
// its directory (Remote Access's files, DOOR32.SYS, DOOR.SYS, DORINFO1.DEF),
// serves the caller they describe and ends cleanly: its exit hook runs, the
// caller's record goes back where the BBS reads it, the private tree goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/records.h"
#include "kit/kit.h"
#include "support/doorrun.h"
#include "support/testsupport.h"

using namespace zt;
using namespace zt::test;
namespace ei = host::exitinfo;

namespace {

// The door as built beside the suite, or (ZT_KITDOOR) one built against the
// installed kit.
const std::string kKitDoor = [] {
    const char* installed = std::getenv("ZT_KITDOOR");
    return std::string(installed && *installed ? installed : ZT_KITDOOR_BINARY);
}();

std::string lines(const std::vector<std::string>& ls) {
    std::string s;
    for (const auto& l : ls) s += l + "\r\n";
    return s;
}

// A 31-line DOOR.SYS: COM port, speed, time left 30, security 50.
std::string doorSys(const std::string& com, const std::string& speed) {
    return lines({com,  speed, "8",        "3",    "38400", "Y",   "N",  "Y",   "Y",  "Dora Door", "Ghent, BE",
                  "555-0101", "555-0102", "SECRET", "50",  "12",  "12/01/26", "1800", "30", "GR", "40",
                  "N",   "1",   "1",        "12/31/99", "7", "Z",   "0",  "0",   "0",  "9999"});
}

std::vector<std::string> fileLines(const std::string& path) {
    std::vector<uint8_t> b = ReadBytes(path);
    std::vector<std::string> out;
    std::string cur;
    for (uint8_t c : b) {
        if (c == '\n') {
            out.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur.push_back(static_cast<char>(c));
        }
    }
    return out;
}

bool emptyDir(const std::string& dir) { return std::filesystem::is_empty(dir); }

// Runs the kit door in dir with TMPDIR at tmp (where a drop-file start puts
// its private tree); the whole output and the exit code.
int runKitDoor(const std::string& dir, const std::string& tmp, std::string& out) {
    PtyRun run;
    StartInPty(run, dir, {kKitDoor}, [tmp] {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::unsetenv("FOSSIL_COM1");
        ::unsetenv("RA");
        ::unsetenv("DOOR_CONSOLE");
    });
    run.readUntil("KIT-HOOK");
    int code = run.waitExit();
    out = run.out;
    return code;
}

// Writes DOOR32.SYS (its comm type, then handle 7) into dir and starts args
// (the kit door and its arguments) there in a pty, with TMPDIR at tmp and
// the caller on a socket handed over as descriptor 7; caller gets the other
// end.
void startOnSocket(PtyRun& run, CallerEnd& caller, const std::string& dir, const std::string& tmp,
                   const std::string& commType, const std::string& name, const std::vector<std::string>& args) {
    WriteBytes(dir + "/DOOR32.SYS",
               lines({commType, "7", "19200", "SampleBBS 1.0", "3", name, "Sammy", "80", "45", "1", "2"}));
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    caller.fd = sv[0];
    StartInPty(run, dir, args, [&] {
        ::setenv("TMPDIR", tmp.c_str(), 1);
        ::unsetenv("FOSSIL_COM1");
        ::unsetenv("RA");
        if (sv[1] != 7) {
            ::dup2(sv[1], 7);
            ::close(sv[1]);
        }
        ::close(sv[0]);
    });
    ::close(sv[1]);
}

struct StartCase {
    const char* file;  // the drop file written into the door's directory
    std::string text;
    const char* start;   // how the door says it started
    const char* caller;  // what it says of the caller (its name, then the call)
    const char* call;
    // The drop file's lines that get the time left and security back (1-based
    // line, text); none: the file stays as the BBS wrote it.
    std::vector<std::pair<std::size_t, const char*>> writtenBack;
};

}  // namespace

TEST(KitStart, EachDropFileStartsTheDoorAndEndsCleanly) {
    const StartCase cases[] = {
        {"DOOR32.SYS", lines({"0", "0", "0", "SampleBBS", "1", "The Sysop", "Sysop", "255", "99", "0", "1"}), "door32",
         "[The Sysop]", "node 1 time 99 security 255 local", {}},
        // Five minutes taken by the door; the rest as the BBS wrote it.
        {"door.sys", doorSys("COM1:", "2400"), "doorsys", "[Dora Door]", "node 3 time 30 security 50 remote",
         {{15, "50"}, {18, "1500"}, {19, "25"}, {20, "GR"}}},
        {"DORINFO1.DEF",
         lines({"SAMPLE BBS", "SYS", "OP", "COM0", "0 BAUD,N,8,1", "0", "DIRK", "INFO", "Leuven", "1", "60", "25"}),
         "dorinfo", "[DIRK INFO]", "node 1 time 25 security 60 local", {}},
        {"chain.txt",
         lines({"27", "WAVE", "Wanda Wave", "", "31", "F", "100", "11/30/26", "80", "25", "40", "0", "0", "1", "1",
                "2700", "C:\\WWIV\\GFILES\\", "C:\\WWIV\\DATA\\", "261130.LOG", "BBS.LOG", "2400", "1",
                "Quiet Harbour", "Ola Sysop", "50400", "0", "310", "4", "925", "11", "8N1"}),
         "chain", "[Wanda Wave]", "node 1 time 45 security 40 remote", {{11, "40"}, {16, "2400"}}},
        {"SFDOORS.DAT",
         lines({"12", "Frida Fire", "TOPSECRET", "Frida", "0", "0", "45", "52000", "C:\\SF", "TRUE", "30", "3",
                "7", "60", "51000", "0", "FALSE", "FALSE", "FALSE", "38400", "TRUE", "1", "2", "2"}),
         "sfdoors", "[Frida Fire]", "node 2 time 45 security 30 local", {{7, "40"}, {11, "30"}}},
        {"CALLINFO.BBS",
         lines({"Walt Wildcat", "0", "Reno, NV", "60", "33", "COLOR", "HUNTER2", "5", "12", "14:05",
                "14:05 03/02/93", "ABC", "0", "100", "0", "500", "555-0177", "03/02/93 14:05", "EXPERT", "Zmodem",
                "02/27/93", "88", "23", "1200", "4", "9", "8", "REMOTE", "COM1", "07/04/66", "38400", "FALSE",
                "MNP/ARQ", "03/02/93 14:05", "3", "0"}),
         "callinfo", "[Walt Wildcat]", "node 3 time 33 security 60 remote", {{4, "60"}, {5, "28"}}},
        {"DOORFILE.SR", lines({"Solar Sam", "1", "1", "25", "0", "0", "20", "Samuel Solar"}), "doorfile",
         "[Samuel Solar]", "node 1 time 20 security 10 local", {{7, "15"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir, tmp;
        WriteBytes(dir.file(c.file), c.text);
        std::string out;
        EXPECT_EQ(runKitDoor(dir.path(), tmp.path(), out), 0) << out;
        // The sysop's screen draws each line in one piece.
        EXPECT_NE(out.find(std::string("KIT-START ") + c.start + " " + c.caller), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("KIT-CALL ") + c.call), std::string::npos) << out;
        EXPECT_NE(out.find("KIT-HOOK"), std::string::npos) << out;
        EXPECT_TRUE(emptyDir(tmp.path())) << "the private tree is left behind";
        std::vector<std::string> after = fileLines(dir.file(c.file));
        if (!c.writtenBack.empty()) {
            for (const auto& [line, text] : c.writtenBack) {
                ASSERT_GE(after.size(), line);
                EXPECT_EQ(after[line - 1], text) << "line " << line;
            }
        } else {
            EXPECT_EQ(ReadBytes(dir.file(c.file)), std::vector<uint8_t>(c.text.begin(), c.text.end()));
        }
        // Nothing but the drop file is left in the door's directory.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
        EXPECT_EQ(entries, 1u);
    }
}

// A TMPDIR with a backslash in it, which the host files' paths would take
// for a separator: the call's tree goes under /tmp, and the call runs.
TEST(KitStart, TmpdirWithABackslashIsPassedBy) {
    TempDir dir, top;
    const std::string tmp = top.file("a b\\c");
    std::filesystem::create_directory(tmp);
    WriteBytes(dir.file("DOOR32.SYS"), lines({"0", "0", "0", "SampleBBS", "1", "The Sysop", "Sysop", "255", "99", "0", "1"}));
    std::string out;
    EXPECT_EQ(runKitDoor(dir.path(), tmp, out), 0) << out;
    EXPECT_NE(out.find("KIT-START door32 [The Sysop]"), std::string::npos) << out;
    EXPECT_TRUE(emptyDir(tmp));
}

// Remote Access's files come first: EXITINFO.BBS is read and written back,
// a DOOR.SYS beside them is neither read nor written.
TEST(KitStart, RemoteAccessFilesWinOverADropFile) {
    TempDir dir, tmp;
    ASSERT_EQ(RunHostTree({dir.path(), "--name", "Ra Caller", "--time-left", "40", "--security", "70"}), 0);
    const std::string door = doorSys("COM0:", "0");
    WriteBytes(dir.file("DOOR.SYS"), door);
    std::string out;
    EXPECT_EQ(runKitDoor(dir.path(), tmp.path(), out), 0) << out;
    EXPECT_NE(out.find("KIT-START ra [Ra Caller]"), std::string::npos) << out;
    EXPECT_NE(out.find("KIT-CALL node 1 time 40 security 70 local"), std::string::npos) << out;
    EXPECT_NE(out.find("KIT-HOOK"), std::string::npos) << out;
    host::ExitInfoRecord rec;
    std::vector<uint8_t> info = ReadBytes(dir.file("EXITINFO.BBS"));
    ASSERT_EQ(info.size(), ei::kSize);
    std::copy(info.begin(), info.end(), rec.data());
    EXPECT_EQ(rec.get(ei::timeLeft), 35);
    EXPECT_EQ(rec.get(ei::securityLevel), 70);
    EXPECT_EQ(rec.get(ei::doorEndTime).size(), 5u);
    EXPECT_EQ(ReadBytes(dir.file("DOOR.SYS")), std::vector<uint8_t>(door.begin(), door.end()));
    EXPECT_TRUE(emptyDir(tmp.path()));
}

// A drop-file call keeps its system log beside the door program, not in the
// tree that goes; a program directory too long for CONFIG.RA's log name is
// one line on standard error, and the call then logs into its tree.
TEST(KitStart, SystemLogStaysBesideTheProgram) {
    for (bool longDir : {false, true}) {
        SCOPED_TRACE(longDir ? "long program directory" : "short program directory");
        TempDir dir, tmp, prog;
        const std::string progDir = longDir ? prog.file(std::string(50, 'd')) : prog.path();
        std::filesystem::create_directories(progDir);
        const std::string door = progDir + "/kitdoor";
        std::filesystem::copy_file(kKitDoor, door);
        std::filesystem::permissions(door, std::filesystem::perms::owner_all);
        WriteBytes(dir.file("DOOR32.SYS"), lines({"0", "0", "0", "SampleBBS", "1", "The Sysop", "Sysop", "255", "99",
                                                  "0", "1"}));
        const std::string err = prog.file("stderr");
        PtyRun run;
        StartInPty(run, dir.path(), {door}, [&] {
            ::setenv("TMPDIR", tmp.path().c_str(), 1);
            ::unsetenv("FOSSIL_COM1");
            ::unsetenv("RA");
            ::unsetenv("DOOR_CONSOLE");
            int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 2);
        });
        EXPECT_TRUE(run.readUntil("KIT-HOOK")) << run.out;
        EXPECT_EQ(run.waitExit(), 0) << run.out;
        EXPECT_TRUE(emptyDir(tmp.path()));
        EXPECT_EQ(FileExists(progDir + "/DKIT.LOG"), !longDir);
        std::string said = ReadText(err);
        if (longDir) {
            EXPECT_EQ(said, "kitdoor: the door's log " + progDir + "/DKIT.LOG has " +
                                std::to_string(progDir.size() + 9) +
                                " characters, CONFIG.RA holds 60; this call's log goes with its private tree\n");
        } else {
            EXPECT_EQ(said, "");
        }
    }
}

// A drop file that cannot be read is one line and exit code 0; nothing is
// started and no tree is left.
TEST(KitStart, BadDropFileIsOneLineAndStartsNothing) {
    TempDir dir, tmp;
    WriteBytes(dir.file("DOOR.SYS"), lines({"COM1:", "2400", "8"}));
    PtyRun run;
    StartInPty(run, dir.path(), {kKitDoor}, [&] {
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        ::unsetenv("RA");
    });
    EXPECT_TRUE(run.readUntil("DOOR.SYS: truncated: 3 lines, DOOR.SYS has 31 or 52")) << run.out;
    EXPECT_EQ(run.waitExit(), 0);
    EXPECT_EQ(run.out.find("KIT-START"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("KIT-HOOK"), std::string::npos) << run.out;
    EXPECT_TRUE(emptyDir(tmp.path()));
}

// A DOOR32.SYS naming a handed-over descriptor: the door, in its own
// process, serves the caller on it.
TEST(KitStart, Door32SysHandleIsTheCallersLine) {
    TempDir dir, tmp;
    CallerEnd caller;
    PtyRun run;
    startOnSocket(run, caller, dir.path(), tmp.path(), "1", "Sam Socket", {kKitDoor});
    EXPECT_TRUE(caller.readUntil("KIT-HOOK")) << caller.got;
    EXPECT_EQ(run.waitExit(), 0) << run.out;
    EXPECT_NE(caller.got.find("KIT-START door32 [Sam Socket]\r\nKIT-CALL node 2 time 45 security 80 remote"),
              std::string::npos)
        << caller.got;
    EXPECT_TRUE(emptyDir(tmp.path()));
}

// A caller on standard input/output (DOOR.SYS, or DOOR32.SYS with handle -1
// as ENiGMA½ writes it), the sysop naming no binding and no console: the
// caller's terminal gets the door's own output and nothing of the sysop's
// screen (no redraw, no cursor hidden or shown, no glyphs in UTF-8).
TEST(KitStart, ACallerOnStdioGetsOnlyTheDoorsOwnOutput) {
    const struct {
        const char* file;
        std::string text;
        const char* caller;
    } cases[] = {
        {"DOOR.SYS", doorSys("COM1:", "2400"), "KIT-START doorsys [Dora Door]"},
        {"DOOR32.SYS",
         lines({"2", "-1", "38400", "ENiGMA 1/2 v0.0.14", "1", "Enid Caller", "Enid", "30", "45", "1", "2"}),
         "KIT-START door32 [Enid Caller]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir, tmp;
        WriteBytes(dir.file(c.file), c.text);
        std::string out;
        EXPECT_EQ(runKitDoor(dir.path(), tmp.path(), out), 0) << out;
        EXPECT_NE(out.find(c.caller), std::string::npos) << out;
        EXPECT_EQ(out.find("\x1b[0m\x1b[H\x1b[2J"), std::string::npos) << "the sysop's screen was drawn";
        EXPECT_EQ(out.find("\x1b[?25h"), std::string::npos) << "the sysop's terminal was released";
        auto glyph = [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; };
        EXPECT_TRUE(std::none_of(out.begin(), out.end(), glyph)) << out;
        EXPECT_LT(out.size(), 600u) << out;
    }
}

// Started where there is nothing to start, with no terminal to say so on
// (standard input and output not terminals): the reason on standard error,
// under the door's own name, and a non-zero exit code.
TEST(KitStart, NothingToStartAndNoTerminalSaysWhyOnStandardError) {
    TempDir dir, tmp;
    const std::string err = tmp.file("stderr");
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDWR);
        int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(fd, 2);
        if (::chdir(dir.path().c_str()) != 0) _exit(126);
        ::unsetenv("FOSSIL_COM1");
        ::unsetenv("RA");
        ::unsetenv("DOOR_CONSOLE");
        ::execl(kKitDoor.c_str(), "kitdoor", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    for (int64_t end = NowMs() + 10'000; ::waitpid(pid, &status, WNOHANG) == 0;) {
        if (NowMs() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        ::usleep(1000);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadText(err), "kitdoor: no DOOR32.SYS, DOOR.SYS, DORINFO1.DEF or Remote Access files in " + dir.path() +
                                 ", and no terminal: nothing to start\n");
}

// The caller hangs up while the door waits: its exit hook runs to its end
// (its goodbye goes nowhere, its key and line come back empty at once) and
// saves beside the program; the call's log says "Carrier lost." once.
TEST(KitStart, ExitHookSavesAfterTheCallerHangsUp) {
    TempDir dir, tmp, prog;
    const std::string door = prog.file("kitdoor");
    std::filesystem::copy_file(kKitDoor, door);
    std::filesystem::permissions(door, std::filesystem::perms::owner_all);
    CallerEnd caller;
    PtyRun run;
    startOnSocket(run, caller, dir.path(), tmp.path(), "1", "Sam Socket", {door, "wait"});
    EXPECT_TRUE(caller.readUntil("KIT-CALL")) << caller.got;
    ::close(caller.fd);
    caller.fd = -1;
    EXPECT_EQ(run.waitExit(), 0) << run.out;
    EXPECT_EQ(ReadText(prog.file("KITDOOR.SAV")), "key -1 line []\n");
    const std::string log = ReadText(prog.file("DKIT.LOG"));
    EXPECT_NE(log.find("Carrier lost."), std::string::npos) << log;
    EXPECT_EQ(log.find("Carrier lost."), log.rfind("Carrier lost.")) << log;
    EXPECT_TRUE(emptyDir(tmp.path()));
}

// A program run on the caller's line of a door that speaks telnet itself
// (DOOR32.SYS handing over the raw socket): the caller sees its output, with
// a 0xFF byte doubled as telnet wants, and its keys reach it.
TEST(KitStart, AProgramOnTheCallersLineTalksTelnetToTheCaller) {
    TempDir dir, tmp;
    CallerEnd caller;
    PtyRun run;
    startOnSocket(run, caller, dir.path(), tmp.path(), "2", "Tess Telnet",
                  {kKitDoor, "run", "sh -c 'echo RUN-READY; read x; printf \"RUN-GOT [%s] \\377\\n\" \"$x\"'"});
    ASSERT_TRUE(caller.readUntil("RUN-READY")) << caller.got << run.out;
    caller.send("abc\r");
    EXPECT_TRUE(caller.readUntil("KIT-RAN")) << caller.got;
    EXPECT_NE(caller.got.find("RUN-GOT [abc] \xff\xff\r\n"), std::string::npos) << caller.got;
    EXPECT_EQ(run.waitExit(), 0) << run.out;
    EXPECT_NE(SysopScreen(run).find("RUN-GOT [abc]"), std::string::npos) << SysopScreen(run);
}

// A door on the kit started straight from Synchronet's DOOR32.SYS is told,
// as the bridge tells its door, how to hang the relayed caller up (the
// node's record in SBBSCTRL's node.dab) and where to offer its console; what
// the BBS's environment already sets wins.
TEST(KitStart, SynchronetsNodeFileAndTheConsoleComeFromTheEnvironment) {
    TempDir dir, tmp, ctrl;
    WriteBytes(dir.file("DOOR32.SYS"),
               lines({"2", "7", "38400", "Synchronet 3.22a", "3", "Sam Socket", "Sammy", "80", "45", "1", "4"}));
    WriteBytes(ctrl.file("node.dab"), std::string(15 * 4, '\0'));
    SetEnv("TMPDIR", tmp.path());
    SetEnv("SBBSCTRL", ctrl.path());
    SetEnv("SBBSNNUM", "4");
    UnsetEnv("FOSSIL_HANGUP_COM1");
    UnsetEnv("DOOR_CONSOLE_DIR");
    UnsetEnv("FOSSIL_COM1");
    InDir(dir.path(), [] { ASSERT_TRUE(kit::StartFromDropFile()); });
    EXPECT_STREQ(std::getenv("FOSSIL_COM1"), "fd:7");
    EXPECT_EQ(std::string(std::getenv("FOSSIL_HANGUP_COM1")), "synchronet:4:" + ctrl.file("node.dab"));
    ASSERT_NE(std::getenv("DOOR_CONSOLE_DIR"), nullptr);
    EXPECT_NE(std::string(std::getenv("DOOR_CONSOLE_DIR")), "");
    kit::FinishDropFileStart();

    // The sysop's own settings stay.
    SetEnv("FOSSIL_HANGUP_COM1", "synchronet:4:/elsewhere/node.dab");
    SetEnv("DOOR_CONSOLE_DIR", tmp.file("consoles"));
    UnsetEnv("FOSSIL_COM1");
    InDir(dir.path(), [] { ASSERT_TRUE(kit::StartFromDropFile()); });
    EXPECT_STREQ(std::getenv("FOSSIL_HANGUP_COM1"), "synchronet:4:/elsewhere/node.dab");
    EXPECT_EQ(std::string(std::getenv("DOOR_CONSOLE_DIR")), tmp.file("consoles"));
    kit::FinishDropFileStart();
}
