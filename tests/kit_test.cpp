// A door on the kit starts from each kind of host file the BBS may leave in
// its directory (Remote Access's files, DOOR32.SYS, DOOR.SYS, DORINFO1.DEF),
// serves the caller they describe and ends cleanly: its exit hook runs, the
// caller's record goes back where the BBS reads it, the private tree goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/records.h"
#include "support/doorrun.h"
#include "support/testsupport.h"

using namespace zt;
using namespace zt::test;
namespace ei = host::exitinfo;

namespace {

const char* const kKitDoor = ZT_KITDOOR_BINARY;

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

struct StartCase {
    const char* file;  // the drop file written into the door's directory
    std::string text;
    const char* start;   // how the door says it started
    const char* caller;  // what it says of the caller (its name, then the call)
    const char* call;
    bool writtenBack;    // the drop file gets time left and security back
};

}  // namespace

TEST(KitStart, EachDropFileStartsTheDoorAndEndsCleanly) {
    const StartCase cases[] = {
        {"DOOR32.SYS", lines({"0", "0", "0", "SampleBBS", "1", "The Sysop", "Sysop", "255", "99", "0", "1"}), "door32",
         "[The Sysop]", "node 1 time 99 security 255 local", false},
        {"door.sys", doorSys("COM1:", "2400"), "doorsys", "[Dora Door]", "node 3 time 30 security 50 remote",
         true},
        {"DORINFO1.DEF",
         lines({"SAMPLE BBS", "SYS", "OP", "COM0", "0 BAUD,N,8,1", "0", "DIRK", "INFO", "Leuven", "1", "60", "25"}),
         "dorinfo", "[DIRK INFO]", "node 1 time 25 security 60 local", false},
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
        if (c.writtenBack) {
            ASSERT_GE(after.size(), 31u);
            EXPECT_EQ(after[14], "50");    // security
            EXPECT_EQ(after[17], "1500");  // seconds left
            EXPECT_EQ(after[18], "25");    // minutes left: five taken by the door
            EXPECT_EQ(after[19], "GR");    // the rest as the BBS wrote it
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
            EXPECT_EQ(said, "zintrak: the door's log " + progDir + "/DKIT.LOG has " +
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
    WriteBytes(dir.file("DOOR32.SYS"),
               lines({"1", "7", "19200", "SampleBBS 1.0", "3", "Sam Socket", "Sammy", "80", "45", "1", "2"}));
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    CallerEnd caller;
    caller.fd = sv[0];
    PtyRun run;
    const int doorEnd = sv[1];
    StartInPty(run, dir.path(), {kKitDoor}, [&] {
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        ::unsetenv("FOSSIL_COM1");
        ::unsetenv("RA");
        ::dup2(doorEnd, 7);
        ::close(doorEnd);
        ::close(sv[0]);
    });
    ::close(sv[1]);
    EXPECT_TRUE(caller.readUntil("KIT-HOOK")) << caller.got;
    EXPECT_EQ(run.waitExit(), 0) << run.out;
    EXPECT_NE(caller.got.find("KIT-START door32 [Sam Socket]\r\nKIT-CALL node 2 time 45 security 80 remote"),
              std::string::npos)
        << caller.got;
    EXPECT_TRUE(emptyDir(tmp.path()));
}
