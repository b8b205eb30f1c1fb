// What a node tells the others: its USERON.BBS record, its user activity
// file, and the sysop's paging mode and hours.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/nodefiles.h"
#include "host/records.h"
#include "host/state.h"
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/runtime.h"
#include "support/testsupport.h"

using namespace zt;
using host::Session;
namespace cfg = host::configra;
namespace ei = host::exitinfo;
namespace uo = host::useron;

namespace {

// Each test gets its own temporary directory as the BBS system directory and a simulated clock, so
// what nodefiles reads and writes can be checked byte for byte on the host side.
class NodeFilesTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }

    // The default is Saturday 4 July 2026, 15:45:02. The fourth value, the day of the week, may
    // stay 0: the clock works it out from the date, as PagingAvailable asserts. The directory and
    // its files are not cleared, so a loop that calls this must remove or overwrite what an
    // earlier case left.
    void reset(const platform::DateTime& when = platform::DateTime{2026, 7, 4, 0, 15, 45, 2, 0}) {
        test::ResetRuntime(when);
        Session.systemDir = platform::FromHostPath(tmp.path()) + "\\";
    }
    // Gives the bytes unchanged, so the tests can compare CR LF line ends exactly.
    std::string read(const std::string& name) const {
        auto b = test::ReadBytes(tmp.file(name));
        return std::string(b.begin(), b.end());
    }

    test::TempDir tmp;
};

// A USERON.BBS record filled with a pattern of its own, so that every byte
// shows where it came from.
std::vector<uint8_t> PatternRecord(uint8_t seed) {
    // Two seeds differ in every byte, since both add the same i * 7. Because 7 is odd, no value
    // comes back within 256 bytes, so a shifted copy shows up too. With seed 0x10, byte 2 is 0x10
    // + 14 = 0x1E.
    std::vector<uint8_t> r(uo::kSize);
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(seed + i * 7);
    return r;
}

// Lays down a Pascal string: a length byte, then the characters. Whatever followed them in the
// field stays, which is what updateUserOn is expected to do as well. The text must fit its field,
// as nothing is checked here.
void PutString(std::vector<uint8_t>& r, std::size_t off, const std::string& s) {
    r[off] = static_cast<uint8_t>(s.size());
    std::copy(s.begin(), s.end(), r.begin() + static_cast<std::ptrdiff_t>(off + 1));
}

}  // namespace

TEST_F(NodeFilesTest, UpdateUserOnWritesOnlyThisNodesRecord) {
    std::vector<uint8_t> file;
    for (uint8_t seed : {0x10, 0x20, 0x30}) {
        auto r = PatternRecord(seed);
        file.insert(file.end(), r.begin(), r.end());
    }
    test::WriteBytes(tmp.file("USERON.BBS"), file);

    // The record as read at start-up differs from what the file holds now:
    // the kept record is what goes back.
    auto kept = PatternRecord(0x99);
    // The index counts from 0, so this is the second of the three records, starting at byte
    // uo::kSize.
    Session.userOnIndex = 1;
    std::copy(kept.begin(), kept.end(), Session.userOnRecord.bytes.begin());
    // These lengths fill their fields to the last byte: the name takes bytes 0 to 35 with its
    // length byte, the handle 36 to 71 and the location 75 to 100. Bytes 72 to 74 lie between and
    // must keep the pattern.
    std::string name(35, 'N'), handle(35, 'H'), location(25, 'L');
    name.front() = 'J';
    Session.exitInfo.set(ei::userName, PString(name));
    Session.exitInfo.set(ei::userHandle, PString(handle));
    Session.exitInfo.set(ei::userLocation, PString(location));

    host::updateUserOn();

    auto expected = file;
    auto mine = kept;
    PutString(mine, 0, name);
    PutString(mine, 36, handle);
    PutString(mine, 75, location);
    // The whole middle record is replaced by the kept one with its three texts, so nothing of the
    // 0x20 pattern may be left, while the records on both sides stay as they were.
    std::copy(mine.begin(), mine.end(), expected.begin() + uo::kSize);
    EXPECT_EQ(test::ReadBytes(tmp.file("USERON.BBS")), expected);

    // Shorter texts: only the length byte and the characters change.
    Session.exitInfo.set(ei::userName, "Al");
    // An empty text still has to be written: its length byte goes to 0, and the 35 old characters
    // stay behind it.
    Session.exitInfo.set(ei::userHandle, "");
    Session.exitInfo.set(ei::userLocation, "Rome");
    host::updateUserOn();
    // The expected record builds on the first update. After "Al" the name field holds length 2,
    // the two letters and then 33 of the old N characters.
    PutString(mine, 0, "Al");
    PutString(mine, 36, "");
    PutString(mine, 75, "Rome");
    std::copy(mine.begin(), mine.end(), expected.begin() + uo::kSize);
    EXPECT_EQ(test::ReadBytes(tmp.file("USERON.BBS")), expected);
}

