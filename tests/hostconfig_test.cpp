// Finding the host through CONFIG.RA, loading CONFIG.RA and MODEM.RA, and
// applying a security level from LIMITS.RA.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "host/hostconfig.h"
#include "host/records.h"
#include "host/state.h"
#include "platform/dosfile.h"
#include "platform/runtime.h"
#include "support/testsupport.h"

namespace zt {
namespace {

using host::Session;
namespace cfg = host::configra;
namespace ei = host::exitinfo;
namespace lim = host::limitsra;

// Runs host detection and the security-level step against real files written into two temporary
// directories, start and sys. The detection tests build records in memory, write them out whole or
// cut short, call Detect from inside start, then check the global Session and the captured console
// text. The security-level tests skip detection and set Session.systemDir by hand before calling
// applySecurityLevel. Session is shared by all of this, so the fixture resets the runtime before
// each test.
template <std::size_t N>
void WriteRecord(const std::string& path, const host::Record<N>& r, std::size_t length = N) {
    // A length below N cuts the record short, as a file with fewer fields would be; it must not
    // exceed N, since the range would run past the array.
    test::WriteBytes(path, std::vector<uint8_t>(r.bytes.begin(), r.bytes.begin() + length));
}

class HostConfig : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetRuntime();
        // An RA variable inherited from the machine running the tests would give detection a
        // second place to look.
        test::UnsetEnv("RA");
        ::mkdir(start.c_str(), 0777);
        ::mkdir(sys.c_str(), 0777);
        // File names are appended straight to workDir, so it has to end in a backslash.
        Session.workDir = platform::FromHostPath(start) + "\\";
        Session.exitInfoPath = platform::FExpand(Session.workDir + "EXITINFO.BBS");
    }
    void TearDown() override { test::UnsetEnv("RA"); }

    // A CONFIG.RA of the given version naming sys as the system directory.
    host::ConfigRa Config(uint16_t version = 0x200, uint8_t multiLine = 0) {
        // The path is stored without a closing backslash; the tests expect detection to add it to
        // Session.systemDir.
        host::ConfigRa c;
        c.set(cfg::version, version);
        c.set(cfg::systemPath, platform::FromHostPath(sys));
        c.set(cfg::multiLine, multiLine);
        return c;
    }
    host::ModemRa Modem(uint8_t breakOption) {
        host::ModemRa m;
        m.set(host::modemra::breakOption, breakOption);
        return m;
    }
    // Empty when hostDetect returned normally, otherwise the exit code it halted with. A halt with
    // code 0 is therefore still told apart from success.
    std::optional<int> Detect() {
        std::optional<int> code;
        test::InDir(start, [&] { code = test::HaltOf(host::hostDetect); });
        return code;
    }

    // tmp must be declared before start and sys, because members are initialised in this order and
    // both paths are built from it.
    test::TempDir tmp;
    std::string start = tmp.file("start");
    std::string sys = tmp.file("sys");
};

// The two MODEM.RA files differ in breakOption, 1 in start and 2 in sys, so the value loaded shows
// which one was read.
TEST_F(HostConfig, FoundInStartDirectoryLoadsConfigAndModem) {
    auto c = Config();
    c.set(cfg::statusFore, 14);
    WriteRecord(start + "/CONFIG.RA", c);
    WriteRecord(start + "/MODEM.RA", Modem(1));
    WriteRecord(sys + "/MODEM.RA", Modem(2));

    EXPECT_EQ(Detect(), std::nullopt);
    EXPECT_EQ(Session.hostState, host::kHostFound);
    EXPECT_TRUE(Session.configLoaded);
    EXPECT_EQ(Session.config.get(cfg::statusFore), 14);
    EXPECT_EQ(Session.modem.get(host::modemra::breakOption), 1);  // start directory first
    EXPECT_EQ(Session.systemDir.str(), platform::FromHostPath(sys).str() + "\\");
    EXPECT_EQ(test::Console.text, "");
}

