// The platform layer: bounded strings, DOS paths and files with sharing,
// Pascal text files, the BIOS clock, program ends and the text console.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <source_location>
#include <string>
#include <algorithm>
#include <vector>

#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/dosfile.h"
#include "platform/pstring.h"
#include "platform/runtime.h"
#include "platform/textio.h"
#include "support/testsupport.h"

using namespace zt;
using namespace zt::platform;

namespace {

// Fixture for the tests that touch files, the clock, program ends or the screen. Each test starts
// from a reset runtime with the simulated clock at 15:45:02 on 4 July 2026, and has a directory of
// its own that the DOS paths lead into.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override { test::ResetRuntime(); }

    // The temporary directory in DOS form, with a trailing backslash.
    PString dosDir() const { return FromHostPath(tmp.path() + "/"); }
    // Makes missing parents too and accepts a directory that is already there.
    void mkdir(const std::string& rel) const { std::filesystem::create_directories(tmp.file(rel)); }
    std::string read(const std::string& rel) const {
        auto b = test::ReadBytes(tmp.file(rel));
        return std::string(b.begin(), b.end());
    }

    test::TempDir tmp;
};

// ---------------------------------------------------------------- PStr

TEST(PStrTest, ConstructionAndAppendStopAtCapacity) {
    // Text beyond the capacity is dropped without an error. PString holds 255 characters, the most
    // a one-byte length can count.
    EXPECT_EQ(PStr<5>("abcdefg").str(), "abcde");
    EXPECT_EQ(PString(std::string(300, 'x')).size(), 255u);
    EXPECT_EQ(PStr<4>::ofChar('z', 9).str(), "zzzz");

    PStr<5> s("abc");
    // Only two places are free, so "de" goes in and "fg" is lost.
    s += "defg";
    EXPECT_EQ(s.str(), "abcde");
    EXPECT_TRUE(s.full());
    // A full string stays as it is, whether one character or another string is added.
    s.push_back('!');
    s += PStr<3>("xy");
    EXPECT_EQ(s.str(), "abcde");

    PStr<6> r("ab");
    // The length is held to the capacity of 6, so four dots are added and not eighteen.
    r.resize(20, '.');
    EXPECT_EQ(r.str(), "ab....");

    PString big(std::string(200, 'a'));
    // A sum is bounded like any other PString: 200 + 100 characters give 255.
    EXPECT_EQ((big + PString(std::string(100, 'b'))).size(), 255u);
}

TEST(PStrTest, InsertLosesWhatNoLongerFits) {
    struct Case {
        const char* base;
        std::size_t pos;
        const char* ins;
        const char* want;
    };
    // Positions count from 0. Inserting XY at 2 in "abcdef" would give "abXYcdef", which is cut to
    // six characters, "abXYcd". A position past the end counts as the end.
    const Case cases[] = {
        {"abcdef", 2, "XY", "abXYcd"},    // tail pushed out
        {"abcdef", 6, "XY", "abcdef"},    // full: nothing fits at the end
        {"ab", 9, "XY", "abXY"},          // past the end: appended
        {"ab", 1, "123456789", "a12345"}, // insertion itself cut
        {"", 0, "XY", "XY"},
    };
    for (const auto& c : cases) {
        PStr<6> s(c.base);
        s.insert(c.pos, PString(c.ins));
        EXPECT_EQ(s.str(), c.want) << c.base << " @" << c.pos << " + " << c.ins;
    }
}

TEST(PStrTest, SubstrAndEraseOutOfRange) {
    PStr<10> s("hello");
    // A start at or past the end gives an empty string, where std::string::substr would throw for
    // a start past the end. A count that is too large takes what is there.
    EXPECT_EQ(s.substr(5).str(), "");
    EXPECT_EQ(s.substr(7, 3).str(), "");
    EXPECT_EQ(s.substr(99, 3).str(), "");  // beyond the capacity too
    EXPECT_EQ(s.substr(3, 100).str(), "lo");
    EXPECT_EQ(s.substr(1, 3).str(), "ell");

    // Erasing at or past the end changes nothing, with or without a count. Inside the text the
    // count is cut to what remains.
    s.erase(9);
    EXPECT_EQ(s.str(), "hello");
    s.erase(5, 1);
    EXPECT_EQ(s.str(), "hello");
    s.erase(1, 2);
    EXPECT_EQ(s.str(), "hlo");
    s.erase(1, 100);
    EXPECT_EQ(s.str(), "h");
}

TEST(PStrTest, ConversionBetweenCapacities) {
    PStr<10> wide("abcdefghij");
    // Going to a smaller capacity cuts the text, and widening it again does not bring the lost
    // part back. Comparison looks at the characters and not at the capacities.
    PStr<3> narrow(wide);
    EXPECT_EQ(narrow.str(), "abc");
    PStr<10> back(narrow);
    EXPECT_EQ(back.str(), "abc");
    EXPECT_TRUE(back == narrow);
    // The length is passed in, so the zero in the middle does not end the text as it would in a C
    // string.
    PString bytes = PString::fromBytes(reinterpret_cast<const uint8_t*>("a\0b"), 3);
    EXPECT_EQ(bytes.size(), 3u);  // a zero byte is an ordinary character
}

// ---------------------------------------------------------------- paths

TEST_F(PlatformTest, MapPathTurnsBackslashesAndMapsDrives) {
    // A drive letter stands for the host directory named in DOS_DRIVE_ plus the letter. Q is unset
    // first, so that a value in the surrounding environment cannot change the result.
    test::SetEnv("DOS_DRIVE_X", tmp.path());
    test::UnsetEnv("DOS_DRIVE_Q");
    mkdir("Sub/Inner");
    std::string host;

    // The file does not have to exist: mapping gives the name it would have, so that it can be
    // created.
    ASSERT_EQ(MapPath("X:\\Sub\\Inner\\new.dat", host), ioOk);
    EXPECT_EQ(host, tmp.path() + "/Sub/Inner/new.dat");
    ASSERT_EQ(MapPath("x:\\Sub\\", host), ioOk);  // lower-case drive, trailing backslash kept
    EXPECT_EQ(host, tmp.path() + "/Sub/");
    ASSERT_EQ(MapPath(FromHostPath(tmp.path() + "/Sub"), host), ioOk);
    EXPECT_EQ(host, tmp.path() + "/Sub");

    EXPECT_EQ(MapPath("Q:\\FILE.DAT", host), ioPathNotFound);
    // A variable that is set but empty counts as no drive, the same as one that is missing. Reset
    // hands on the mapping error unchanged.
    test::SetEnv("DOS_DRIVE_Q", "");
    EXPECT_EQ(MapPath("Q:\\FILE.DAT", host), ioPathNotFound);
    DosFile f;
    EXPECT_EQ(Reset(f, "Q:\\FILE.DAT", omRead), ioPathNotFound);

    // A drive mapped with a trailing slash gives no doubled separator.
    test::SetEnv("DOS_DRIVE_Y", tmp.path() + "/");
    ASSERT_EQ(MapPath("Y:\\Sub", host), ioOk);
    EXPECT_EQ(host, tmp.path() + "/Sub");

    // Relative paths stay relative.
    test::InDir(tmp.path(), [&] {
        // An assertion that fails in here leaves only the lambda, and the test goes on after
        // InDir.
        ASSERT_EQ(MapPath("Sub\\Inner", host), ioOk);
        EXPECT_EQ(host, "Sub/Inner");
    });
    // Only the slashes are turned: no drive letter is added, and a trailing separator is kept.
    EXPECT_EQ(FromHostPath("/a/b/").str(), "\\a\\b\\");
    EXPECT_EQ(ShownPath("X:\\Sub\\Inner"), tmp.path() + "/Sub/Inner");
}

