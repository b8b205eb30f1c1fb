// Files others may tamper with: logs that refuse a stranger's link, plain
// files read without waiting on what took their place, whole files replaced
// in one step, and log text that cannot act on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/cp437.h"
#include "platform/safefile.h"
#include "support/doorrun.h"
#include "support/testsupport.h"

using namespace zt;

namespace {

bool onlyEntries(const std::string& dir, std::size_t n) {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {})) == n;
}

}  // namespace

// What stands at the log's name decides: a plain file or nothing is
// appended to (made), a link of the user's own is followed; a stranger's
// link, a dangling link, a hard link and anything but a plain file are
// refused with the reason, and whatever they lead to is left alone.
TEST(SafeFile, LogsRefuseLinksTheUserDoesNotOwn) {
    struct Case {
        const char* what;
        std::function<bool(const test::TempDir&)> put;  // false: cannot be set up here
        bool opens;
        const char* says;  // the reason when refused
    };
    const Case cases[] = {
        {"missing", [](const test::TempDir&) { return true; }, true, ""},
        {"a plain file", [](const test::TempDir& t) { test::WriteBytes(t.file("x.log"), "old\n"); return true; },
         true, ""},
        {"a link of the user's own",
         [](const test::TempDir& t) { return ::symlink(t.file("victim").c_str(), t.file("x.log").c_str()) == 0; },
         true, ""},
        {"a stranger's link", [](const test::TempDir& t) { return test::MakeStrangersLink(t.file("victim"), t.file("x.log")); },
         false, "a symbolic link of another user (uid 65534), not followed"},
        {"a stranger's dangling link",
         [](const test::TempDir& t) { return test::MakeStrangersLink(t.file("made"), t.file("x.log")); }, false,
         "a symbolic link of another user (uid 65534), not followed"},
        {"a dangling link of the user's own",
         [](const test::TempDir& t) { return ::symlink(t.file("made").c_str(), t.file("x.log").c_str()) == 0; },
         false, "a symbolic link to a file that does not exist, not created"},
        {"a hard link",
         [](const test::TempDir& t) { return ::link(t.file("victim").c_str(), t.file("x.log").c_str()) == 0; },
         false, "a file of 2 names (a hard link), not written to"},
        {"a FIFO with a reader",
         [](const test::TempDir& t) {
             return ::mkfifo(t.file("x.log").c_str(), 0600) == 0 &&
                    ::open(t.file("x.log").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) >= 0;
         },
         false, "not a plain file"},
        {"a directory", [](const test::TempDir& t) { return ::mkdir(t.file("x.log").c_str(), 0700) == 0; }, false,
         "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir tmp;
        test::WriteBytes(tmp.file("victim"), "victim\n");
        if (!c.put(tmp)) {
            std::printf("skipped \"%s\": it cannot be set up by this user\n", c.what);
            continue;
        }
        const std::string before =
            std::filesystem::is_regular_file(tmp.file("x.log")) ? test::ReadText(tmp.file("x.log")) : "";
        std::string why;
        int fd = platform::OpenLog(tmp.file("x.log"), O_WRONLY, why);
        EXPECT_EQ(fd >= 0, c.opens) << why;
        if (fd >= 0) {
            EXPECT_EQ(::write(fd, "new\n", 4), 4);
            ::close(fd);
            EXPECT_EQ(test::ReadText(tmp.file("x.log")), before + "new\n");
        } else {
            const bool refused = std::string(c.says) != "Is a directory";  // the system's own error
            EXPECT_EQ(errno, refused ? EPERM : EISDIR);
            EXPECT_EQ(why, tmp.file("x.log") + ": " + c.says);
            EXPECT_EQ(test::ReadText(tmp.file("victim")), "victim\n");
            EXPECT_FALSE(test::FileExists(tmp.file("made")));
        }
    }
}

// A replaced file keeps its owner and mode and is never seen half written:
// the new text goes into a file beside it that then takes its name, and a
// write that fails (here: a file size limit, as a full disk) leaves the old
// file whole and nothing beside it.
TEST(SafeFile, ReplacedFilesAreWholeOldOrWholeNew) {
    test::TempDir tmp;
    const std::string path = tmp.file("DOOR.SYS");
    test::WriteBytes(path, "old text\r\n");
    ::chmod(path.c_str(), 0640);
    const bool chowned = ::chown(path.c_str(), 65534, 65534) == 0;
    struct stat before, after;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(platform::ReplaceFile(path, "new text\r\n"), "");
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(test::ReadText(path), "new text\r\n");
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    if (chowned) {
        EXPECT_EQ(after.st_uid, 65534u);
    }
    EXPECT_TRUE(onlyEntries(tmp.path(), 1));

    // A write that fails half-way.
    std::string err;
    test::WithFileSizeLimit(4096, [&] { err = platform::ReplaceFile(path, std::string(8192, 'b')); });
    EXPECT_EQ(err, "File too large");
    EXPECT_EQ(test::ReadText(path), "new text\r\n");
    EXPECT_TRUE(onlyEntries(tmp.path(), 1));

    // A link stays a link; its file takes the text.
    test::WriteBytes(tmp.file("target"), "x");
    ASSERT_EQ(::symlink(tmp.file("target").c_str(), tmp.file("link").c_str()), 0);
    EXPECT_EQ(platform::ReplaceFile(tmp.file("link"), "through the link"), "");
    EXPECT_TRUE(std::filesystem::is_symlink(tmp.file("link")));
    EXPECT_EQ(test::ReadText(tmp.file("target")), "through the link");
}

// A FIFO (or a device) put where a file was is refused at once, never
// waited on, whether it is read or replaced.
TEST(SafeFile, AFifoInAFilesPlaceIsRefusedAtOnce) {
    test::TempDir tmp;
    ASSERT_EQ(::mkfifo(tmp.file("DOOR.SYS").c_str(), 0600), 0);
    std::string text, why;
    EXPECT_FALSE(platform::ReadPlainFile(tmp.file("DOOR.SYS"), text, 1024, why));
    EXPECT_EQ(why, "not a plain file");
    EXPECT_EQ(platform::ReplaceFile(tmp.file("DOOR.SYS"), "x"), "not a plain file");
    EXPECT_FALSE(platform::ReadPlainFile("/dev/zero", text, 1024, why));
    // A plain file, and one larger than the limit.
    test::WriteBytes(tmp.file("small"), "12345");
    EXPECT_TRUE(platform::ReadPlainFile(tmp.file("small"), text, 5, why));
    EXPECT_EQ(text, "12345");
    EXPECT_FALSE(platform::ReadPlainFile(tmp.file("small"), text, 4, why));
    EXPECT_EQ(why, "larger than 4 bytes");
}

// The bridge's log text as a person's UTF-8 terminal shows it: valid UTF-8
// as it is, anything else as CP437, and no control left in it (an 8-bit
// CSI, 0x9B, is CP437's cent sign; as UTF-8's U+009B it is a blank).
TEST(SafeFile, LogTextIsUtf8WithoutControls) {
    const struct {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"ASCII", "Sam Socket", "Sam Socket"},
        {"CP437 letters", "Ren\x82 M\x81ller", "Ren\xC3\xA9 M\xC3\xBCller"},
        {"an 8-bit CSI in CP437", "x\x9b" "31m", "x\xC2\xA2" "31m"},
        {"CP437 from 0x80 to 0x9F", "\x80\x8f\x90\x9f", "\xC3\x87\xC3\x85\xC3\x89\xC6\x92"},
        {"valid UTF-8", "Zo\xC3\xAB \xE2\x95\x94", "Zo\xC3\xAB \xE2\x95\x94"},
        {"a C1 control as UTF-8", "x\xC2\x9b" "31m", "x 31m"},
        {"C0 controls and DEL", "a\x1b[2Jb\x07\x7f", "a [2Jb  "},
        {"an overlong form is no UTF-8", "\xC0\xAF", "\xE2\x94\x94\xC2\xBB"},
        {"a surrogate is no UTF-8", "\xED\xA0\x80", "\xCF\x86\xC3\xA1\xC3\x87"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::LogTextUtf8(c.in), c.out) << c.what;
}