// With no CONFIG.RA in start, only RA can lead to this one. RA and the system path both name sys,
// so the test does not tell which of them led to MODEM.RA.
TEST_F(HostConfig, FoundOnlyInTheDirectoryNamedByRa) {
    auto c = Config();
    c.set(cfg::statusFore, 9);
    WriteRecord(sys + "/CONFIG.RA", c);
    WriteRecord(sys + "/MODEM.RA", Modem(3));
    test::SetEnv("RA", sys);

    EXPECT_EQ(Detect(), std::nullopt);
    EXPECT_EQ(Session.hostState, host::kHostFound);
    EXPECT_EQ(Session.config.get(cfg::statusFore), 9);
    EXPECT_EQ(Session.modem.get(host::modemra::breakOption), 3);
}

// The names on disk are lower and mixed case, so on a case-sensitive file system an exact-name
// open would miss both.
TEST_F(HostConfig, FileNamesMatchWithoutRegardToCase) {
    WriteRecord(sys + "/config.ra", Config());
    WriteRecord(sys + "/mOdEm.rA", Modem(4));
    test::SetEnv("RA", sys);

    EXPECT_EQ(Detect(), std::nullopt);
    EXPECT_TRUE(Session.configLoaded);
    EXPECT_EQ(Session.modem.get(host::modemra::breakOption), 4);
    EXPECT_EQ(test::Console.text, "");
}

TEST_F(HostConfig, NoConfigAnywhereHalts) {
    test::SetEnv("RA", sys);
    EXPECT_EQ(Detect(), 0);
    EXPECT_EQ(test::Console.text, " \xFE No BBS system detected, halting !\r\n");
    EXPECT_EQ(Session.hostState, host::kHostMissing);
}

TEST_F(HostConfig, ConfigThatCannotBeOpenedCountsAsNoSystem) {
    ::mkdir((start + "/CONFIG.RA").c_str(), 0777);  // found by name, but no file to read
    // Both messages appear in order: the failed open is reported first, then the search ends as if
    // nothing had been found.
    EXPECT_EQ(Detect(), 0);
    EXPECT_EQ(test::Console.text, "\xFE Error opening CONFIG.RA!\r\n \xFE No BBS system detected, halting !\r\n");
}

TEST_F(HostConfig, VersionBelow200IsIncompatibleAndSkipsModem) {
    // 0x1FF is one below 0x200, the lowest version accepted. MODEM.RA is present with 5, yet
    // breakOption stays 0 because the halt comes before it is loaded.
    WriteRecord(start + "/CONFIG.RA", Config(0x1FF));
    WriteRecord(start + "/MODEM.RA", Modem(5));
    EXPECT_EQ(Detect(), 0);
    EXPECT_EQ(test::Console.text, " \xFE Incompatible Remote Access version\r\n");
    EXPECT_EQ(Session.modem.get(host::modemra::breakOption), 0);
}

TEST_F(HostConfig, ShortConfigKeepsPresetsAndZerosPastItsEnd) {
    // These stand for values already in Session before loading. A full-length record would
    // overwrite them with its own, so they survive only where the file has no bytes.
    Session.config.set(cfg::logFileName, "C:\\DOOR\\DKIT.LOG");
    Session.config.set(cfg::statusBack, 7);
    Session.config.set(cfg::chatFore, 7);
    auto c = Config();
    c.set(cfg::statusBack, 3);  // past the end of the short file
    c.set(cfg::multiLine, 1);
    // Only the first 1400 bytes are written. systemPath lies inside them and is loaded; statusBack
    // and multiLine lie beyond, so the 3 and the 1 set above never reach the file.
    WriteRecord(start + "/CONFIG.RA", c, 1400);
    WriteRecord(start + "/MODEM.RA", Modem(0), 600);

    EXPECT_EQ(Detect(), std::nullopt);
    EXPECT_EQ(Session.config.get(cfg::systemPath).str(), platform::FromHostPath(sys).str());
    EXPECT_EQ(Session.config.get(cfg::logFileName).str(), "C:\\DOOR\\DKIT.LOG");
    EXPECT_EQ(Session.config.get(cfg::statusBack), 7);
    EXPECT_EQ(Session.config.get(cfg::chatFore), 7);
    EXPECT_EQ(Session.config.get(cfg::multiLine), 0);
    EXPECT_EQ(Session.modem.get(host::modemra::connectSuffix).str(), "");
}