TEST_F(PlatformTest, MapPathMatchesEveryComponentIgnoringCase) {
    test::SetEnv("DOS_DRIVE_X", tmp.path());
    mkdir("Sub/Inner");
    test::WriteBytes(tmp.file("Sub/Inner/File.Txt"), "x");
    // The two directories differ only in case, so this test needs a host file system that tells
    // them apart. Their files hold different texts but share the name "a".
    mkdir("data");
    mkdir("DATA");
    test::WriteBytes(tmp.file("data/a"), "lower");
    test::WriteBytes(tmp.file("DATA/a"), "upper");

    std::string host;
    ASSERT_EQ(MapPath("X:\\SUB\\inner\\FILE.TXT", host), ioOk);
    EXPECT_EQ(host, tmp.path() + "/Sub/Inner/File.Txt");
    test::InDir(tmp.path(), [&] {
        ASSERT_EQ(MapPath("sub\\INNER\\file.txt", host), ioOk);
        EXPECT_EQ(host, "Sub/Inner/File.Txt");
    });
    // A name that does not exist yet keeps its letters in a matched directory.
    ASSERT_EQ(MapPath("X:\\sub\\NEW.DAT", host), ioOk);
    EXPECT_EQ(host, tmp.path() + "/Sub/NEW.DAT");

    // An exact match wins over one that differs only in case.
    ASSERT_EQ(MapPath("X:\\DATA\\A", host), ioOk);
    // The exact match settles the directory alone; the file name after it is still matched without
    // regard to case, so "A" finds "a".
    EXPECT_EQ(host, tmp.path() + "/DATA/a");
    ASSERT_EQ(MapPath("X:\\data\\a", host), ioOk);
    EXPECT_EQ(host, tmp.path() + "/data/a");

    DosFile f;
    // Opening goes through the same matching. With a record size of 1 the count given to BlockRead
    // is in bytes.
    ASSERT_EQ(Reset(f, "x:\\sub\\INNER\\file.TXT", omRead | shDenyWrite, 1), ioOk);
    char c = 0;
    EXPECT_EQ(BlockRead(f, &c, 1), ioOk);
    EXPECT_EQ(c, 'x');
    Close(f);
}

TEST_F(PlatformTest, FExpandResolvesAgainstCurrentDirectory) {
    mkdir("Sub");
    // The system reports the current directory with symbolic links resolved, so the expected paths
    // have to be built from the resolved name as well.
    std::string real = std::filesystem::canonical(tmp.path()).string();
    test::InDir(real, [&] {
        PString cwd = FromHostPath(real);
        EXPECT_EQ(GetDir().str(), cwd.str());
        struct Case {
            const char* in;
            std::string want;
        };
        // The dots are resolved in the text, and the directories named do not have to exist. A
        // ".." at the root stays there, so \a\..\..\c gives \c. A drive letter becomes upper case,
        // and a trailing backslash is kept because it marks a directory.
        const Case cases[] = {
            {"EXITINFO.BBS", cwd.str() + "\\EXITINFO.BBS"},
            {".\\Sub\\..\\Sub\\.\\F.DAT", cwd.str() + "\\Sub\\F.DAT"},
            {"Sub\\", cwd.str() + "\\Sub\\"},
            {"\\a\\b\\..\\c", "\\a\\c"},
            {"\\a\\..\\..\\c", "\\c"},
            {"\\", "\\"},
            {"c:\\RA\\NODE1\\..\\x", "C:\\RA\\x"},
            {"C:\\RA\\", "C:\\RA\\"},
        };
        for (const auto& c : cases) EXPECT_EQ(FExpand(c.in).str(), c.want) << c.in;
        // What FExpand gives maps back to the same host file.
        std::string host;
        ASSERT_EQ(MapPath(FExpand("Sub\\F.DAT"), host), ioOk);
        EXPECT_EQ(host, real + "/Sub/F.DAT");
    });
}

TEST_F(PlatformTest, FindFirstMatchesWildcardsIgnoringCase) {
    test::SetEnv("DOS_DRIVE_X", tmp.path());
    test::WriteBytes(tmp.file("Alpha.TXT"), "12345");
    test::WriteBytes(tmp.file("beta.dat"), "");
    test::WriteBytes(tmp.file("README"), "r");
    mkdir("Sub");

    // The name is null where only the result counts. For "*.*" several entries match, and the
    // order in which the host lists them is not fixed.
    struct Case {
        const char* pattern;
        int result;
        const char* name;
    };
    // A directory that exists but holds no match gives ioNoMoreFiles. A missing directory, or a
    // file used as one, gives ioPathNotFound. A name is matched whole, so "alpha.tx" does not find
    // "Alpha.TXT".
    const Case cases[] = {
        {"X:\\alpha.txt", ioOk, "Alpha.TXT"},
        {"X:\\*.txt", ioOk, "Alpha.TXT"},
        {"X:\\B?TA.*", ioOk, "beta.dat"},
        {"X:\\*.*", ioOk, nullptr},       // any entry
        {"X:\\READ*.*", ioOk, "README"},  // "*.*" also matches a name without extension
        {"X:\\sub", ioOk, "Sub"},
        {"X:\\*.zip", ioNoMoreFiles, nullptr},
        {"X:\\alpha.tx", ioNoMoreFiles, nullptr},
        {"X:\\nodir\\*.*", ioPathNotFound, nullptr},
        {"X:\\alpha.txt\\*.*", ioPathNotFound, nullptr},
    };
    for (const auto& c : cases) {
        SearchRec found;
        EXPECT_EQ(FindFirst(c.pattern, found), c.result) << c.pattern;
        if (c.name) {
            EXPECT_EQ(found.name.str(), c.name) << c.pattern;
        }
    }

    SearchRec found;
    ASSERT_EQ(FindFirst("x:\\ALPHA.TXT", found), ioOk);
    EXPECT_EQ(found.size, 5u);
    EXPECT_FALSE(found.directory);
    ASSERT_EQ(FindFirst("X:\\SUB", found), ioOk);
    EXPECT_TRUE(found.directory);
    // A pattern without a drive or directory searches the current directory.
    test::InDir(tmp.path(), [&] { EXPECT_EQ(FindFirst("beta.DAT", found), ioOk); });
}

// ---------------------------------------------------------------- record files

TEST_F(PlatformTest, RecordFilesCountAndReadWholeRecords) {
    PString path = dosDir() + "RECS.DAT";
    DosFile f;
    // The last argument is the record size: counts and positions on this file are in units of 10
    // bytes until recSize changes.
    ASSERT_EQ(Rewrite(f, path, 10), ioOk);
    std::string data = "0000000000111111111122222222223333";  // 3 records and 4 bytes
    ASSERT_EQ(BlockWrite(f, data.data(), 3), ioOk);
    // The size may change while the file is open. In units of one byte the 4 bytes that make no
    // full record can be added after byte 30.
    f.recSize = 1;
    ASSERT_EQ(BlockWrite(f, data.data() + 30, 4), ioOk);
    Close(f);
    EXPECT_EQ(read("RECS.DAT"), data);

    ASSERT_EQ(Reset(f, path, omReadWrite | shDenyAll, 10), ioOk);
    int64_t n = -1;
    // Only whole records count: 34 bytes / 10 = 3.
    ASSERT_EQ(FileSize(f, n), ioOk);
    EXPECT_EQ(n, 3);

    char buf[64] = {};
    uint32_t got = 99;
    // Five records are asked for and three are there. With a count variable that is no error, and
    // the count tells how many came.
    ASSERT_EQ(BlockRead(f, buf, 5, &got), ioOk);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(buf, 30), data.substr(0, 30));
    // The partial record was not taken: it is still there to read.
    f.recSize = 4;
    ASSERT_EQ(BlockRead(f, buf, 1), ioOk);
    EXPECT_EQ(std::string(buf, 4), "3333");
    f.recSize = 10;

    ASSERT_EQ(Seek(f, 1), ioOk);
    ASSERT_EQ(BlockRead(f, buf, 1), ioOk);
    EXPECT_EQ(std::string(buf, 10), "1111111111");
    // From byte 20 there are 14 bytes left, less than the 20 asked for. With no count variable to
    // report the shortage, the call returns an error.
    ASSERT_EQ(Seek(f, 2), ioOk);
    EXPECT_EQ(BlockRead(f, buf, 2), ioReadError);  // short without a count
    // At byte 30 there are 4 bytes, not one whole record, so the count is 0 and the call still
    // succeeds.
    ASSERT_EQ(Seek(f, 3), ioOk);
    ASSERT_EQ(BlockRead(f, buf, 1, &got), ioOk);
    EXPECT_EQ(got, 0u);

    ASSERT_EQ(Seek(f, 1), ioOk);
    ASSERT_EQ(BlockWrite(f, "XXXXXXXXXX", 1), ioOk);
    // Record 4 begins at byte 40, beyond the end at 34. Seeking there is allowed and the write
    // makes the file 50 bytes long, which is five records. What lies between bytes 30 and 39 is
    // not compared.
    ASSERT_EQ(Seek(f, 4), ioOk);
    ASSERT_EQ(BlockWrite(f, "YYYYYYYYYY", 1), ioOk);
    ASSERT_EQ(FileSize(f, n), ioOk);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(Close(f), ioOk);
    std::string now = read("RECS.DAT");
    EXPECT_EQ(now.substr(0, 30), "0000000000XXXXXXXXXX2222222222");
    EXPECT_EQ(now.substr(40), "YYYYYYYYYY");

    // Rewrite truncates.
    ASSERT_EQ(Rewrite(f, path, 10), ioOk);
    ASSERT_EQ(FileSize(f, n), ioOk);
    EXPECT_EQ(n, 0);
    Close(f);
}

