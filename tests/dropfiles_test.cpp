// EXITINFO.BBS read and write-back, the COM port from DORINFO1.DEF and the
// node from USERON.BBS.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/dropfiles.h"
#include "host/records.h"
#include "host/state.h"
#include "io/port.h"
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/runtime.h"
#include "support/testsupport.h"

namespace zt {
namespace {

using host::Session;
namespace ei = host::exitinfo;
namespace uo = host::useron;

// Lays out small files in a temporary start and system directory, calls one host function and
// compares what it leaves in the global Session, in the captured console text and on disk. Session
// is shared by all of it, so the fixture resets the runtime before each test and only then points
// Session at the directories. WriteBack builds on that fixture by putting a loaded image in
// memory, which a write-back needs. File and record contents are byte ramps in steps of 7 from
// different seeds, so a byte taken from the wrong source differs from the expected one at the same
// position.
std::vector<uint8_t> Pattern(std::size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

class DropFiles : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetRuntime();
        ::mkdir(start.c_str(), 0777);
        ::mkdir(sys.c_str(), 0777);
        Session.workDir = platform::FromHostPath(start) + "\\";
        Session.systemDir = platform::FromHostPath(sys) + "\\";
        Session.exitInfoPath = platform::FromHostPath(exitInfo);
    }