// Unlike a missing CONFIG.RA, this prints a message but does not halt, and the host still counts
// as found.
TEST_F(HostConfig, MissingModemIsReportedAndTheDoorGoesOn) {
    WriteRecord(start + "/CONFIG.RA", Config());
    EXPECT_EQ(Detect(), std::nullopt);
    EXPECT_EQ(Session.hostState, host::kHostFound);
    EXPECT_EQ(test::Console.text, "\xFE Error opening MODEM.RA\r\n");
}

TEST_F(HostConfig, SystemDirectoryComesFromSystemPathTrimmedWithBackslash) {
    auto c = Config();
    c.set(cfg::systemPath, PString("  ") + platform::FromHostPath(sys) + "  ");
    WriteRecord(start + "/CONFIG.RA", c);
    // RA names start on purpose: systemDir must still come out as sys, so it cannot have been
    // taken from RA.
    test::SetEnv("RA", start);
    EXPECT_EQ(Detect(), std::nullopt);
    EXPECT_EQ(Session.systemDir.str(), platform::FromHostPath(sys).str() + "\\");
}

TEST_F(HostConfig, ExitInfoLivesInTheSystemDirectoryUnlessMultiLine) {
    // Both files have to exist, because the check below compares the identity of files on disk and
    // not the spelling of paths.
    test::WriteBytes(start + "/EXITINFO.BBS", "start");
    test::WriteBytes(sys + "/EXITINFO.BBS", "system");
    for (uint8_t multiLine : {0, 1}) {
        SCOPED_TRACE(int{multiLine});
        // Without this the second round would begin with the path left by the first, which points
        // into sys.
        Session.exitInfoPath = platform::FExpand(Session.workDir + "EXITINFO.BBS");
        WriteRecord(start + "/CONFIG.RA", Config(0x200, multiLine));
        ASSERT_EQ(Detect(), std::nullopt);
        std::string expected = (multiLine ? start : sys) + "/EXITINFO.BBS";
        EXPECT_TRUE(std::filesystem::equivalent(platform::ShownPath(Session.exitInfoPath), expected))
            << platform::ShownPath(Session.exitInfoPath);
    }
}

// ---- applySecurityLevel ----

struct Limit {
    uint16_t level, daily;
};

// Each record's download limits are level * 100 + the column's offset, so
// the value tells which record and which column were used.
void WriteLimits(const std::string& path, const std::vector<Limit>& limits) {
    // The file is plain records one after another, with no header, in the order given.
    std::vector<uint8_t> bytes;
    for (const auto& l : limits) {
        host::LimitsRecord r;
        r.set(lim::level, l.level);
        r.set(lim::dailyTime, l.daily);
        // Twelve 16-bit columns at offsets 4 to 26. For level 20, offset 8 holds 2008 and offset
        // 26 holds 2026.
        for (uint16_t off = 4; off <= 26; off += 2) r.set(host::U16{off}, static_cast<uint16_t>(l.level * 100 + off));
        bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
    }
    test::WriteBytes(path, bytes);
}

// Deliberately unsorted, with level 20 twice (60 and 45 minutes) and a generous level 0 record, so
// a search that relies on order, takes the last of equals or accepts level 0 gives a wrong answer.
const std::vector<Limit> kLimits = {{0, 500}, {10, 30}, {60, 120}, {20, 60}, {20, 45}};

struct SecurityCase {
    const char* what;
    uint16_t level, speed, minutesUsed;
    uint16_t timeLeft, downloadLimit;
};

class SecurityLevel : public HostConfig, public ::testing::WithParamInterface<SecurityCase> {};