TEST_F(PlatformTest, FileErrorsHaveTheirIoResults) {
    mkdir("Dir");
    test::WriteBytes(tmp.file("plain"), "abc");
    PString base = dosDir();
    DosFile f;

    EXPECT_EQ(Reset(f, base + "MISSING.DAT", omRead), ioFileNotFound);
    // A missing file and a missing directory on the way to it have different codes, which lets a
    // caller tell a bad path from an absent file.
    EXPECT_EQ(Reset(f, base + "NoDir\\MISSING.DAT", omRead), ioPathNotFound);
    EXPECT_EQ(Reset(f, base + "plain\\X.DAT", omRead), ioPathNotFound);  // a file used as a directory
    EXPECT_EQ(Rewrite(f, base + "NoDir\\NEW.DAT"), ioPathNotFound);
    // A POSIX host would open a directory for reading, so the platform layer has to refuse it
    // itself, as DOS does.
    EXPECT_EQ(Reset(f, base + "Dir", omRead | shDenyWrite), ioAccessDenied);
    EXPECT_EQ(Reset(f, base + "Dir", omReadWrite | shDenyAll), ioAccessDenied);
    EXPECT_EQ(Rewrite(f, base + "DIR"), ioAccessDenied);
    EXPECT_EQ(Reset(f, "", omRead), ioFileNotFound);
    test::InDir(tmp.path(), [&] { EXPECT_EQ(Reset(f, "missing.dat", omRead), ioFileNotFound); });
    // After a failed open no descriptor is left in the variable, so -1 still marks the file as
    // closed.
    EXPECT_EQ(f.fd, -1);

    // Nothing open.
    DosFile closed;
    char buf[8];
    int64_t n;
    EXPECT_EQ(Close(closed), ioNotOpen);
    EXPECT_EQ(Seek(closed, 0), ioNotOpen);
    EXPECT_EQ(FileSize(closed, n), ioNotOpen);
    EXPECT_EQ(BlockRead(closed, buf, 1), ioNotOpen);
    EXPECT_EQ(BlockWrite(closed, buf, 1), ioNotOpen);
    ASSERT_EQ(Reset(f, base + "PLAIN", omRead, 1), ioOk);
    // The open succeeded for reading, so the mistake shows only at the write.
    EXPECT_EQ(BlockWrite(f, "z", 1), ioWriteError);  // opened for reading only
    EXPECT_EQ(Close(f), ioOk);
    // The first Close makes the variable count as not open, and every later use reports that.
    EXPECT_EQ(Close(f), ioNotOpen);
    EXPECT_EQ(BlockRead(f, buf, 1), ioNotOpen);

    // Erase.
    EXPECT_EQ(Erase(base + "PLAIN"), ioOk);
    EXPECT_FALSE(test::FileExists(tmp.file("plain")));
    EXPECT_EQ(Erase(base + "PLAIN"), ioFileNotFound);
    EXPECT_EQ(Erase(base + "NoDir\\PLAIN"), ioPathNotFound);
    // A directory is not deleted as a file, even when it is empty.
    EXPECT_EQ(Erase(base + "Dir"), ioAccessDenied);
}

// ---------------------------------------------------------------- sharing

struct ShareCase {
    // One pair of opens of the same file. The mode bytes combine an access part and a sharing
    // part; the result is that of the second open while the first is still held.
    const char* what;
    uint8_t held;
    uint8_t opened;
    int result;
};
// A deny-all holder refuses every later open. A deny-write holder refuses deny-all but lets in
// other deny-write readers and deny-none, even for writing. A deny-none holder stops nobody. Both
// sharing tests run this table, so the rules must be the same within one process and between two.
const ShareCase kShareCases[] = {
    {"two deny-write readers", omRead | shDenyWrite, omRead | shDenyWrite, ioOk},
    {"deny-all writer after deny-write reader", omRead | shDenyWrite, omReadWrite | shDenyAll, ioAccessDenied},
    {"deny-write reader after deny-all writer", omReadWrite | shDenyAll, omRead | shDenyWrite, ioAccessDenied},
    {"two deny-all writers", omReadWrite | shDenyAll, omReadWrite | shDenyAll, ioAccessDenied},
    {"deny-none after deny-all", omReadWrite | shDenyAll, omRead | shDenyNone, ioAccessDenied},
    {"deny-none after deny-write", omRead | shDenyWrite, omReadWrite | shDenyNone, ioOk},
    {"deny-none after deny-none", omReadWrite | shDenyNone, omReadWrite | shDenyNone, ioOk},
    {"deny-all after deny-none", omReadWrite | shDenyNone, omReadWrite | shDenyAll, ioOk},
    {"deny-write after deny-none", omRead | shDenyNone, omRead | shDenyWrite, ioOk},
};

TEST_F(PlatformTest, SharingModesWithinOneProcess) {
    test::WriteBytes(tmp.file("SHARED.DAT"), "data");
    PString path = dosDir() + "SHARED.DAT";
    for (const auto& c : kShareCases) {
        // Two files open in one process must conflict too. Classic POSIX record locks belong to
        // the process and would let the second open through.
        DosFile holder, other;
        ASSERT_EQ(Reset(holder, path, c.held, 1), ioOk) << c.what;
        EXPECT_EQ(Reset(other, path, c.opened, 1), c.result) << c.what;
        // A refused open leaves fd at -1, so there is nothing to close.
        if (other.fd >= 0) Close(other);
        Close(holder);
        // Closing lets go of the lock.
        ASSERT_EQ(Reset(other, path, c.opened, 1), ioOk) << c.what;
        Close(other);
    }
}