    // Must stay declared before the three paths: members are initialised in declaration order and
    // each path calls tmp.file().
    test::TempDir tmp;
    std::string start = tmp.file("start");
    std::string sys = tmp.file("sys");
    // Lies inside start, so it can be written only after SetUp has made that directory.
    std::string exitInfo = tmp.file("start/EXITINFO.BBS");
};

// ---- readExitInfo ----

TEST_F(DropFiles, ShortExitInfoIsReadAsFarAsItGoes) {
    // The record is filled beforehand with another ramp to show that bytes past the end of the
    // 700-byte file keep their old values. At offset 700 the old ramp holds 0x55 (0x31 + 4900,
    // modulo 256). Neighbouring ramp bytes differ by 7, so a two-byte time left is never zero here
    // and the adjustment of 0 to 1 cannot disturb the comparison.
    std::vector<uint8_t> old = Pattern(ei::kSize, 0x31);
    std::copy(old.begin(), old.end(), Session.exitInfo.bytes.begin());
    std::vector<uint8_t> file = Pattern(700, 0x90);
    test::WriteBytes(exitInfo, file);

    host::readExitInfo();

    EXPECT_TRUE(Session.exitInfoLoaded);
    std::vector<uint8_t> got(Session.exitInfo.bytes.begin(), Session.exitInfo.bytes.end());
    std::vector<uint8_t> expected = file;
    expected.insert(expected.end(), old.begin() + 700, old.end());
    EXPECT_EQ(got, expected);
}

TEST_F(DropFiles, ExitInfoFlagsAndTimeLeft) {
    struct Case {
        uint8_t attribute, attribute2;
        uint16_t timeLeft;
        bool ansi, avatar;
        uint16_t timeLeftRead;
    };
    // Bit 0x08 of attribute decides ansi and bit 0x02 of attribute2 decides avatar. 0xF7 and 0xFD
    // have every bit but those set, so no other bit may switch them on. A time left of 0 is read
    // as 1, while 1, 30 and 65535 stay as they are.
    for (const Case& c : {Case{0x08, 0x02, 0, true, true, 1}, Case{0xF7, 0xFD, 30, false, false, 30},
                          Case{0x0F, 0x00, 65535, true, false, 65535}, Case{0x00, 0xFF, 1, false, true, 1}}) {
        SCOPED_TRACE(testing::Message() << int{c.attribute} << "/" << int{c.attribute2} << "/" << c.timeLeft);
        host::ExitInfoRecord r;
        r.set(ei::attribute, c.attribute);
        r.set(ei::attribute2, c.attribute2);
        r.set(ei::timeLeft, c.timeLeft);
        test::WriteBytes(exitInfo, std::vector<uint8_t>(r.bytes.begin(), r.bytes.end()));
        // Both flags start as the opposite of the expected value, so a read that leaves them alone
        // fails.
        Session.ansi = !c.ansi;
        Session.avatar = !c.avatar;

        host::readExitInfo();

        EXPECT_EQ(Session.ansi, c.ansi);
        EXPECT_EQ(Session.avatar, c.avatar);
        EXPECT_EQ(Session.exitInfo.get(ei::timeLeft), c.timeLeftRead);
    }
}

TEST_F(DropFiles, ExitInfoNotReadWhenNoHostWasFound) {
    test::WriteBytes(exitInfo, Pattern(ei::kSize, 1));
    // A full-sized file is present, so only this state can be the reason that nothing is loaded.
    Session.hostState = host::kHostMissing;
    host::readExitInfo();
    EXPECT_FALSE(Session.exitInfoLoaded);
    EXPECT_EQ(Session.exitInfo.get(ei::baudRate), 0);
}

TEST_F(DropFiles, MissingExitInfoHalts) {
    // HaltOf gives the halt code as an optional: 0 is a halt with code 0, whereas nullopt means
    // the call came back without halting.
    EXPECT_EQ(test::HaltOf(host::readExitInfo), 0);
    EXPECT_EQ(test::Console.text, "\xFE Error opening EXITINFO.BBS! (READ)\r\n");
    EXPECT_FALSE(Session.exitInfoLoaded);
}

// ---- readDropFile: COM port ----

TEST_F(DropFiles, ComPortFromLineFourOfDorInfo) {
    struct Case {
        const char* what;
        std::optional<std::string> file;  // nothing: no DORINFO1.DEF
        uint8_t port;
    };
    // Only line four counts. COM5 on line three is ignored, and a fourth line of just COM gives 0
    // instead of going on to COM7 on line five.
    const Case cases[] = {
        {"COM3", "BBS\r\nSYSOP\r\nNAME\r\nCOM3\r\n2400 BAUD,N,8,1\r\n", 3},
        {"COM0", "BBS\r\nSYSOP\r\nNAME\r\nCOM0\r\n", 0},
        {"last line without line end", "BBS\r\nSYSOP\r\nNAME\r\nCOM2", 2},
        {"three lines", "BBS\r\nSYSOP\r\nCOM5\r\n", 0},
        {"short line four", "BBS\r\nSYSOP\r\nNAME\r\nCOM\r\nCOM7\r\n", 0},
        {"missing", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = sys + "/DORINFO1.DEF";
        std::remove(path.c_str());
        if (c.file) test::WriteBytes(path, *c.file);
        Session.comPort = c.file ? 9 : 0;  // a file read must set it

        host::readDropFile();

        EXPECT_EQ(Session.comPort, c.port);
    }
}

// A remote call whose DORINFO1.DEF gives no port opens no line and ends as a
// lost carrier; the reason is on the sysop's screen.
TEST_F(DropFiles, NoPortFromDorInfoSaysWhy) {
    // A directory under the file's name stands for the unreadable file, since it exists but cannot
    // be opened as one.
    const struct {
        const char* what;
        void (*make)(const std::string& path);
        const char* said;
    } cases[] = {
        {"unreadable", [](const std::string& p) { ::mkdir(p.c_str(), 0777); },
         "DORINFO1.DEF: cannot open (access denied): the caller's COM port is unknown"},
        {"missing", [](const std::string&) {},
         "DorInfo1.Def: cannot open (file not found): the caller's COM port is unknown"},
        {"no port", [](const std::string& p) { test::WriteBytes(p, "BBS\r\nSYSOP\r\nNAME\r\nCOM\r\n"); },
         "DORINFO1.DEF: names no COM port on its fourth line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the console text between cases so that each compares its own message alone;
        // systemDir is then set again below.
        test::ResetRuntime();
        std::string path = sys + "/DORINFO1.DEF";
        // The first case leaves a directory here, which has to go before the missing case runs.
        std::filesystem::remove_all(path);
        c.make(path);
        Session.systemDir = platform::FromHostPath(sys) + "\\";
        host::readDropFile();
        Session.exitInfo.set(ei::userName, PString("Someone"));
        // No port: nothing is opened and the first watch ends the call as a
        // lost carrier; the sysop reads why.
        EXPECT_EQ(test::HaltOf([] { io::ComStart(); }), std::nullopt);
        EXPECT_EQ(Session.fossilPort, io::kNoPort);
        EXPECT_EQ(test::Console.text, sys + "/" + c.said + "\r\n");
    }
}

TEST_F(DropFiles, DorInfoInStartDirectoryOnMultiLineElseSystemDirectory) {
    test::WriteBytes(start + "/DORINFO1.DEF", "A\r\nB\r\nC\r\nCOM3\r\n");
    test::WriteBytes(sys + "/DORINFO1.DEF", "A\r\nB\r\nC\r\nCOM4\r\n");
    // Both files exist in both rounds with different ports, so the port tells which directory was
    // read: 3 from start, 4 from sys.
    for (uint8_t multiLine : {1, 0}) {
        SCOPED_TRACE(int{multiLine});
        Session.config.set(host::configra::multiLine, multiLine);
        host::readDropFile();
        EXPECT_EQ(Session.comPort, multiLine ? 3 : 4);
    }
}

// ---- readDropFile: USERON.BBS ----

void WriteUserOn(const std::string& path, const std::vector<std::pair<std::string, uint8_t>>& users) {
    // Records follow one another with no header. The location is built from the node number, so a
    // test can tell which record was copied.
    std::vector<uint8_t> bytes;
    for (const auto& [name, node] : users) {
        host::UserOnRecord r;
        r.set(uo::name, PString(name));
        r.set(uo::node, node);
        r.set(uo::location, PString("Place " + std::to_string(node)));
        bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
    }
    test::WriteBytes(path, bytes);
}

TEST_F(DropFiles, UserOnLaterMatchWins) {
    Session.exitInfo.set(ei::userName, "Sample Caller");
    // The name matches at indexes 1 and 3, counted from zero. Index 3 wins and brings node 4 and
    // its own location with it.
    WriteUserOn(sys + "/USERON.BBS", {{"Someone", 1}, {"Sample Caller", 2}, {"Other", 3}, {"Sample Caller", 4}, {"", 5}});
    host::readDropFile();
    EXPECT_EQ(Session.nodeNumber, 4);
    EXPECT_EQ(Session.userOnIndex, 3);
    EXPECT_EQ(Session.userOnRecord.get(uo::location).str(), "Place 4");
}

TEST_F(DropFiles, UserOnWithoutExactMatchLeavesNodeOne) {
    Session.exitInfo.set(ei::userName, "Sample Caller");
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present ? "letter case differs" : "no USERON.BBS");
        std::string path = sys + "/USERON.BBS";
        std::remove(path.c_str());
        // Three near misses: other letter case, a trailing space and one letter short.
        if (present) WriteUserOn(path, {{"SAMPLE CALLER", 2}, {"Sample Caller ", 3}, {"Sample Calle", 4}});
        host::readDropFile();
        EXPECT_EQ(Session.nodeNumber, 1);
        EXPECT_EQ(Session.userOnIndex, -1);
    }
}

// ---- writeExitInfo ----

class WriteBack : public DropFiles {
protected:
    void SetUp() override {
        DropFiles::SetUp();
        std::vector<uint8_t> image = Pattern(ei::kSize, 0x11);
        std::copy(image.begin(), image.end(), Session.exitInfo.bytes.begin());
        // The image is put in directly, without readExitInfo, so the flag that writeExitInfo
        // depends on is set by hand.
        Session.exitInfoLoaded = true;
    }
    const std::string shownPath = start + "/EXITINFO.BBS";
    // Uses shownPath, so it must be declared after it.
    const std::string errorText = "Error while opening: " + shownPath +
                                  " (Write)\r\nPlease check this out and run again.\r\n\a\a\a";
};

TEST_F(WriteBack, WritesTheImageOverTheStartOfTheFile) {
    // The clock reads 09:05:59; the end time keeps a leading zero and drops the seconds without
    // rounding up to 09:06.
    platform::SimulateClock(platform::DateTime{2026, 7, 4, 6, 9, 5, 59, 0});
    // The file is 100 bytes longer than the image, and this tail must survive, so the write may
    // not truncate the file.
    std::vector<uint8_t> before = Pattern(ei::kSize + 100, 0xC3);
    test::WriteBytes(exitInfo, before);

    EXPECT_EQ(test::HaltOf(host::writeExitInfo), std::nullopt);

    EXPECT_EQ(Session.exitInfo.get(ei::doorEndTime).str(), "09:05");
    std::vector<uint8_t> after = test::ReadBytes(exitInfo);
    ASSERT_EQ(after.size(), before.size());
    // Compared with the record as it stands after the call, because writeExitInfo has put the end
    // time into it.
    EXPECT_TRUE(std::equal(Session.exitInfo.bytes.begin(), Session.exitInfo.bytes.end(), after.begin()));
    EXPECT_TRUE(std::equal(before.begin() + ei::kSize, before.end(), after.begin() + ei::kSize));
    EXPECT_TRUE(Session.exitInfoWritten);
    EXPECT_EQ(test::Console.text, "");
}

TEST_F(WriteBack, DeletedFileIsNotCreated) {
    EXPECT_EQ(test::HaltOf(host::writeExitInfo), 0);
    EXPECT_EQ(test::Console.text, errorText);
    EXPECT_FALSE(test::FileExists(exitInfo));
    EXPECT_FALSE(Session.exitInfoWritten);
}

TEST_F(WriteBack, FileHeldWithDenyWriteIsLeftAlone) {
    std::vector<uint8_t> before = Pattern(ei::kSize, 0x77);
    test::WriteBytes(exitInfo, before);
    platform::DosFile holder;
    // The holder stays open across the write-back, since closing it would lift the denial that
    // makes the open fail.
    ASSERT_EQ(platform::Reset(holder, Session.exitInfoPath, platform::omRead | platform::shDenyWrite, 1), platform::ioOk);

    EXPECT_EQ(test::HaltOf(host::writeExitInfo), 0);

    platform::Close(holder);
    EXPECT_EQ(test::Console.text, errorText);
    EXPECT_EQ(test::ReadBytes(exitInfo), before);
}

TEST_F(WriteBack, NothingLoadedHaltsWithoutTouchingTheFile) {
    Session.exitInfoLoaded = false;
    std::vector<uint8_t> before = Pattern(100, 0x42);
    test::WriteBytes(exitInfo, before);
    EXPECT_EQ(test::HaltOf(host::writeExitInfo), 0);
    EXPECT_EQ(test::ReadBytes(exitInfo), before);
    // Unlike a failed open, this halt prints no message.
    EXPECT_EQ(test::Console.text, "");
}

}  // namespace
}  // namespace zt
