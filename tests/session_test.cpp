// The session's life: initialisation, start-up and every way the exit
// procedure can end, observed through the host files and the local screen.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "door/zintrak.h"
#include "host/records.h"
#include "host/state.h"
#include "host/strutil.h"
#include "io/port.h"
#include "platform/crt.h"
#include "platform/dosfile.h"
#include "platform/runtime.h"
#include "platform/textio.h"
#include "session/session.h"
#include "support/testsupport.h"

using namespace zt;
using host::Session;
namespace ei = host::exitinfo;

namespace {

class SessionTest : public test::TreeTest {
protected:
    std::string log() const {
        auto b = test::ReadBytes(tmp.file("RA.LOG"));
        return std::string(b.begin(), b.end());
    }
};

// A body that starts the session and then fails the way the test asks.
int g_failWith = 0;
void startThenFail() {
    session::doorInit();
    session::doorStart();
    if (g_failWith) platform::RunError(g_failWith);
    platform::Halt(0);
}

}  // namespace

TEST_F(SessionTest, InitialisationNotesDirectories) {
    platform::Runtime.programPath = "/opt/doors/ZINTRAK.EXE";
    test::InDir("/", [] { session::doorInit(); });
    EXPECT_EQ(Session.programDir.str(), "\\opt\\doors\\");
    // A root start directory gets no second backslash.
    EXPECT_EQ(Session.startDir.str(), "\\");
    EXPECT_EQ(Session.workDir.str(), "\\");
    EXPECT_TRUE(Session.countElapsed);
    EXPECT_TRUE(Session.hotkeyReady);
    EXPECT_EQ(Session.nodeNumber, 1);
    EXPECT_EQ(platform::Runtime.exitProc, &session::doorExitProc);
}

TEST_F(SessionTest, StartReadsTheCallerAndMarksTheNode) {
    tools::HostTreeOptions o;
    o.node = 3;
    o.speed = 2400;
    o.avatar = true;
    auto t = multiLineTree(o);
    platform::FossilAttachScript(0);
    test::InDir(t.nodeDir, [] {
        session::doorInit();
        session::doorStart();
    });
    EXPECT_TRUE(Session.started);
    EXPECT_TRUE(Session.exitInfoLoaded);
    EXPECT_FALSE(Session.localMode);
    EXPECT_TRUE(Session.ansi);
    EXPECT_TRUE(Session.avatar);
    EXPECT_EQ(Session.comPort, 1);
    EXPECT_EQ(Session.nodeNumber, 3);
    EXPECT_EQ(Session.userOnIndex, 2);
    EXPECT_EQ(Session.shellEnterText.str(), "\r\nThe sysop is shelling to DOS, please stand by...\r\n");
    auto activity = test::ReadBytes(tmp.file("UserDoes.3"));
    EXPECT_EQ(std::string(activity.begin(), activity.end()), "Using a door created with DKIT v3.00\r\n");
    // Both screens cleared to cyan on black.
    EXPECT_EQ(platform::Crt.textAttr, 3);
    EXPECT_EQ(Session.remoteAttr, 3);
}

TEST_F(SessionTest, RunTimeErrorIsLoggedAndTheCallerStillWrittenBack) {
    tools::HostTreeOptions o;
    o.statusPage = 3;
    auto t = tree(o);
    auto before = test::ReadBytes(tmp.file("EXITINFO.BBS"));
    g_failWith = 201;
    int code = test::RunDoor(startThenFail, t.nodeDir);
    EXPECT_EQ(code, 201);
    std::string line = log();
    EXPECT_EQ(line.rfind("> 04-Jul 15:45:02 RA01 Runtime error 201 at ", 0), 0u) << line;
    EXPECT_NE(line.find(" within door, back to the BBS.\r\n"), std::string::npos);
    auto after = test::ReadBytes(tmp.file("EXITINFO.BBS"));
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(after[ei::statusPage.off], 3);  // the page in force, not the hidden bar
    EXPECT_NE(test::Console.text.find("Runtime error 201 at "), std::string::npos);
}

TEST_F(SessionTest, EndBeforeStartWritesNothingBack) {
    // No host at all: only the message; nothing is logged or written.
    g_failWith = 0;
    int code = test::RunDoor(startThenFail, tmp.path());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(test::Console.text, " \xFE No BBS system detected, halting !\r\n");
    EXPECT_FALSE(test::FileExists(tmp.file("EXITINFO.BBS")));
    EXPECT_FALSE(test::FileExists(tmp.file("RA.LOG")));
}

TEST_F(SessionTest, UnreadableExitInfoEndsWithoutDeletingTheActivityFile) {
    auto t = multiLineTree();
    ::unlink((t.nodeDir + "/EXITINFO.BBS").c_str());
    test::WriteBytes(tmp.file("UserDoes.1"), "left over\r\n");
    int code = test::RunDoor(startThenFail, t.nodeDir);
    EXPECT_EQ(code, 0);
    EXPECT_NE(test::Console.text.find("\xFE Error opening EXITINFO.BBS! (READ)\r\n"), std::string::npos);
    EXPECT_TRUE(test::FileExists(tmp.file("UserDoes.1")));
    EXPECT_FALSE(test::FileExists(t.nodeDir + "/EXITINFO.BBS"));
}

namespace {

int g_bells = 0;
// startThenFail with the sysop's bells counted.
void startCountingBells() {
    g_bells = 0;
    platform::Crt.hooks.bell = [] { ++g_bells; };
    startThenFail();
}

}  // namespace