// Holds a file open in a child process until told to let go. The pipes keep
// both sides in step; every wait is bounded.
class ChildHolder {
public:
    // The child opens the file, sends the result as one byte and then waits. Held, Release and the
    // destructor follow that exchange from the parent's side.
    ChildHolder(const PString& path, uint8_t mode) {
        if (::pipe(toParent_) != 0 || ::pipe(toChild_) != 0) return;
        pid_ = ::fork();
        // The child first closes the ends it does not use. Its own copy of toChild_'s write end
        // matters most: while that is open, the parent's close would never reach the read below as
        // an end of file.
        if (pid_ == 0) {
            ::close(toParent_[0]);
            ::close(toChild_[1]);
            DosFile f;
            // The result travels as a single byte, so next can give it back as it is and keep -1
            // for no answer.
            uint8_t r = static_cast<uint8_t>(Reset(f, path, mode, 1));
            (void)!::write(toParent_[1], &r, 1);
            uint8_t c;
            (void)!::read(toChild_[0], &c, 1);  // a byte or the parent's close
            // The file is closed before the byte that reports it is sent. The other way round, the
            // parent could try its own open while the lock was still held.
            Close(f);
            uint8_t done = 0;
            (void)!::write(toParent_[1], &done, 1);
            ::_exit(0);
        }
        ::close(toParent_[1]);
        ::close(toChild_[0]);
        // The parent has closed the ends that belong to the child. If the child dies early,
        // reading from it then gives an end of file at once and does not run into the time limit.
        toParent_[1] = toChild_[0] = -1;
    }
    // Runs also when a failed assertion leaves the test early. Release asks the child to finish;
    // if it has not been collected by then it is killed, so no child stays behind holding the
    // file.
    ~ChildHolder() {
        Release();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (toParent_[0] >= 0) ::close(toParent_[0]);
    }
    // The child's open result, or -1 when it did not answer in time.
    int Held() { return next(); }
    // Tells the child to close the file; true once it has.
    bool Release() {
        // The write end is closed only once, so a second call, such as the destructor's after an
        // explicit one, returns false without waiting.
        if (toChild_[1] < 0) return false;
        ::close(toChild_[1]);
        toChild_[1] = -1;
        // Held must have taken the open result before this. Otherwise next would read that byte,
        // where 0 means opened, and take it for the sign that the file is closed.
        bool closed = next() == 0;
        // After its last byte the child has nothing left to do but exit, so this wait is short.
        // Setting pid_ to -1 tells the destructor that no process is left to kill.
        if (closed && pid_ > 0 && ::waitpid(pid_, nullptr, 0) == pid_) pid_ = -1;
        return closed;
    }

private:
    // Gives the next byte from the child, or -1 when ten seconds pass, the pipe has ended or there
    // is none. A byte is 0 to 255, so -1 cannot be mistaken for one.
    int next() {
        pollfd p{toParent_[0], POLLIN, 0};
        if (toParent_[0] < 0 || ::poll(&p, 1, 10'000) != 1) return -1;
        uint8_t b;
        return ::read(toParent_[0], &b, 1) == 1 ? b : -1;
    }

    // -1 when there is no child or it has been collected.
    pid_t pid_ = -1;
    // In both pipes index 0 is the read end and index 1 the write end. An end that is closed is
    // set to -1 where later code tests it.
    int toParent_[2] = {-1, -1};
    int toChild_[2] = {-1, -1};
};

TEST_F(PlatformTest, SharingModesAcrossProcesses) {
    test::WriteBytes(tmp.file("SHARED.DAT"), "data");
    PString path = dosDir() + "SHARED.DAT";
    for (const auto& c : kShareCases) {
        ChildHolder child(path, c.held);
        // Waits until the child really has the file open; without that the open below could come
        // first and succeed.
        ASSERT_EQ(child.Held(), ioOk) << c.what;
        DosFile mine;
        EXPECT_EQ(Reset(mine, path, c.opened, 1), c.result) << c.what;
        if (mine.fd >= 0) Close(mine);
        ASSERT_TRUE(child.Release()) << c.what;
        ASSERT_EQ(Reset(mine, path, c.opened, 1), ioOk) << c.what;
        Close(mine);
    }
    // And the other way: the child is refused while this process holds it.
    DosFile mine;
    ASSERT_EQ(Reset(mine, path, omReadWrite | shDenyAll, 1), ioOk);
    ChildHolder refused(path, omRead | shDenyWrite);
    // The answer has to be taken before the file is closed here, or the child might open it after
    // the lock is gone.
    EXPECT_EQ(refused.Held(), ioAccessDenied);
    Close(mine);
}

// ---------------------------------------------------------------- text devices

struct Piece {
    // True when the bytes came through the flush function at the end of a statement, false when
    // they came because the buffer was full.
    bool flush;
    std::string bytes;
};
// Global because the device functions are plain function pointers that receive only the TextRec.
std::vector<Piece> g_pieces;
// Counts from 0. No piece has the index -1, so that value means no failure.
int g_failOnPiece = -1;  // in/out call that reports a write error

// A device function takes the first bufPos bytes of the buffer and must set bufPos back to 0, or
// the same bytes would be sent again. The piece just stored has the index size - 1, which is
// compared with the one chosen to fail.
int recordInOut(TextRec& f) {
    g_pieces.push_back({false, std::string(reinterpret_cast<char*>(f.buffer), f.bufPos)});
    f.bufPos = 0;
    return static_cast<int>(g_pieces.size()) - 1 == g_failOnPiece ? ioWriteError : 0;
}
int recordFlush(TextRec& f) {
    g_pieces.push_back({true, std::string(reinterpret_cast<char*>(f.buffer), f.bufPos)});
    f.bufPos = 0;
    return 0;
}

// Also clears the recorded pieces and the chosen failure, so a test starts from nothing whatever
// ran before.
TextRec recordingDevice() {
    g_pieces.clear();
    g_failOnPiece = -1;
    TextRec dev;
    dev.mode = TextMode::Output;
    dev.inOutFunc = recordInOut;
    dev.flushFunc = recordFlush;
    return dev;
}

TEST_F(PlatformTest, WriteReachesTheDeviceInPiecesAndFlushesAtTheEnd) {
    TextRec dev = recordingDevice();
    // The buffer holds 128 bytes, so 300 come out as two full pieces and a last one of 300 - 256 =
    // 44, sent by the flush.
    std::string text(300, 'a');
    Write(dev, text);
    ASSERT_EQ(g_pieces.size(), 3u);
    EXPECT_FALSE(g_pieces[0].flush);
    EXPECT_EQ(g_pieces[0].bytes.size(), 128u);
    EXPECT_FALSE(g_pieces[1].flush);
    EXPECT_EQ(g_pieces[1].bytes.size(), 128u);
    EXPECT_TRUE(g_pieces[2].flush);
    EXPECT_EQ(g_pieces[2].bytes, std::string(44, 'a'));

    // Each statement is flushed on its own; the items of one arrive together.
    g_pieces.clear();
    Write(dev, "ab");
    // The type decides the form: a char and a Chr are written as the character, so Chr{0x41} is A,
    // while a uint8_t is written as the number 200.
    WriteLn(dev, "n=", -32768, ' ', 0, Chr{0x41}, 'c', uint8_t{200}, PStr<3>("xyz"));
    WriteLn(dev);
    // The lowest value has no positive counterpart in 64 bits, so a conversion that simply negates
    // it first would go wrong.
    Write(dev, static_cast<long long>(INT64_MIN));
    // Four statements give four pieces, each sent by its flush, although WriteLn had eight items
    // and a line end.
    ASSERT_EQ(g_pieces.size(), 4u);
    for (const auto& p : g_pieces) EXPECT_TRUE(p.flush);
    EXPECT_EQ(g_pieces[0].bytes, "ab");
    EXPECT_EQ(g_pieces[1].bytes, "n=-32768 0Ac200xyz\r\n");
    EXPECT_EQ(g_pieces[2].bytes, "\r\n");
    EXPECT_EQ(g_pieces[3].bytes, "-9223372036854775808");
    EXPECT_EQ(TakeIoResult(dev), 0);
}

TEST_F(PlatformTest, TextIoErrorsAreHeldUntilTaken) {
    TextRec dev = recordingDevice();
    // The first piece reports the error. Of the 400 bytes only the first 128 are seen by the
    // device.
    g_failOnPiece = 0;
    Write(dev, std::string(400, 'b'));
    ASSERT_EQ(g_pieces.size(), 1u);  // the rest of the statement is skipped
    // While a result is pending, further output on the file does nothing, and the first error is
    // kept.
    Write(dev, "more");
    EXPECT_EQ(g_pieces.size(), 1u);
    EXPECT_EQ(TakeIoResult(dev), ioWriteError);
    // Taking the result clears it, and output works again from here on.
    EXPECT_EQ(TakeIoResult(dev), 0);
    Write(dev, "ok");
    EXPECT_EQ(g_pieces.back().bytes, "ok");

    // A fresh TextRec is not open. Writing to it or reading from it throws nothing; each leaves
    // its own result to be taken.
    TextRec closed;
    Write(closed, "x");
    EXPECT_EQ(TakeIoResult(closed), ioNotOpen);
    PString line;
    ReadLn(closed, line);
    EXPECT_EQ(TakeIoResult(closed), ioNotOpen);

    // IoCheck turns a pending result into a run-time error.
    Write(closed, "x");
    try {
        IoCheck(closed);
        ADD_FAILURE() << "no run-time error";
    } catch (const ProgramRunError& e) {
        EXPECT_EQ(e.code, ioNotOpen);
    }
    // The check that threw also cleared the result, so a second one finds nothing.
    EXPECT_NO_THROW(IoCheck(closed));
}

// ---------------------------------------------------------------- disk text files

TEST_F(PlatformTest, DiskTextFilesWriteAppendAndRead) {
    TextRec t;
    AssignText(t, dosDir() + "Notes.TXT");
    ASSERT_EQ(RewriteText(t), ioOk);
    WriteLn(t, "one");
    Write(t, "two");
    // The text is written in several buffer loads, and none of it may be lost or doubled where
    // they meet.
    std::string longLine(1000, 'L');  // more than the file buffer
    WriteLn(t, longLine);
    ASSERT_EQ(CloseText(t), ioOk);
    EXPECT_EQ(read("Notes.TXT"), "one\r\ntwo" + longLine + "\r\n");
    EXPECT_EQ(CloseText(t), ioNotOpen);

    AssignText(t, dosDir() + "NOTES.txt");  // a different case finds the same file
    ASSERT_EQ(AppendText(t), ioOk);
    WriteLn(t, "three");
    ASSERT_EQ(CloseText(t), ioOk);
    EXPECT_EQ(read("Notes.TXT"), "one\r\ntwo" + longLine + "\r\nthree\r\n");

    // The name stays assigned after CloseText, so the same variable can be opened again for
    // reading.
    ASSERT_EQ(ResetText(t), ioOk);
    PString s;
    ReadLn(t, s);
    EXPECT_EQ(s.str(), "one");
    ReadLn(t, s);
    // The line has 3 + 1000 characters. The first 255 fill the string and ReadLn drops the others,
    // so the next call starts at "three".
    EXPECT_EQ(s.size(), 255u);  // the rest of the long line is skipped
    ReadLn(t, s);
    EXPECT_EQ(s.str(), "three");
    EXPECT_TRUE(Eof(t));
    Write(t, "x");
    // The file is open, but for reading, which has a code of its own beside ioNotOpen.
    EXPECT_EQ(TakeIoResult(t), ioNotOpenForOutput);
    CloseText(t);

    AssignText(t, dosDir() + "MISSING.TXT");
    // Appending needs an existing file and must not create one; a caller that wants a new file has
    // to use RewriteText.
    EXPECT_EQ(AppendText(t), ioFileNotFound);
    EXPECT_FALSE(test::FileExists(tmp.file("MISSING.TXT")));
    EXPECT_EQ(ResetText(t), ioFileNotFound);
    AssignText(t, dosDir() + "NoDir\\LOG.TXT");
    EXPECT_EQ(AppendText(t), ioPathNotFound);
    EXPECT_EQ(RewriteText(t), ioPathNotFound);
}

// A DOS text file often ends with ^Z; appending writes over it so that the
// new lines are not hidden behind the end mark.
TEST_F(PlatformTest, AppendWritesOverAnEndMark) {
    test::WriteBytes(tmp.file("RA.LOG"), "old\r\n\x1A");
    TextRec t;
    AssignText(t, dosDir() + "RA.LOG");
    // The mark is the sixth byte, and the new text starts in its place: 5 old bytes and "new" with
    // its line end make 10.
    ASSERT_EQ(AppendText(t), ioOk);
    WriteLn(t, "new");
    ASSERT_EQ(CloseText(t), ioOk);
    EXPECT_EQ(read("RA.LOG"), "old\r\nnew\r\n");
}

// Reads every line of a file written with the given bytes.
std::vector<std::string> readLines(const test::TempDir& tmp, const std::string& bytes) {
    // The lines are read into a PStr<5>, so anything longer is cut to five characters. A file that
    // cannot be opened and a pending I/O error both show up as an extra entry, which makes the
    // comparison fail.
    test::WriteBytes(tmp.file("IN.TXT"), bytes);
    TextRec t;
    AssignText(t, FromHostPath(tmp.file("IN.TXT")));
    std::vector<std::string> lines;
    if (ResetText(t) != ioOk) return {"<not opened>"};
    // The limit of 100 ends the loop if Eof should never come true; the inputs have far fewer
    // lines.
    for (int guard = 0; !Eof(t) && guard < 100; ++guard) {
        PStr<5> s;
        ReadLn(t, s);
        lines.push_back(s.str());
    }
    if (int r = TakeIoResult(t)) lines.push_back("<io " + std::to_string(r) + ">");
    CloseText(t);
    return lines;
}

TEST_F(PlatformTest, ReadLnLineEnds) {
    using L = std::vector<std::string>;
    struct Case {
        std::string bytes;
        L lines;
    };
    std::string crAcrossBuffer = std::string(511, 'p') + "\r\nq";  // CR ends one block, LF starts the next
    // CR, LF and CR LF each end one line, but LF CR makes two ends with an empty line between
    // them. The last line counts even without an end, a final CR LF adds no empty line, and ^Z
    // ends the text wherever it stands.
    const Case cases[] = {
        {"a\r\nb\nc\rd", {"a", "b", "c", "d"}},
        {"a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"a\n\rb", {"a", "", "b"}},
        {"abcdefgh\r\nxy", {"abcde", "xy"}},  // beyond the capacity: skipped
        {"one\r\ntwo\x1Athree\r\n", {"one", "two"}},
        {"\x1A", {}},
        {"", {}},
        {crAcrossBuffer, {"ppppp", "q"}},
    };
    for (const auto& c : cases) EXPECT_EQ(readLines(tmp, c.bytes), c.lines) << testing::PrintToString(c.bytes);
}

TEST_F(PlatformTest, ReadInt16SkipsBlanksAndChecksTheNumber) {
    test::WriteBytes(tmp.file("NUMS.TXT"), "  12\t-7\r\n\r\n \t\r\n+30 rest of line\r\n-32768 32767\n42");
    TextRec t;
    AssignText(t, dosDir() + "NUMS.TXT");
    ASSERT_EQ(ResetText(t), ioOk);
    int16_t v = -1;
    std::vector<int> got;
    // Blanks, tabs and line ends are all skipped before a number, so +30 is found past two empty
    // lines.
    for (int i = 0; i < 3; ++i) {
        ReadInt16(t, v);
        got.push_back(v);
    }
    // The number was read up to the blank after it. This drops " rest of line", which would
    // otherwise be taken for a bad number.
    ReadLn(t);
    for (int i = 0; i < 3; ++i) {
        ReadInt16(t, v);
        got.push_back(v);
    }
    EXPECT_EQ(got, (std::vector<int>{12, -7, 30, -32768, 32767, 42}));
    EXPECT_EQ(TakeIoResult(t), 0);
    // A value other than 0, so that the 0 below shows the variable was really set.
    v = 5;
    ReadInt16(t, v);  // end of file: 0 without an error
    EXPECT_EQ(v, 0);
    EXPECT_EQ(TakeIoResult(t), 0);
    CloseText(t);

    // The whole word up to the next blank has to be a number between -32768 and 32767. "12x" is
    // not read as 12, and 32768 is refused and does not wrap round to -32768.
    for (const char* bad : {"12x 5\r\n7", "70000 5\r\n7", "32768 5\r\n7", "-32769 5\r\n7", "- 5\r\n7", "x1 5\r\n7"}) {
        test::WriteBytes(tmp.file("BAD.TXT"), bad);
        AssignText(t, dosDir() + "BAD.TXT");
        ASSERT_EQ(ResetText(t), ioOk);
        v = 1;
        ReadInt16(t, v);
        // Taking the result also clears it; while it was pending the reads below would do nothing.
        EXPECT_EQ(TakeIoResult(t), ioBadNumber) << bad;
        ReadLn(t);  // " 5" is skipped with the rest of the line
        ReadInt16(t, v);
        EXPECT_EQ(v, 7) << bad;
        EXPECT_EQ(TakeIoResult(t), 0) << bad;
        CloseText(t);
    }
}

// ---------------------------------------------------------------- clock

constexpr double kTicksPerSecond = 1193180.0 / 65536.0;

TEST_F(PlatformTest, SimulatedClockTicks) {
    DateTime start = Now();
    EXPECT_EQ(start.year, 2026);
    EXPECT_EQ(start.month, 7);
    EXPECT_EQ(start.day, 4);
    EXPECT_EQ(start.dayOfWeek, 6);  // Saturday
    EXPECT_EQ(start.hour, 15);
    EXPECT_EQ(start.minute, 45);
    EXPECT_EQ(start.second, 2);
    EXPECT_EQ(start.hundredths, 0);
    // Ticks count from midnight at about 18.2 a second, so 56702 seconds give roughly 1,032,344.
    // One tick either way allows for rounding.
    EXPECT_NEAR(BiosTicks(), (15 * 3600 + 45 * 60 + 2) * kTicksPerSecond, 1.0);

    int32_t t0 = BiosTicks();
    AdvanceSimulatedMs(60'000);
    // 60 x 18.2065 = 1092.4, so a minute is 1092 or 1093 ticks depending on where in a tick it
    // begins.
    EXPECT_NEAR(BiosTicks() - t0, 60 * kTicksPerSecond, 1.0);  // 1092 a minute

    // An idle wait ends exactly at the next tick.
    for (int i = 0; i < 50; ++i) {
        // Ending exactly one tick later each time shows that no wait stops short or runs over.
        int32_t before = BiosTicks();
        IdleUntilNextTick();
        ASSERT_EQ(BiosTicks(), before + 1) << i;
    }
    // Only idle waits are counted: the minute added before the loop is not among them.
    EXPECT_EQ(SimulatedIdleWaits(), 50);
    t0 = BiosTicks();
    AdvanceSimulatedTicks(1092);
    EXPECT_EQ(BiosTicks() - t0, 1092);

    // A delay moves the time of day; hundredths are kept.
    test::ResetRuntime();
    t0 = BiosTicks();
    // From 2.00 seconds, 1.234 more make 3.234: second 3 and hundredths 23, with the last 4 ms cut
    // off.
    SleepMs(1234);
    DateTime d = Now();
    EXPECT_EQ(d.second, 3);
    EXPECT_EQ(d.hundredths, 23);
    EXPECT_NEAR(BiosTicks() - t0, 1.234 * kTicksPerSecond, 1.0);
    test::ResetRuntime(DateTime{2026, 7, 4, 0, 10, 0, 0, 57});
    EXPECT_EQ(Now().hundredths, 57);
}

TEST_F(PlatformTest, SimulatedClockAtMidnight) {
    struct Case {
        DateTime from;
        uint16_t year;
        uint8_t month, day, dayOfWeek;
    };
    // The starting times give 0 as the day of the week. The expected days show that the clock
    // derives it from the date, across the end of a month or year and on a leap day.
    const Case cases[] = {
        {{2026, 7, 4, 0, 23, 59, 59, 0}, 2026, 7, 5, 0},    // Saturday -> Sunday
        {{2026, 12, 31, 0, 23, 59, 59, 0}, 2027, 1, 1, 5},  // new year, Friday
        {{2028, 2, 28, 0, 23, 59, 59, 0}, 2028, 2, 29, 2},  // leap day, Tuesday
        {{2027, 2, 28, 0, 23, 59, 59, 0}, 2027, 3, 1, 1},   // no leap day, Monday
    };
    for (const auto& c : cases) {
        test::ResetRuntime(c.from);
        int32_t before = BiosTicks();
        // One second before midnight is about 18 ticks before the end of the day's count.
        EXPECT_GT(before, kTicksPerDay - 20);
        AdvanceSimulatedMs(2000);
        int32_t after = BiosTicks();
        EXPECT_GE(after, 0);
        // One of the two seconds lies after midnight, so a count that begins again from 0 stands
        // at about 18.
        EXPECT_NEAR(after, 1.0 * kTicksPerSecond, 1.0) << c.year;
        DateTime d = Now();
        EXPECT_EQ(d.year, c.year);
        EXPECT_EQ(d.month, c.month);
        EXPECT_EQ(d.day, c.day);
        EXPECT_EQ(d.dayOfWeek, c.dayOfWeek) << c.year << "-" << int(c.month) << "-" << int(c.day);
        EXPECT_EQ(d.hour, 0);
        EXPECT_EQ(d.second, 1);
    }
    // Tick by tick through midnight the count never leaves the day's range.
    test::ResetRuntime(DateTime{2026, 7, 4, 0, 23, 59, 58, 0});
    bool wrapped = false;
    int32_t last = BiosTicks();
    // Sixty ticks are about 3.3 seconds and midnight is 2 seconds away, so the loop is sure to
    // pass it.
    for (int i = 0; i < 60; ++i) {
        IdleUntilNextTick();
        int32_t now = BiosTicks();
        ASSERT_GE(now, 0);
        ASSERT_LT(now, kTicksPerDay);
        if (now < last) wrapped = true;
        last = now;
    }
    EXPECT_TRUE(wrapped);
}

// ---------------------------------------------------------------- program ends

struct EndLog {
    // The counters tell a procedure that ran once from one that was skipped or entered again.
    // sawError and sawCode are copies taken while it ran, since the runtime's own values may
    // change afterwards.
    int exitProcRuns = 0;
    int secondProcRuns = 0;
    bool sawError = false;
    int sawCode = -1;
    std::source_location where;
};
EndLog g_end;
// Below 0 it does not halt: with -1 it just returns, and with -2 it installs secondExitProc before
// returning.
int g_exitProcHalt = -1;  // the exit procedure halts with this code when >= 0

void secondExitProc() { ++g_end.secondProcRuns; }
void exitProc() {
    // The state is recorded first, because Halt at the end does not come back.
    ++g_end.exitProcRuns;
    g_end.sawError = Runtime.errorPending;
    g_end.sawCode = Runtime.exitCode;
    if (g_exitProcHalt == -2) Runtime.exitProc = secondExitProc;
    if (g_exitProcHalt >= 0) Halt(g_exitProcHalt);
}
void bodyHalts() {
    test::CaptureConsole();
    Runtime.exitProc = exitProc;
    Halt(3);
}
void bodyFails() {
    test::CaptureConsole();
    Runtime.exitProc = exitProc;
    // The location is taken once and passed on, so that the test can work out the very address the
    // message must show.
    g_end.where = std::source_location::current();
    RunError(201, {}, g_end.where);
}
void bodyFailsWithDetail() {
    test::CaptureConsole();
    Runtime.exitProc = exitProc;
    RunError(100, "read error in SOME.DAT");
}
void bodyReturns() {
    test::CaptureConsole();
    Runtime.exitProc = exitProc;
}

// Starts every run with an empty record, then gives back the exit code of RunProgram, which
// returns to the caller here.
int runEnd(void (*body)(), int exitProcHalt) {
    g_end = EndLog{};
    g_exitProcHalt = exitProcHalt;
    return RunProgram(body);
}

TEST_F(PlatformTest, RunProgramEndsThroughTheExitProcedureOnce) {
    EXPECT_EQ(runEnd(bodyReturns, -1), 0);
    EXPECT_EQ(g_end.exitProcRuns, 1);

    EXPECT_EQ(runEnd(bodyHalts, -1), 3);
    EXPECT_EQ(g_end.exitProcRuns, 1);
    EXPECT_FALSE(g_end.sawError);
    EXPECT_EQ(g_end.sawCode, 3);
    EXPECT_EQ(test::Console.text.find("Runtime error"), std::string::npos);

    // The captured text builds up from run to run, so it is cleared before a message is compared.
    test::Console.text.clear();
    EXPECT_EQ(runEnd(bodyFails, -1), 201);
    EXPECT_EQ(g_end.exitProcRuns, 1);
    EXPECT_TRUE(g_end.sawError);
    EXPECT_EQ(g_end.sawCode, 201);
    EXPECT_TRUE(Runtime.errorPending);
    EXPECT_EQ(test::Console.text, "Runtime error 201 at " + FormatErrorAddr(ErrorAddrOf(g_end.where)) + ".\r\n");

    test::Console.text.clear();
    EXPECT_EQ(runEnd(bodyFailsWithDetail, -1), 100);
    EXPECT_NE(test::Console.text.find("Runtime error 100 at "), std::string::npos);
    EXPECT_NE(test::Console.text.find("read error in SOME.DAT"), std::string::npos);

    // A halt in the exit procedure sets the code and clears the pending error.
    test::Console.text.clear();
    // The exit procedure sees the error 201 and then halts with 9. The later code wins and no
    // message is written, yet the procedure is not entered a second time.
    EXPECT_EQ(runEnd(bodyFails, 9), 9);
    EXPECT_EQ(g_end.exitProcRuns, 1);
    EXPECT_TRUE(g_end.sawError);
    EXPECT_FALSE(Runtime.errorPending);
    EXPECT_EQ(test::Console.text.find("Runtime error"), std::string::npos);
    // A halt with 0 counts as well: it replaces the 3 with which the body ended.
    EXPECT_EQ(runEnd(bodyHalts, 0), 0);
    EXPECT_EQ(g_end.exitProcRuns, 1);

    // An exit procedure that installs another has that one run as well.
    EXPECT_EQ(runEnd(bodyHalts, -2), 3);
    EXPECT_EQ(g_end.exitProcRuns, 1);
    EXPECT_EQ(g_end.secondProcRuns, 1);
}

TEST(ErrorAddrTest, FormatAndLocation) {
    EXPECT_EQ(FormatErrorAddr({0x00AB, 0x0001}), "00AB:0001");
    EXPECT_EQ(FormatErrorAddr({0xBEEF, 0xCAFE}), "BEEF:CAFE");
    // The two locations differ only in their line. The line goes into the offset and the file into
    // the segment, so the addresses differ while the segments agree.
    auto a = std::source_location::current();
    auto b = std::source_location::current();
    EXPECT_NE(FormatErrorAddr(ErrorAddrOf(a)), FormatErrorAddr(ErrorAddrOf(b)));
    EXPECT_EQ(ErrorAddrOf(a).segment, ErrorAddrOf(b).segment);  // same file
    EXPECT_TRUE(std::regex_match(FormatErrorAddr(ErrorAddrOf(a)), std::regex("[0-9A-F]{4}:[0-9A-F]{4}")));
    // RunError takes the place of its call as the default location. The expected offset is counted
    // back from the check itself, so no line may be added or removed between the call and that
    // check.
    try {
        RunError(5);
    } catch (const ProgramRunError& e) {
        EXPECT_EQ(e.code, 5);
        EXPECT_EQ(e.addr.offset, static_cast<uint16_t>(__LINE__ - 3));
    }
}

// ---------------------------------------------------------------- console

std::string rowText(int row, int fromCol, int toCol) {
    // Both columns count from 0 and both are included, so 10 to 19 gives ten characters.
    return test::ScreenRow(row).substr(static_cast<std::size_t>(fromCol), static_cast<std::size_t>(toCol - fromCol + 1));
}
// Goes straight to the console and past the text device Output, with its buffer and pending
// results.
void put(std::string_view s) { CrtWrite(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

// Marks the frame around window columns 10-19, rows 5-7 (0-based).
void markFrame() {
    // The frame is the ring of cells just outside the window: columns 9 and 20, rows 4 and 8.
    // Anything that scrolls or clears one cell too far breaks it, and frameIntact finds that.
    for (int r = 4; r <= 8; ++r)
        for (int c = 9; c <= 20; ++c)
            if (r == 4 || r == 8 || c == 9 || c == 20) CellChar(c, r) = '#';
}
bool frameIntact() {
    for (int r = 4; r <= 8; ++r)
        for (int c = 9; c <= 20; ++c)
            if ((r == 4 || r == 8 || c == 9 || c == 20) && CellChar(c, r) != '#') return false;
    return true;
}

TEST_F(PlatformTest, ConsoleWrapsAndScrollsInsideTheWindow) {
    markFrame();
    // Window counts from 1 and takes the two corners, while the cell functions count from 0:
    // column 11 here is column 10 there. WhereX and WhereY count from 1 inside the window.
    Window(11, 6, 20, 8);  // 10 columns, 3 rows
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 1);
    // The tenth character fills the first row, and K and L go on in the second.
    Write(Output, "ABCDEFGHIJKL");  // through the console's text device
    EXPECT_EQ(rowText(5, 10, 19), "ABCDEFGHIJ");
    EXPECT_EQ(rowText(6, 10, 19), "KL        ");
    EXPECT_EQ(WhereX(), 3);
    EXPECT_EQ(WhereY(), 2);
    EXPECT_EQ(test::Console.text, "ABCDEFGHIJKL");

    // The first line end reaches the last row. The second is given there, so the window scrolls by
    // one: the row with KL becomes the top and the first row is gone.
    put("\r\nline3\r\nline4");
    EXPECT_EQ(rowText(5, 10, 19), "KL        ");
    EXPECT_EQ(rowText(6, 10, 19), "line3     ");
    EXPECT_EQ(rowText(7, 10, 19), "line4     ");
    EXPECT_EQ(WhereY(), 3);

    // Filling the last row scrolls once more.
    put("\r" + std::string(10, 'z'));
    EXPECT_EQ(rowText(5, 10, 19), "line3     ");
    EXPECT_EQ(rowText(6, 10, 19), "zzzzzzzzzz");
    EXPECT_EQ(rowText(7, 10, 19), "          ");
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 3);
    EXPECT_TRUE(frameIntact());
}

TEST_F(PlatformTest, ConsoleControlCharacters) {
    Window(11, 6, 20, 8);
    // The cursor stands at column 4 after the three letters, and two backspaces bring it to 2.
    put("abc\b\b");
    EXPECT_EQ(WhereX(), 2);
    EXPECT_EQ(rowText(5, 10, 12), "abc");  // backspace does not erase
    put("\b\b\b\b");
    EXPECT_EQ(WhereX(), 1);  // and stops at the window's left edge
    put("X\n");
    EXPECT_EQ(WhereX(), 2);  // line feed keeps the column
    EXPECT_EQ(WhereY(), 2);
    // The column was 2 after the line feed, so the letters land in columns 2 and 3 behind a blank.
    put("yz\r");
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 2);
    EXPECT_EQ(rowText(5, 10, 12), "Xbc");
    EXPECT_EQ(rowText(6, 10, 12), " yz");
    // The bell neither moves the cursor nor draws anything.
    put("\a");
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(CellChar(10, 6), ' ');

    GotoXY(10, 3);
    EXPECT_EQ(WhereX(), 10);
    EXPECT_EQ(WhereY(), 3);
    // Each position lies outside the window of 10 by 3 in at least one direction. Such a call is
    // ignored as a whole: the cursor is not moved to the nearest edge.
    for (auto [x, y] : {std::pair{11, 1}, {1, 4}, {0, 1}, {1, 0}, {-5, 2}}) {
        GotoXY(x, y);
        EXPECT_EQ(WhereX(), 10) << x << "," << y;
        EXPECT_EQ(WhereY(), 3) << x << "," << y;
    }
}

TEST_F(PlatformTest, ConsoleClrEolInsLineDelLineStayInTheWindow) {
    markFrame();
    Window(11, 6, 20, 8);
    // The third row gets only eight characters, since a full one would scroll the window and lose
    // the first row.
    put("1111111111222222222233333333");
    // Set after the text is written, so that cells cleared from here on can be told from those
    // that still have attribute 7.
    Crt.textAttr = 0x1F;
    GotoXY(4, 1);
    // Clears from the cursor to the window's right edge in the current colours, without moving the
    // cursor.
    ClrEol();
    EXPECT_EQ(rowText(5, 10, 19), "111       ");
    EXPECT_EQ(CellAttr(19, 5), 0x1F);
    EXPECT_EQ(CellAttr(12, 5), 7);
    EXPECT_EQ(WhereX(), 4);

    GotoXY(5, 2);
    InsLine();
    EXPECT_EQ(rowText(5, 10, 19), "111       ");
    EXPECT_EQ(rowText(6, 10, 19), "          ");
    EXPECT_EQ(CellAttr(10, 6), 0x1F);
    EXPECT_EQ(rowText(7, 10, 19), "2222222222");  // row 3 ran off the bottom
    EXPECT_EQ(WhereX(), 5);
    EXPECT_EQ(WhereY(), 2);

    GotoXY(1, 1);
    // The first row goes and the two below move up, which leaves an empty one at the bottom. The
    // frame shows that rows outside the window did not move along.
    DelLine();
    EXPECT_EQ(rowText(5, 10, 19), "          ");
    EXPECT_EQ(rowText(6, 10, 19), "2222222222");
    EXPECT_EQ(rowText(7, 10, 19), "          ");
    EXPECT_TRUE(frameIntact());

    ClrScr();
    EXPECT_EQ(WhereX(), 1);
    EXPECT_EQ(WhereY(), 1);
    EXPECT_EQ(rowText(6, 10, 19), "          ");
    EXPECT_TRUE(frameIntact());
}

// A window of the full width scrolls by moving rows rather than cells: the
// rows outside it stay, and video memory read as the PC laid it out shows
// each row in its place, then and after more output.
TEST_F(PlatformTest, FullWidthWindowScrollsAndVideoMemoryKeepsItsLayout) {
    // Marks two rows above and two below the window, which covers rows 2 to 22 counted from 0.
    for (int r : {0, 1, 23, 24}) CellChar(0, r) = static_cast<uint8_t>('A' + r);
    Window(1, 3, 80, 23);
    for (int i = 0; i < 40; ++i) put("line " + std::to_string(i) + (i < 39 ? "\r\n" : ""));
    // 21 rows: lines 19 to 39 are left, 39 on the last row.
    EXPECT_EQ(rowText(2, 0, 6), "line 19");
    EXPECT_EQ(rowText(22, 0, 6), "line 39");
    GotoXY(1, 5);
    InsLine();  // row 5 of the window opens, the last line runs off
    GotoXY(1, 2);
    DelLine();  // row 2 goes, the others move up
    const std::vector<std::string> expected = {"line 19", "line 21", "line 22", "       ", "line 23"};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rowText(2 + static_cast<int>(i), 0, 6), expected[i]);
    EXPECT_EQ(rowText(21, 0, 6), "line 38");
    EXPECT_EQ(rowText(22, 0, 6), "       ");
    for (int r : {0, 1, 23, 24}) EXPECT_EQ(CellChar(0, r), 'A' + r) << r;

    std::vector<uint8_t> cells;
    // The cells are collected through the accessors before CrtVideo is asked for the memory, so
    // both views are compared after the rows have moved.
    for (int r = 0; r < kScreenRows; ++r)
        for (int c = 0; c < kScreenCols; ++c) cells.insert(cells.end(), {CellChar(c, r), CellAttr(c, r)});
    const uint8_t* video = CrtVideo();
    EXPECT_TRUE(std::equal(cells.begin(), cells.end(), video));
    EXPECT_EQ(video[23 * kScreenCols * 2], 'A' + 23);  // row 24 at offset 23 x 160
    GotoXY(1, 21);
    put("after\r\nnext");  // writes land where they belong once the rows are back in place
    EXPECT_EQ(rowText(21, 0, 4), "after");
    EXPECT_EQ(rowText(22, 0, 3), "next");
    EXPECT_EQ(rowText(20, 0, 6), "line 38");
}

// Long runs of glyphs are checked and drawn sixteen bytes at a time: text
// written whole leaves the cells and cursor that the same text written a
// byte at a time leaves, wherever a control byte (or the ESC that ends
// CrtWriteText) falls in a run and wherever the run meets the window's edge.
TEST_F(PlatformTest, LongRunsLeaveWhatByteByByteLeaves) {
    // The window's corners, counted from 1 on the screen, and the column inside the window where
    // writing starts.
    struct Area {
        int x1, y1, x2, y2, startCol;
    };
    const Area areas[] = {{1, 1, 80, 25, 1}, {1, 1, 80, 25, 60}, {11, 6, 30, 8, 3}, {5, 2, 44, 4, 1}};
    const uint8_t stops[] = {'\r', '\n', '\b', '\a', 0x1B};
    // Puts every character, every attribute and the cursor into one string, so a single comparison
    // covers the whole state.
    auto screen = [] {
        const uint8_t* v = CrtVideo();
        return std::string(reinterpret_cast<const char*>(v), sizeof Crt.video) + char(Crt.curX) + char(Crt.curY);
    };
    // Fills the screen with small letters in attribute 0x1F, while the text is in capitals with
    // 0x4E. A cell drawn wrongly or left out therefore differs in character or colour.
    auto fresh = [](const Area& a) {
        Window(1, 1, 80, 25);
        for (int r = 0; r < kScreenRows; ++r)
            for (int c = 0; c < kScreenCols; ++c) {
                CellChar(c, r) = static_cast<uint8_t>('a' + (r + c) % 26);
                CellAttr(c, r) = 0x1F;
            }
        Window(a.x1, a.y1, a.x2, a.y2);
        GotoXY(a.startCol, 1);
        Crt.textAttr = 0x4E;
    };
    // The lengths and positions lie on and next to multiples of sixteen, where a block ends or a
    // shorter rest begins. A position equal to the length means a run with no control byte in it.
    for (const Area& a : areas)
        for (std::size_t len : {15u, 16u, 17u, 33u, 78u, 100u})
            for (uint8_t stop : stops)
                for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16},
                                       std::size_t{17}, std::size_t{31}, std::size_t{32}, std::size_t{47},
                                       std::size_t{63}, std::size_t{64}, len - 1, len}) {
                    if (at > len) continue;
                    std::string text;
                    for (std::size_t i = 0; i < len; ++i) text += static_cast<char>('A' + i % 26);
                    if (at < len) text[at] = static_cast<char>(stop);
                    // More glyphs after the run show that drawing goes on at the right cell once
                    // the control byte is done.
                    text += std::string(20, '=');
                    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
                    // ESC is not a control byte of CrtWrite: it ends
                    // CrtWriteText's piece, which byte by byte is the text before it.
                    std::size_t upTo = stop == 0x1B && at < len ? at : text.size();
                    SCOPED_TRACE(testing::Message() << "window " << a.x1 << "-" << a.x2 << " from column "
                                                    << a.startCol << ", " << len << " bytes, byte "
                                                    << int(stop) << " at " << at);
                    fresh(a);
                    // One byte at a time never makes up a block of sixteen, so this gives the
                    // reference for the two calls below.
                    for (std::size_t i = 0; i < upTo; ++i) CrtWrite(p + i, 1);
                    const std::string expected = screen();
                    fresh(a);
                    // The return value is the number of bytes taken. It leaves the ESC out, so the
                    // caller can go on from there.
                    EXPECT_EQ(CrtWriteText(p, text.size()), upTo);
                    EXPECT_EQ(screen(), expected) << "CrtWriteText";
                    // CrtWrite does not stop at ESC, so the reference, which ends before it, does
                    // not apply.
                    if (stop == 0x1B) continue;
                    fresh(a);
                    CrtWrite(p, text.size());
                    EXPECT_EQ(screen(), expected) << "CrtWrite";
                }
}