TEST_P(SecurityLevel, ChoosesRecordAndColumn) {
    const auto& c = GetParam();
    // sys holds no LIMITS.RA here and the current directory is not changed, so the file in start
    // is reached through Session.workDir.
    Session.systemDir = platform::FromHostPath(sys) + "\\";
    WriteLimits(start + "/LIMITS.RA", kLimits);
    Session.exitInfo.set(ei::baudRate, c.speed);
    Session.exitInfo.set(ei::minutesUsed, c.minutesUsed);
    // 999 matches no expected result, so a field left untouched fails the test.
    Session.exitInfo.set(ei::timeLeft, 999);
    Session.exitInfo.set(ei::downloadLimit, 999);

    host::applySecurityLevel(c.level);

    EXPECT_EQ(Session.exitInfo.get(ei::timeLeft), c.timeLeft);
    EXPECT_EQ(Session.exitInfo.get(ei::downloadLimit), c.downloadLimit);
    EXPECT_EQ(Session.exitInfo.get(ei::securityLevel), c.level);
}

// The highest level not above the caller's wins. Level 50 picks the first 20 record: 60 daily
// minutes less 10 used leaves 50, and 2400 reads offset 8, giving 2008. Time never drops below 1,
// as with 75 used of 60. Minutes used is read as signed, so -10 gives 70. When no record fits, the
// result is 1 minute and a limit of 0.
INSTANTIATE_TEST_SUITE_P(
    Table, SecurityLevel,
    ::testing::Values(
        SecurityCase{"exact 10", 10, 2400, 0, 30, 1008},
        SecurityCase{"exact 60", 60, 2400, 0, 120, 6008},
        SecurityCase{"50 picks 20, first of equals", 50, 2400, 10, 50, 2008},
        SecurityCase{"20 first of equals", 20, 300, 0, 60, 2004},
        SecurityCase{"above every level", 65535, 19200, 0, 120, 6022},
        SecurityCase{"below every level", 5, 2400, 0, 1, 0},
        SecurityCase{"level 0 record never chosen", 0, 0, 0, 1, 0},
        SecurityCase{"daily 60, 75 used", 20, 2400, 75, 1, 2008},
        SecurityCase{"daily equals used", 20, 2400, 60, 1, 2008},
        SecurityCase{"minutes used negative", 20, 2400, static_cast<uint16_t>(-10), 70, 2008},
        SecurityCase{"other speed column", 20, 38400, 0, 60, 2024},
        SecurityCase{"local column", 20, 0, 0, 60, 2026}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so spaces and commas become
        // underscores. The cast is needed because isalnum is undefined for negative char values.
        std::string n;
        for (const char* p = info.param.what; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

// Neither directory has a LIMITS.RA, so time and download limit keep 42 and 77 while the new level
// is still stored.
TEST_F(HostConfig, MissingLimitsChangesOnlyTheSecurityLevel) {
    Session.systemDir = platform::FromHostPath(sys) + "\\";
    Session.exitInfo.set(ei::timeLeft, 42);
    Session.exitInfo.set(ei::downloadLimit, 77);
    host::applySecurityLevel(50);
    EXPECT_EQ(Session.exitInfo.get(ei::timeLeft), 42);
    EXPECT_EQ(Session.exitInfo.get(ei::downloadLimit), 77);
    EXPECT_EQ(Session.exitInfo.get(ei::securityLevel), 50);
}

TEST_F(HostConfig, LimitsFoundInSystemDirectoryWhenNotInStartDirectory) {
    Session.systemDir = platform::FromHostPath(sys) + "\\";
    WriteLimits(sys + "/LIMITS.RA", {{30, 90}});
    Session.exitInfo.set(ei::baudRate, 0);
    // Level 40 falls back to the level 30 record; speed 0 selects offset 26, so the limit is 30 *
    // 100 + 26 = 3026.
    host::applySecurityLevel(40);
    EXPECT_EQ(Session.exitInfo.get(ei::timeLeft), 90);
    EXPECT_EQ(Session.exitInfo.get(ei::downloadLimit), 3026);
}

}  // namespace
}  // namespace zt