TEST_F(SessionTest, WriteBackRefusedKeepsTheFileAndSaysSo) {
    auto t = multiLineTree();
    std::string path = t.nodeDir + "/EXITINFO.BBS";
    auto before = test::ReadBytes(path);
    // Another program holds the file for reading, denying writes.
    int other = ::open(path.c_str(), O_RDONLY);
    ASSERT_EQ(::flock(other, LOCK_SH), 0);
    int code = test::RunDoor(startCountingBells, t.nodeDir);
    ::close(other);
    EXPECT_EQ(code, 0);
    // The local screen shows the two lines, and the sysop hears the three
    // bells the caller gets.
    std::string expected = "Error while opening: " + tmp.path() + "/NODE1/EXITINFO.BBS (Write)\r\n"
                           "Please check this out and run again.\r\n";
    EXPECT_NE(test::Console.text.find(expected), std::string::npos) << test::Console.text;
    EXPECT_EQ(g_bells, 3);
    EXPECT_EQ(test::ReadBytes(path), before);
    // The exit stopped at the write-back, but the other nodes no longer
    // see this caller busy in the door.
    EXPECT_FALSE(test::FileExists(tmp.file("UserDoes.1")));
}

// The write-back replaces EXITINFO.BBS whole, in one step: its mode and
// the bytes a longer file has past the record stay, and a write that fails
// (a file size limit standing in for a full disk) leaves the old record,
// not a part of the new one.
TEST_F(SessionTest, WriteBackLeavesTheWholeNewRecordOrTheWholeOldOne) {
    auto t = multiLineTree();
    const std::string path = t.nodeDir + "/EXITINFO.BBS";
    auto longer = test::ReadBytes(path);
    for (char c : std::string("past the record")) longer.push_back(static_cast<uint8_t>(c));
    test::WriteBytes(path, longer);
    ::chmod(path.c_str(), 0640);
    auto entries = [&] { return std::distance(std::filesystem::directory_iterator(t.nodeDir), {}); };
    const auto files = entries();
    EXPECT_EQ(test::RunDoor(startThenFail, t.nodeDir), 0);
    auto after = test::ReadBytes(path);
    ASSERT_EQ(after.size(), longer.size());
    EXPECT_EQ(std::string(after.begin() + ei::kSize, after.end()), "past the record");
    EXPECT_EQ(after[ei::doorEndTime.off], 5);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(entries(), files);

    const auto before = test::ReadBytes(path);
    platform::AdvanceSimulatedMs(61'000);  // a new end time to write
    int code = -1;
    test::WithFileSizeLimit(2000, [&] { code = test::RunDoor(startThenFail, t.nodeDir); });
    EXPECT_EQ(code, platform::ioWriteError);
    EXPECT_EQ(test::ReadBytes(path), before);
    EXPECT_EQ(entries(), files);
}

TEST_F(SessionTest, ExitReturnsToTheStartDirectory) {
    auto t = multiLineTree();
    static std::string elsewhere;
    elsewhere = tmp.path() + "/TEXT";
    std::string afterExit;
    test::InDir(t.nodeDir, [&] {
        int code = platform::RunProgram([] {
            test::CaptureConsole();
            session::doorInit();
            session::doorStart();
            platform::ChDir(platform::FromHostPath(elsewhere));
            platform::Halt(0);
        });
        EXPECT_EQ(code, 0);
        afterExit = test::CurrentDir();
    });
    EXPECT_EQ(afterExit, t.nodeDir);
}

TEST_F(SessionTest, NormalEndClearsTheActivity) {
    auto t = multiLineTree();
    g_failWith = 0;
    EXPECT_EQ(test::RunDoor(startThenFail, t.nodeDir), 0);
    EXPECT_FALSE(test::FileExists(tmp.file("UserDoes.1")));
}

TEST_F(SessionTest, FlagSetText) {
    EXPECT_EQ(host::flagSetText(0x00).str(), "--------");
    EXPECT_EQ(host::flagSetText(0x81).str(), "X------X");
    EXPECT_EQ(host::flagSetText(0x06).str(), "-XX-----");
}

// A remote call whose drop file names COM0, or that has no drop file, has no
// port: nothing is opened, the first watch finds no carrier and the door ends
// as for a caller who has gone, with the record written back.
TEST_F(SessionTest, RemoteCallWithoutAPortEndsAsCarrierLost) {
    for (bool dropFile : {true, false}) {
        test::ResetRuntime();
        tools::HostTreeOptions o;
        o.speed = 2400;
        o.comPort = 0;
        auto t = tree(o);
        if (!dropFile) ::unlink(tmp.file("DORINFO1.DEF").c_str());
        ::unlink(tmp.file("RA.LOG").c_str());
        auto before = test::ReadBytes(tmp.file("EXITINFO.BBS"));
        platform::FossilAttachScript(0);
        g_failWith = 0;
        EXPECT_EQ(test::RunDoor(startThenFail, t.nodeDir), 0) << dropFile;
        EXPECT_EQ(Session.fossilPort, io::kNoPort) << dropFile;
        EXPECT_EQ(platform::Fossil.calls[0x04], 0u) << dropFile;
        EXPECT_EQ(test::Console.text.find("Unable to initialize fossil driver!!"), std::string::npos);
        EXPECT_NE(log().find("Carrier lost."), std::string::npos) << dropFile;
        EXPECT_NE(test::ReadBytes(tmp.file("EXITINFO.BBS")), before) << "written back with the end time";
    }
}