TEST_F(PlatformTest, FullWidthWindowsOfEveryHeightMoveTheirRows) {
    // A line feed at the bottom, InsLine and DelLine in windows of the full
    // width from one row to all 25, against rows moved one by one.
    for (int top = 1; top <= kScreenRows; top += 3) {
        for (int bottom = top; bottom <= kScreenRows; ++bottom) {
            SCOPED_TRACE("rows " + std::to_string(top) + "-" + std::to_string(bottom));
            Window(1, 1, 80, 25);
            // One letter stands for a whole screen row. It is put in the first and the last
            // column, so a row moved only in part is noticed.
            std::vector<char> model(kScreenRows);
            for (int r = 0; r < kScreenRows; ++r) {
                model[r] = static_cast<char>('a' + r);
                CellChar(0, r) = CellChar(79, r) = static_cast<uint8_t>(model[r]);
            }
            Window(1, top, 80, bottom);
            // Both rows lie inside the window at every height: a height of 1 gives row 1 for both,
            // and a height of 21 gives rows 8 and 11.
            const int h = bottom - top + 1, insAt = 1 + h / 3, delAt = 1 + h / 2;
            // Moving up drops the row "from" and leaves the bottom one blank; moving down opens
            // "from" and loses the bottom one. Each loop starts at the row that is lost, so no row
            // is overwritten before it has been copied.
            auto shift = [&](int from, bool up) {  // window rows from (1-based) to the bottom
                int a = top - 1 + from - 1, b = bottom - 1;
                if (up) {
                    for (int r = a; r < b; ++r) model[r] = model[r + 1];
                    model[b] = ' ';
                } else {
                    for (int r = b; r > a; --r) model[r] = model[r - 1];
                    model[a] = ' ';
                }
            };
            GotoXY(1, h);
            put("\n");
            // A line feed on the last row does the same as deleting row 1.
            shift(1, true);
            GotoXY(1, insAt);
            InsLine();
            shift(insAt, false);
            GotoXY(1, delAt);
            DelLine();
            shift(delAt, true);
            for (int r = 0; r < kScreenRows; ++r) {
                ASSERT_EQ(CellChar(0, r), static_cast<uint8_t>(model[r])) << "row " << r + 1;
                ASSERT_EQ(CellChar(79, r), static_cast<uint8_t>(model[r])) << "row " << r + 1;
            }
        }
    }
}

