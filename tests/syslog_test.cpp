// Lines in the BBS's system log and dates in the caller's format.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <string>

#include "host/records.h"
#include "host/state.h"
#include "host/syslog.h"
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/runtime.h"
#include "support/testsupport.h"

using namespace zt;
using host::Session;
namespace cfg = host::configra;
namespace ei = host::exitinfo;

namespace {

class SysLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetRuntime();
        useLog("RA.LOG");
    }

    // Points CONFIG.RA's log file name at name in the temporary directory.
    void useLog(const std::string& name) {
        PString full = platform::FromHostPath(tmp.path()) + "\\" + PString(name);
        Session.config.set(cfg::logFileName, full);
        ASSERT_EQ(Session.config.get(cfg::logFileName).str(), full.str()) << "temporary path too long for the field";
    }
    std::string read(const std::string& name = "RA.LOG") const {
        auto b = test::ReadBytes(tmp.file(name));
        return std::string(b.begin(), b.end());
    }

    test::TempDir tmp;
};

std::string Fmt(const char* date, uint8_t format) { return host::formatDate(PString(date), format).str(); }

}  // namespace

TEST_F(SysLogTest, LineLayouts) {
    std::string longText(255, 'x');
    struct Case {
        platform::DateTime when;
        uint8_t node;
        bool shortLog;
        std::string text, line;
    } cases[] = {
        {{2026, 7, 4, 0, 15, 45, 2, 0}, 1, false, "text", "> 04-Jul 15:45:02 RA01 text\r\n"},
        {{2026, 7, 4, 0, 15, 45, 2, 0}, 7, false, "text", "> 04-Jul 15:45:02 RA07 text\r\n"},
        {{2026, 7, 4, 0, 15, 45, 2, 0}, 123, false, "text", "> 04-Jul 15:45:02 RA123 text\r\n"},
        {{2026, 7, 4, 0, 15, 45, 2, 0}, 1, true, "text", "> 15:45:02  text\r\n"},
        {{2026, 7, 4, 0, 15, 45, 2, 0}, 123, true, "text", "> 15:45:02  text\r\n"},
        {{1995, 12, 25, 0, 9, 5, 3, 99}, 12, false, "", "> 25-Dec 09:05:03 RA12 \r\n"},
        {{2000, 1, 1, 0, 0, 0, 0, 0}, 1, false, longText, "> 01-Jan 00:00:00 RA01 " + longText + "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        test::ResetRuntime(c.when);
        useLog("RA.LOG");
        Session.nodeNumber = c.node;
        Session.config.set(cfg::shortLog, c.shortLog ? 1 : 0);
        // The log's date is always day and month name, whatever the caller's format.
        Session.exitInfo.set(ei::dateFormat, 2);
        std::remove(tmp.file("RA.LOG").c_str());
        EXPECT_EQ(host::writeLogLine(PString(c.text)), 0);
        EXPECT_EQ(read(), c.line);
    }
}

TEST_F(SysLogTest, AppendsToAnExistingLogAndCreatesAMissingOne) {
    EXPECT_FALSE(test::FileExists(tmp.file("RA.LOG")));
    EXPECT_EQ(host::writeLogLine("first"), 0);
    platform::AdvanceSimulatedMs(61'000);
    EXPECT_EQ(host::writeLogLine("second"), 0);
    EXPECT_EQ(read(), "> 04-Jul 15:45:02 RA01 first\r\n> 04-Jul 15:46:03 RA01 second\r\n");

    test::WriteBytes(tmp.file("OTHER.LOG"), "+ 04-Jul 15:00:00 RA02 the BBS's own line\r\n");
    useLog("OTHER.LOG");
    EXPECT_EQ(host::writeLogLine("door"), 0);
    EXPECT_EQ(read("OTHER.LOG"),
              "+ 04-Jul 15:00:00 RA02 the BBS's own line\r\n> 04-Jul 15:46:03 RA01 door\r\n");
}

TEST_F(SysLogTest, NodeNumberReplacesStarN) {
    struct Case {
        const char* configured;
        uint8_t node;
        const char* file;
    } cases[] = {
        {"LOG*N.TXT", 3, "LOG3.TXT"},
        {"LOG*N.TXT", 12, "LOG12.TXT"},
        {"log*n.txt", 12, "LOG12.TXT"},
        {"Log*n.Txt", 123, "LOG123.TXT"},
        {"L*N*N.TXT", 5, "L5*N.TXT"},
        {"ra.log", 5, "RA.LOG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured);
        test::TempDir dir;
        PString full = platform::FromHostPath(dir.path()) + "\\" + PString(c.configured);
        Session.config.set(cfg::logFileName, full);
        ASSERT_EQ(Session.config.get(cfg::logFileName).str(), full.str());
        Session.nodeNumber = c.node;
        EXPECT_EQ(host::writeLogLine("x"), 0);
        EXPECT_TRUE(test::FileExists(dir.file(c.file)));
    }
}

TEST_F(SysLogTest, LogInAMissingDirectoryLosesTheLineSilently) {
    useLog("NOWHERE\\RA.LOG");
    EXPECT_NE(host::writeLogLine("lost"), 0);
    EXPECT_FALSE(test::FileExists(tmp.file("NOWHERE")));
    EXPECT_FALSE(platform::Runtime.errorPending);
    // The next line to a good log is written as usual.
    useLog("RA.LOG");
    EXPECT_EQ(host::writeLogLine("kept"), 0);
    EXPECT_EQ(read(), "> 04-Jul 15:45:02 RA01 kept\r\n");
}

// A log name that a local user has made a link (in a shared directory)
// leads the caller's text nowhere: the line is refused, the file the link
// names is left as it was, and standard error says why, once.
TEST_F(SysLogTest, ALogNameThatIsAStrangersLinkIsRefused) {
    const struct {
        const char* what;
        const char* log;
        int (*make)(const std::string& victim, const std::string& log);
    } cases[] = {
        {"symbolic link", "SYM.LOG",
         [](const std::string& v, const std::string& l) { return test::MakeStrangersLink(v, l) ? 0 : -1; }},
        {"hard link", "HARD.LOG", [](const std::string& v, const std::string& l) { return ::link(v.c_str(), l.c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::WriteBytes(tmp.file("victim"), "victim's own\n");
        useLog(c.log);
        if (c.make(tmp.file("victim"), tmp.file(c.log)) != 0) {
            std::printf("skipped \"%s\": it cannot be set up by this user\n", c.what);
            continue;
        }
        // Standard error into a file for the two lines.
        std::fflush(stderr);
        int saved = ::dup(2);
        int err = ::open(tmp.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        EXPECT_EQ(host::writeLogLine("caller text one"), platform::ioAccessDenied);
        EXPECT_EQ(host::writeLogLine("caller text two"), platform::ioAccessDenied);
        ::dup2(saved, 2);
        ::close(saved);
        ::close(err);
        EXPECT_EQ(read("victim"), "victim's own\n");
        const std::string said = read("stderr");
        // Under the program's own name (this suite's here).
        EXPECT_EQ(said.rfind("syslog_test: the system log " + tmp.file(c.log) + ": a ", 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
}

TEST_F(SysLogTest, FormatTable) {
    struct Case {
        const char* date;
        uint8_t format;
        const char* out;
    } cases[] = {
        {"07-04-95", 1, "04-07-95 "},
        {"07-04-95", 2, "07-04-95 "},
        {"07-04-95", 3, "95-07-04 "},
        {"07-04-95", 4, "04-Jul-95"},
        {"02-30-95", 2, "02-30-95 "},  // the day is only checked to be 1-31
        {"12-31-00", 3, "00-12-31 "},
        {"01-01-99", 1, "01-01-99 "},
        // Only the first 8 characters count.
        {"07-04-95 and more", 2, "07-04-95 "},
        {"07-04-1995", 3, "19-07-04 "},
        {"07-04-95xyz", 4, "04-Jul-95"},
        // The parts are copied as written, blanks and all.
        {" 7- 4-95", 1, " 4- 7-95 "},
        {" 7- 4-95", 4, " 4-Jul-95"},
        {"7 -4 -95", 3, "95-7 -4  "},
        {"07/04/95", 2, "07-04-95 "},
        {"07/04/95", 4, "04/Jul/95"},
    };
    for (const auto& c : cases) EXPECT_EQ(Fmt(c.date, c.format), c.out) << c.date << " format " << int(c.format);
}

TEST_F(SysLogTest, MonthNames) {
    const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 1; m <= 12; ++m) {
        std::string date = (m < 10 ? "0" : "") + std::to_string(m) + "-15-26";
        EXPECT_EQ(Fmt(date.c_str(), 4), std::string("15-") + names[m - 1] + "-26");
    }
}

TEST_F(SysLogTest, InvalidDates) {
    const char* dates[] = {"13-01-95", "00-10-95", "01-00-95", "01-32-95", "ab-cd-ef", "7-4-95",
                           "",         "07",       "-1-04-95", "1.-04-95"};
    for (const char* d : dates)
        for (uint8_t format = 0; format <= 4; ++format)
            EXPECT_EQ(Fmt(d, format), "Invalid  ") << '"' << d << "\" format " << int(format);
}

TEST_F(SysLogTest, FormatZeroTakesTheCallersFormat) {
    struct Case {
        uint8_t callers;
        const char* out;
    } cases[] = {
        {0, "04-Jul-95"}, {1, "04-07-95 "}, {2, "07-04-95 "}, {3, "95-07-04 "},
        {4, "04-Jul-95"}, {5, "04-Jul-95"}, {9, "04-Jul-95"}, {255, "04-Jul-95"},
    };
    for (const auto& c : cases) {
        Session.exitInfo.set(ei::dateFormat, c.callers);
        EXPECT_EQ(Fmt("07-04-95", 0), c.out) << "caller's format " << int(c.callers);
        // An explicit format is used as given.
        EXPECT_EQ(Fmt("07-04-95", 3), "95-07-04 ");
    }
}