TEST_F(NodeFilesTest, UpdateUserOnWithoutAMatchedRecordDoesNothing) {
    auto file = PatternRecord(0x10);
    test::WriteBytes(tmp.file("USERON.BBS"), file);
    // An index of -1 stands for no matching record. The file is there and could be written, so
    // only the index keeps it unchanged.
    Session.userOnIndex = -1;
    Session.exitInfo.set(ei::userName, "John Doe");
    host::updateUserOn();
    EXPECT_EQ(test::ReadBytes(tmp.file("USERON.BBS")), file);
}

TEST_F(NodeFilesTest, UpdateUserOnWithoutTheFileIsSilent) {
    // The index is valid here, so the missing file alone stops the update. It must neither be
    // created nor leave a run-time error pending.
    Session.userOnIndex = 0;
    Session.exitInfo.set(ei::userName, "John Doe");
    host::updateUserOn();
    EXPECT_FALSE(test::FileExists(tmp.file("USERON.BBS")));
    // Both spellings are looked for, because a host file system that tells case apart would hold
    // them as two different files.
    EXPECT_FALSE(test::FileExists(tmp.file("UserOn.BBS")));
    EXPECT_FALSE(platform::Runtime.errorPending);
}

TEST_F(NodeFilesTest, UserActivityFileNameAndContent) {
    std::filesystem::create_directory(tmp.file("nodes"));
    const std::string nodeDir = platform::FromHostPath(tmp.file("nodes")).str();
    std::string long100(100, 'a');
    // Index 69 is the 70th character, the last one that is kept, so the Z has to be the final
    // character before the line end.
    long100[69] = 'Z';
    // One call of setUserActivity: the node number and the configured directory decide which file
    // is written, and the text decides its content. An empty or blank directory means the system
    // directory, and blanks or a trailing backslash around a path make no difference.
    struct Case {
        uint8_t node;
        std::string nodeFileDir;
        std::string text;
        std::string file;
        std::string content;
    } cases[] = {
        {3, "", "Using a door", "UserDoes.3", "Using a door\r\n"},
        {10, "", "x", "UserDoes.10", "x\r\n"},
        {3, "", long100, "UserDoes.3", long100.substr(0, 70) + "\r\n"},
        {3, "", "", "UserDoes.3", "\r\n"},
        {3, "   ", "blank directory", "UserDoes.3", "blank directory\r\n"},
        // CONFIG.RA's directory, normalised; found without regard to case.
        {4, nodeDir, "in nodes", "nodes/UserDoes.4", "in nodes\r\n"},
        {4, " " + nodeDir + "\\ ", "in nodes", "nodes/UserDoes.4", "in nodes\r\n"},
        {4, platform::FromHostPath(tmp.path()).str() + "\\NODES", "upper", "nodes/UserDoes.4", "upper\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " from " + c.nodeFileDir);
        reset();
        Session.config.set(cfg::multiLine, 1);
        Session.nodeNumber = c.node;
        Session.config.set(cfg::nodeFileDir, PString(c.nodeFileDir));
        // The old text is longer than the new one, so a write that did not truncate would leave
        // part of it behind.
        test::WriteBytes(tmp.file(c.file), "an older and much longer activity text\r\nsecond line\r\n");
        EXPECT_EQ(host::setUserActivity(PString(c.text)), 0);
        EXPECT_EQ(read(c.file), c.content);
    }
}

TEST_F(NodeFilesTest, SingleLineSystemWritesNoActivityFile) {
    Session.config.set(cfg::multiLine, 0);
    Session.nodeNumber = 3;
    host::setUserActivity("Using a door");
    EXPECT_FALSE(test::FileExists(tmp.file("UserDoes.3")));
}

TEST_F(NodeFilesTest, ActivityFileInAMissingDirectoryIsIgnored) {
    Session.config.set(cfg::multiLine, 1);
    // The parent directory does not exist, so the write cannot succeed. The caller learns that
    // from the non-zero result alone, with no run-time error pending.
    Session.config.set(cfg::nodeFileDir, platform::FromHostPath(tmp.file("missing")));
    EXPECT_NE(host::setUserActivity("x"), 0);
    EXPECT_FALSE(platform::Runtime.errorPending);
    // The delete meets the same missing directory and has to stay just as quiet.
    host::clearUserActivity();
    EXPECT_FALSE(platform::Runtime.errorPending);
}

TEST_F(NodeFilesTest, ClearUserActivityDeletesOnAnySystem) {
    for (uint8_t multiLine : {0, 1}) {
        SCOPED_TRACE(int(multiLine));
        Session.config.set(cfg::multiLine, multiLine);
        Session.nodeNumber = 10;
        test::WriteBytes(tmp.file("UserDoes.10"), "left over\r\n");
        // This name is the beginning of UserDoes.10, so a delete that cut the node number short or
        // matched by prefix would take the wrong node's file.
        test::WriteBytes(tmp.file("UserDoes.1"), "another node\r\n");
        host::clearUserActivity();
        EXPECT_FALSE(test::FileExists(tmp.file("UserDoes.10")));
        EXPECT_TRUE(test::FileExists(tmp.file("UserDoes.1")));
        // Missing now: a second delete is fine.
        host::clearUserActivity();
        EXPECT_FALSE(platform::Runtime.errorPending);
    }
}

TEST_F(NodeFilesTest, ReadPagingMode) {
    // Mode 1 is the fallback for a missing file, an empty first line or one that is not wholly a
    // number, such as "3x". Only the first line counts. A number is reduced to 8 bits, 259 - 256 =
    // 3, and not held to the range 1 to 3, so 7 stays 7.
    struct Case {
        const char* content;  // nullptr: no PageStat.RA
        uint8_t mode;
    } cases[] = {
        {nullptr, 1}, {"1\r\n", 1}, {"2\r\n", 2}, {"3\r\n", 3},   {"3", 3},
        {"x\r\n", 1}, {"3x\r\n", 1}, {"", 1},    {"\r\n3\r\n", 1}, {"7\r\n", 7},
        {"259\r\n", 3},  // the low 8 bits
        {"2\r\n3\r\n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content ? testing::PrintToString(std::string(c.content)) : "missing");
        // Without this the case with no file would read the one written just before it. The result
        // is ignored, since there may be nothing to remove.
        std::remove(tmp.file("PAGESTAT.RA").c_str());
        if (c.content) test::WriteBytes(tmp.file("PAGESTAT.RA"), c.content);
        EXPECT_EQ(host::readPagingMode(), c.mode);
    }
}

TEST_F(NodeFilesTest, WritePagingMode) {
    for (uint8_t mode : {1, 2, 3}) {
        host::writePagingMode(mode);
        EXPECT_EQ(read("PageStat.RA"), std::to_string(mode) + "\r\n");
        EXPECT_EQ(host::readPagingMode(), mode);
    }
    // An existing file, in another letter case, is replaced whole.
    std::remove(tmp.file("PageStat.RA").c_str());
    // The earlier spelling was removed first, so this is the only candidate. The new mode must
    // land in this file under its present name, and the second line must go.
    test::WriteBytes(tmp.file("PAGESTAT.RA"), "3\r\nsomething else\r\n");
    host::writePagingMode(2);
    EXPECT_EQ(read("PAGESTAT.RA"), "2\r\n");
}

TEST_F(NodeFilesTest, PageStatThatCannotBeWrittenIsARunTimeError) {
    Session.systemDir = platform::FromHostPath(tmp.file("missing")) + "\\";
    // Unlike the activity file, a paging file that cannot be written ends the program with a
    // run-time error.
    EXPECT_THROW(host::writePagingMode(3), platform::ProgramRunError);
}

TEST_F(NodeFilesTest, PagingAvailable) {
    // Times compare by whole minutes and both bounds are excluded, so 08:00:59 is still the start
    // and 08:01 is the first open minute. When the end is not later than the start, the period
    // runs over midnight: 22:00 to 06:00 is open after 22:00 or before 06:00. By the same rule
    // equal bounds leave just that one minute closed.
    struct Case {
        const char* what;
        platform::DateTime when;
        uint8_t day;  // the day whose hours are set; every other day is closed
        const char* start;
        const char* end;
        const char* pageStat;  // nullptr: no PageStat.RA
        bool available;
    } cases[] = {
        {"before the start", {2026, 7, 4, 0, 7, 59, 0, 0}, 6, "08:00", "22:00", nullptr, false},
        {"at the start", {2026, 7, 4, 0, 8, 0, 0, 0}, 6, "08:00", "22:00", nullptr, false},
        {"late in the start minute", {2026, 7, 4, 0, 8, 0, 59, 99}, 6, "08:00", "22:00", nullptr, false},
        {"just after the start", {2026, 7, 4, 0, 8, 1, 0, 0}, 6, "08:00", "22:00", nullptr, true},
        {"midday", {2026, 7, 4, 0, 12, 0, 0, 0}, 6, "08:00", "22:00", "1\r\n", true},
        {"last minute", {2026, 7, 4, 0, 21, 59, 59, 0}, 6, "08:00", "22:00", nullptr, true},
        {"at the end", {2026, 7, 4, 0, 22, 0, 0, 0}, 6, "08:00", "22:00", nullptr, false},
        {"after the end", {2026, 7, 4, 0, 23, 30, 0, 0}, 6, "08:00", "22:00", nullptr, false},
        {"all day at 00:00", {2026, 7, 4, 0, 0, 0, 30, 0}, 6, "00:00", "00:00", nullptr, false},
        {"all day at 00:01", {2026, 7, 4, 0, 0, 1, 0, 0}, 6, "00:00", "00:00", nullptr, true},
        {"all day at midday", {2026, 7, 4, 0, 12, 0, 0, 0}, 6, "00:00", "00:00", nullptr, true},
        {"all day at 23:59", {2026, 7, 4, 0, 23, 59, 0, 0}, 6, "00:00", "00:00", nullptr, true},
        {"equal bounds, at them", {2026, 7, 4, 0, 12, 0, 0, 0}, 6, "12:00", "12:00", nullptr, false},
        {"equal bounds, before", {2026, 7, 4, 0, 11, 59, 0, 0}, 6, "12:00", "12:00", nullptr, true},
        {"equal bounds, after", {2026, 7, 4, 0, 12, 1, 0, 0}, 6, "12:00", "12:00", nullptr, true},
        {"night, before", {2026, 7, 4, 0, 21, 59, 0, 0}, 6, "22:00", "06:00", nullptr, false},
        {"night, at the start", {2026, 7, 4, 0, 22, 0, 0, 0}, 6, "22:00", "06:00", nullptr, false},
        {"night, after the start", {2026, 7, 4, 0, 22, 1, 0, 0}, 6, "22:00", "06:00", nullptr, true},
        {"night, at midnight", {2026, 7, 4, 0, 0, 0, 0, 0}, 6, "22:00", "06:00", nullptr, true},
        {"night, before the end", {2026, 7, 4, 0, 5, 59, 0, 0}, 6, "22:00", "06:00", nullptr, true},
        {"night, at the end", {2026, 7, 4, 0, 6, 0, 0, 0}, 6, "22:00", "06:00", nullptr, false},
        {"night, midday", {2026, 7, 4, 0, 12, 0, 0, 0}, 6, "22:00", "06:00", nullptr, false},
        // Today's hours are the ones that count.
        {"Sunday's hours", {2026, 7, 5, 0, 12, 0, 0, 0}, 0, "08:00", "22:00", nullptr, true},
        {"Friday's hours", {2026, 7, 3, 0, 12, 0, 0, 0}, 5, "08:00", "22:00", nullptr, true},
        {"Sunday's hours on Saturday", {2026, 7, 4, 0, 12, 0, 0, 0}, 0, "08:00", "22:00", nullptr, false},
        // The mode overrides the hours.
        {"off in the hours", {2026, 7, 4, 0, 12, 0, 0, 0}, 6, "08:00", "22:00", "2\r\n", false},
        {"off all day", {2026, 7, 4, 0, 12, 0, 0, 0}, 6, "00:00", "00:00", "2\r\n", false},
        {"on outside the hours", {2026, 7, 4, 0, 23, 0, 0, 0}, 6, "08:00", "22:00", "3\r\n", true},
        {"on at the start", {2026, 7, 4, 0, 8, 0, 0, 0}, 6, "08:00", "22:00", "3\r\n", true},
        {"on at 00:00 all day", {2026, 7, 4, 0, 0, 0, 0, 0}, 6, "00:00", "00:00", "3\r\n", true},
        {"junk is hours, inside", {2026, 7, 4, 0, 12, 0, 0, 0}, 6, "08:00", "22:00", "x\r\n", true},
        {"junk is hours, outside", {2026, 7, 4, 0, 23, 0, 0, 0}, 6, "08:00", "22:00", "x\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset(c.when);
        // Checks the table against the clock: 5 July must be day 0, Sunday, 3 July day 5 and 4
        // July day 6. If that failed, the hours would be set for the wrong day.
        ASSERT_EQ(platform::Now().dayOfWeek, c.when.day == 5 ? 0 : c.when.day == 3 ? 5 : 6);
        // Every day is closed first and the case's own day set afterwards; the other order would
        // wipe its hours. Equal bounds would not do for a closed day, as they leave it open except
        // for one minute.
        for (int day = 0; day < 7; ++day) {
            // No HH:MM lies strictly between these two.
            Session.config.set(cfg::pageStart(day), "00:00");
            Session.config.set(cfg::pageEnd(day), "00:01");
        }
        Session.config.set(cfg::pageStart(c.day), c.start);
        Session.config.set(cfg::pageEnd(c.day), c.end);
        // A mode file left by the previous case would override the hours of this one.
        std::remove(tmp.file("PAGESTAT.RA").c_str());
        if (c.pageStat) test::WriteBytes(tmp.file("PAGESTAT.RA"), c.pageStat);
        EXPECT_EQ(host::pagingAvailable(), c.available);
    }
}