TEST_F(PlatformTest, TextColorAndBackgroundAttributeRules) {
    struct Case {
        uint8_t before;
        bool color;  // TextColor, else TextBackground
        uint8_t value;
        uint8_t after;
    };
    // Bits 0 to 3 are the foreground, 4 to 6 the background and 7 the blink. TextColor with 4 +
    // 128 on 0x1E keeps the 0x10 and adds 0x84, giving 0x94. TextBackground with 15 keeps 0x84 of
    // 0x94 and adds 7 x 16, giving 0xF4.
    const Case cases[] = {
        {0x1E, true, 4, 0x14},            // background kept
        {0x1E, true, 4 + 128, 0x94},      // bit 7 is blink
        {0x9E, true, 0x0C, 0x1C},         // blink cleared
        {0x1E, true, 0x7A, 0x1A},         // bits 4-6 of the value ignored
        {0x94, false, 2, 0xA4},           // foreground and blink kept
        {0x94, false, 15, 0xF4},          // only 3 bits of background
        {0x07, false, 0, 0x07},
    };
    for (const auto& c : cases) {
        Crt.textAttr = c.before;
        if (c.color)
            TextColor(c.value);
        else
            TextBackground(c.value);
        EXPECT_EQ(Crt.textAttr, c.after) << std::hex << int(c.before) << (c.color ? " color " : " back ") << int(c.value);
    }
    // A character takes the attribute that is set when it is written.
    Crt.textAttr = 0x4E;
    put("Q");
    EXPECT_EQ(CellChar(0, 0), 'Q');
    EXPECT_EQ(CellAttr(0, 0), 0x4E);
}

}  // namespace
