// The Wall, the example notice board door (examples/wall), run as a BBS
// runs it: DOOR32.SYS in its directory, the caller on a socket handed over,
// the sysop's screen on a pseudo-terminal, scripted keys from both sides.
// The same wall and menu for ANSI and AVATAR callers; a notice pinned
// through the form (its checks too) and the editor, saved
// by the exit hook; notices from the file read in windows over the wall,
// shown as text, replied to with a quote, the expired ones dropped;
// paging, the sysop's chat; a plain-terminal caller; the file shared with
// another node, and a file that is not the wall's left alone.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/cp437.h"
#include "support/avtscreen.h"
#include "support/doorrun.h"
#include "support/testsupport.h"
#include "support/vtscreen.h"
#include "zintrak/version.h"

using namespace zt;
using namespace zt::test;
namespace fs = std::filesystem;

namespace {

// The door as built beside the suite, or (ZT_WALLDOOR) the example built
// against the installed kit; its art is beside it either way.
const std::string kWallDoor = [] {
    const char* installed = std::getenv("ZT_WALLDOOR");
    return std::string(installed && *installed ? installed : ZT_WALL_BINARY);
}();

constexpr const char* kMenu = "Read the wall";

std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char s[16];
    return std::string(s, std::strftime(s, sizeof s, "%m-%d-%Y", &t));
}

std::string notice(const std::string& title, const std::string& until, const std::string& phone,
                   const std::string& from, const std::vector<std::string>& text) {
    std::string s = "notice\ntitle " + title + "\nuntil " + until + "\nphone " + phone + "\nfrom " + from +
                    "\nposted 01-02-2026\n";
    for (const auto& line : text) s += "text " + line + "\n";
    return s;
}

// A call to the Wall. The program and its art are copied into a directory
// of their own, where the door keeps WALL.DAT and its log.
struct WallCall {
    TempDir prog, dir, tmp;
    PtyRun sysop;
    CallerEnd caller;
    // The caller's screen, from everything they were sent, as an ANSI and
    // as an AVATAR terminal draws it.
    VtScreen screen{25, 80};
    AvatarScreen avatar{25, 80};
    std::string sent;

    // emulation: DOOR32.SYS's, 0 plain, 1 ANSI.
    explicit WallCall(const std::string& wall = "", const char* emulation = "1") {
        const fs::path from = fs::path(kWallDoor).parent_path();
        fs::copy_file(kWallDoor, prog.file("wall"));
        for (const char* art : {"WALL.ANS", "WALL.AVT", "WALL.ASC"}) fs::copy_file(from / art, prog.file(art));
        if (!wall.empty()) WriteBytes(prog.file("WALL.DAT"), wall);
        std::string door32;
        for (const char* line : {"1", "7", "19200", "SampleBBS", "3", "Dora Door", "Dora", "80", "45", emulation, "1"})
            door32 += std::string(line) + "\r\n";
        WriteBytes(dir.file("DOOR32.SYS"), door32);
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        caller.fd = sv[0];
        const std::string tmpDir = tmp.path();
        StartInPty(sysop, dir.path(), {prog.file("wall")}, [&] {
            ::setenv("TMPDIR", tmpDir.c_str(), 1);
            ::unsetenv("FOSSIL_COM1");
            ::unsetenv("RA");
            // The door's end of the line as descriptor 7, whichever the pair got.
            if (sv[0] != 7) ::close(sv[0]);
            if (sv[1] != 7) {
                ::dup2(sv[1], 7);
                ::close(sv[1]);
            }
        });
        ::close(sv[1]);
    }

    std::string rows() const {
        std::string s;
        for (int r = 0; r < 25; ++r) s += screen.row(r) + "\n";
        return s;
    }
    // Reads what the caller is sent until done() holds, at most ten seconds.
    bool until(const std::function<bool()>& done, int timeoutMs = 10'000) {
        const int64_t end = NowMs() + timeoutMs;
        char buf[4096];
        while (!done()) {
            pollfd p{caller.fd, POLLIN, 0};
            const int left = static_cast<int>(end - NowMs());
            if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
            const ssize_t n = ::read(caller.fd, buf, sizeof buf);
            if (n <= 0) return false;
            const std::string got(buf, static_cast<std::size_t>(n));
            sent += got;
            screen.feed(platform::Cp437ToUtf8Text(got));
            avatar.feed(got);
        }
        return true;
    }
    // Reads until the door has sent nothing for a while.
    void settle() {
        while (until([] { return false; }, 300)) {
        }
    }
    bool shows(const std::string& text) {
        return until([&] { return rows().find(text) != std::string::npos; });
    }
    bool sysopShows(const std::string& text) {
        const int64_t end = NowMs() + 10'000;
        while (SysopScreen(sysop).find(text) == std::string::npos)
            if (NowMs() > end || !sysop.readSome(static_cast<int>(end - NowMs()))) return false;
        return true;
    }
    void type(const std::string& keys) { caller.send(keys); }

    // Pins a notice with the form's starting date and a phone number.
    void pin(const std::string& title, const std::string& text) {
        type("p");
        ASSERT_TRUE(shows("Up until")) << rows();
        type(title + "\t\t5550101234\r");
        ASSERT_TRUE(shows("Notice: " + title)) << rows();
        type(text + "\x1a");
        ASSERT_TRUE(shows("is on the wall until")) << rows();
        type(" ");
        ASSERT_TRUE(shows(kMenu)) << rows();
    }
    // Goodbye from the menu: the exit code.
    int leave() {
        type("g");
        EXPECT_TRUE(shows("The wall stands. Come back soon, Dora!")) << rows();
        return sysop.waitExit();
    }
    std::string wall() const { return ReadText(prog.file("WALL.DAT")); }
    std::string log() const { return ReadText(prog.file("DKIT.LOG")); }
};

}  // namespace

// The wall's art is one picture for ANSI and AVATAR callers (WALL.ANS and
// WALL.AVT), with the menu over it drawn alike: every cell of the caller's
// screen, glyph and colour, the same on both terminals.
TEST(Wall, AnsiAndAvatarCallersSeeTheSameWallAndMenu) {
    WallCall ansi, avatar("", "2");
    ASSERT_TRUE(ansi.sysopShows(kMenu));
    ASSERT_TRUE(avatar.sysopShows(kMenu));
    ansi.settle();
    avatar.settle();
    constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int differ = 0;
    for (int r = 0; r < 23; ++r) {
        for (int c = 0; c < 80; ++c) {
            const VTermScreenCell cell = ansi.screen.cell(r, c);
            const int glyph = cell.chars[0] ? platform::Cp437FromUnicode(cell.chars[0]) : ' ';
            const int fg = ShownFg(cell), bg = ShownBg(cell);
            const int attr = (kPcOfAnsi[fg & 7] | (fg & 8)) | kPcOfAnsi[bg & 7] << 4;
            if ((glyph != avatar.avatar.glyph(r, c) || attr != avatar.avatar.attr(r, c)) && ++differ <= 5)
                ADD_FAILURE() << "row " << r + 1 << " column " << c + 1 << ": ANSI " << glyph << "/" << attr
                              << ", AVATAR " << int(avatar.avatar.glyph(r, c)) << "/" << int(avatar.avatar.attr(r, c));
        }
    }
    EXPECT_EQ(differ, 0);
    EXPECT_NE(avatar.sent.find("\x16\x01"), std::string::npos) << "not sent the AVATAR art";
}

// The form's own checks (a day gone, a phone number half typed), each said
// in the form's window and the field edited again; the message editor; the
// notice saved by the exit hook, through a temporary file that is gone.
TEST(Wall, PinsANoticeThroughTheFormAndTheEditorAndSavesItAtTheEnd) {
    WallCall call;
    ASSERT_TRUE(call.shows(kMenu)) << call.rows();
    EXPECT_TRUE(call.shows("0 notices")) << call.rows();
    EXPECT_TRUE(call.shows("pin a notice  -  read the others")) << call.rows();  // the wall's art
    call.type("p");
    ASSERT_TRUE(call.shows("Up until")) << call.rows();
    call.type("  Dora's party \t\x19" "01012000\t555\r");
    ASSERT_TRUE(call.shows("That day has gone")) << call.rows();
    call.type("\x19" "12312099\r\r");  // ^Y clears the date; ENTER on the phone ends the form again
    ASSERT_TRUE(call.shows("all ten digits, or none")) << call.rows();
    call.type("\x19" "5550101234\r");
    ASSERT_TRUE(call.shows("Notice: Dora's party  (up until 12-31-2099)")) << call.rows();
    call.type("Bring a friend\rand a cake.\x1a");
    ASSERT_TRUE(call.shows("\"Dora's party\" is on the wall until 12-31-2099.")) << call.rows();
    call.type(" ");
    ASSERT_TRUE(call.shows("1 notice")) << call.rows();
    EXPECT_TRUE(call.sysopShows("The Wall " ZINTRAK_VERSION " -- notices up: 1  pinned this call: 1  chats: 0"))
        << SysopScreen(call.sysop);

    EXPECT_EQ(call.leave(), 0) << call.sysop.out;
    EXPECT_EQ(call.wall(), "WALL 1\nnotice\ntitle Dora's party\nuntil 12-31-2099\nphone (555) 010-1234\nfrom Dora\n"
                           "posted " + today() + "\ntext Bring a friend\ntext and a cake.\n");
    EXPECT_FALSE(FileExists(call.prog.file("WALL.TMP")));
    EXPECT_NE(call.log().find("Wall: Dora pinned \"Dora's party\""), std::string::npos) << call.log();
}

// Notices from the file, newest first, in a lightbar list and a window over
// the wall: their text shown as it is (a backquote code, an "&", what is
// left of an escape sequence), the expired one left out; closing both puts
// the wall and the menu back on the caller's screen. A reply quotes the
// notice; the expired notice is dropped from the file.
TEST(Wall, ReadsNoticesInWindowsOverTheWallAndRepliesWithAQuote) {
    const std::string pizza = notice("Free `S: pizza & more", "12-31-2099", "(555) 010-9999", "Eve Baker",
                                     {"Slices at \x1b[2J noon,", "`F12:bring a plate."});
    const std::string old = notice("Old news", "01-01-2001", "", "Olaf", {"Gone."});
    std::vector<std::string> rounds;
    for (int i = 1; i <= 16; ++i) rounds.push_back("Round " + std::to_string(i) + ".");
    const std::string chess = notice("Chess club", "12-31-2099", "", "Carl", rounds);
    WallCall call("WALL 1\n" + pizza + old + chess);
    ASSERT_TRUE(call.shows(kMenu)) << call.rows();
    EXPECT_TRUE(call.shows("2 notices")) << call.rows();
    const std::string menu = call.rows();

    call.type("r");
    ASSERT_TRUE(call.shows("Chess club")) << call.rows();
    ASSERT_TRUE(call.shows("Free `S: pizza & more")) << call.rows();
    EXPECT_EQ(call.rows().find("Old news"), std::string::npos) << call.rows();
    call.type("\r");  // the newest, a windowful and the rest
    ASSERT_TRUE(call.shows("-- more: press a key --")) << call.rows();
    EXPECT_TRUE(call.shows("Round 12.")) << call.rows();
    EXPECT_EQ(call.rows().find("Round 13."), std::string::npos) << call.rows();
    call.type(" ");
    ASSERT_TRUE(call.shows("Round 16.")) << call.rows();
    EXPECT_EQ(call.rows().find("Round 12."), std::string::npos) << call.rows();
    EXPECT_TRUE(call.shows("R replies")) << call.rows();
    call.type(" ");
    ASSERT_TRUE(call.until([&] { return call.rows().find("Round") == std::string::npos; })) << call.rows();
    call.type(std::string("\x1b[B") + "\r");  // Down to the second, ENTER
    ASSERT_TRUE(call.shows("Slices at [2J noon,")) << call.rows();
    EXPECT_TRUE(call.shows("From Eve Baker, pinned 01-02-2026, up until 12-31-2099")) << call.rows();
    EXPECT_TRUE(call.shows("Call (555) 010-9999")) << call.rows();
    EXPECT_TRUE(call.shows("`F12:bring a plate.")) << call.rows();
    call.type(" ");
    ASSERT_TRUE(call.until([&] { return call.rows().find("Slices") == std::string::npos; })) << call.rows();
    call.type("\x1b");
    EXPECT_TRUE(call.until([&] { return call.rows() == menu; })) << call.rows() << "\nnot\n" << menu;

    call.type(std::string("r") + "\x1b[B\r");
    ASSERT_TRUE(call.shows("R replies")) << call.rows();
    call.type("r");
    ASSERT_TRUE(call.shows("Re: Free `S: pizza & more  (to Eve Baker)")) << call.rows();
    call.type("\x11");  // ^Q: the quote window
    ASSERT_TRUE(call.shows("ENTER quotes it")) << call.rows();
    call.type("\r");  // the first line
    ASSERT_TRUE(call.shows("EB> Slices at [2J noon,")) << call.rows();
    call.type("\x1b");
    ASSERT_TRUE(call.until([&] { return call.rows().find("ENTER quotes it") == std::string::npos; })) << call.rows();
    call.type("Count me in!\x1a");
    ASSERT_TRUE(call.shows("is on the wall until")) << call.rows();
    call.type(" ");
    ASSERT_TRUE(call.shows("Re: Free `S: pizza & more")) << call.rows();
    call.type("\x1b");
    ASSERT_TRUE(call.shows("3 notices")) << call.rows();

    EXPECT_EQ(call.leave(), 0) << call.sysop.out;
    const std::string reply = "notice\ntitle Re: Free `S: pizza & more\nuntil 12-31-2099\nphone \nfrom Dora\nposted " +
                              today() + "\ntext  EB> Slices at [2J noon,\ntext Count me in!\n";
    EXPECT_EQ(call.wall(), "WALL 1\n" + notice("Free `S: pizza & more", "12-31-2099", "(555) 010-9999", "Eve Baker",
                                               {"Slices at [2J noon,", "`F12:bring a plate."}) +
                               chess + reply);
}

// The caller pages the sysop, who turns paging on (Alt-O N) and answers
// with Alt-C; later the sysop's Alt-C starts a chat at the menu, which the
// caller's ESC ends with the wall and the menu back. Each side's typing
// reaches the other; page 8 counts the chats.
TEST(Wall, PagesTheSysopAndChatsWhenTheSysopPressesAltC) {
    WallCall call;
    ASSERT_TRUE(call.shows(kMenu)) << call.rows();
    const std::string menu = call.rows();
    call.sysop.type("\x1bo");
    ASSERT_TRUE(call.sysopShows("Paging options"));
    call.sysop.type("n");
    call.type("s");
    ASSERT_TRUE(call.shows("Ringing the sysop's bell")) << call.rows();
    ASSERT_TRUE(call.sysopShows("[WANTS CHAT]")) << SysopScreen(call.sysop);
    call.sysop.type("\x1b" "c");
    ASSERT_TRUE(call.shows("are chatting")) << call.rows();
    call.sysop.type("Hello Dora");
    EXPECT_TRUE(call.shows("Hello Dora")) << call.rows();
    call.type("Hi sysop");
    EXPECT_TRUE(call.sysopShows("Hi sysop")) << SysopScreen(call.sysop);
    call.sysop.type("\x1b" "c");
    ASSERT_TRUE(call.shows("Thanks for the chat!")) << call.rows();
    call.type(" ");
    ASSERT_TRUE(call.until([&] { return call.rows() == menu; })) << call.rows();

    call.sysop.type("\x1b" "c");
    ASSERT_TRUE(call.shows("are chatting")) << call.rows();
    call.type("\x1b");
    EXPECT_TRUE(call.until([&] { return call.rows() == menu; })) << call.rows();
    EXPECT_TRUE(call.sysopShows("chats: 2")) << SysopScreen(call.sysop);
    EXPECT_EQ(call.leave(), 0) << call.sysop.out;
    const std::string log = call.log();
    EXPECT_NE(log.find("Paged the sysop."), std::string::npos) << log;
    EXPECT_NE(log.find("Chat with the sysop began."), log.rfind("Chat with the sysop began.")) << log;
}

// A caller without ANSI: the plain wall, a numbered menu, the form's fields
// one a line, the editor's numbered lines; nothing sent is a terminal
// command.
TEST(Wall, APlainTerminalCallerPinsANoticeLineByLine) {
    WallCall call("", "0");
    ASSERT_TRUE(call.shows("Choice (1-4")) << call.rows();
    EXPECT_TRUE(call.shows("pin a notice  -  read the others")) << call.rows();
    call.type("2");
    ASSERT_TRUE(call.shows("one a line. ESC leaves.")) << call.rows();
    call.type("Plain post\r\r\r");  // the starting date, no phone
    ASSERT_TRUE(call.shows(".H")) << call.rows();
    call.type("A plain line\r.S\r");
    ASSERT_TRUE(call.shows("is on the wall until")) << call.rows();
    call.type(" ");
    ASSERT_TRUE(call.until([&] { return call.sent.find("Choice (1-4") != call.sent.rfind("Choice (1-4"); }));
    EXPECT_EQ(call.leave(), 0) << call.sysop.out;
    EXPECT_NE(call.wall().find("title Plain post\nuntil "), std::string::npos) << call.wall();
    EXPECT_NE(call.wall().find("phone \nfrom Dora\nposted " + today() + "\ntext A plain line\n"), std::string::npos)
        << call.wall();
    EXPECT_EQ(call.sent.find('\x1b'), std::string::npos) << call.sent;
}

// The file as the door saves it is the file as it is then with this call's
// notices added: what another node saved meanwhile stays. A file that is
// not the wall's is left as it was, and the caller and the log say so.
TEST(Wall, SavingKeepsAnotherNodesNoticesAndLeavesAForeignFileAlone) {
    const std::string mine = notice("Mine", "12-31-2099", "", "Mo", {"first"});
    const std::string theirs = notice("Theirs", "12-31-2099", "", "Tia", {"meanwhile"});
    const struct {
        const char* what;
        std::string before, meanwhile;  // the file at the start, and as another node leaves it
        bool saved;
    } cases[] = {
        {"another node", "WALL 1\n" + mine, "WALL 1\n" + mine + theirs, true},
        {"a foreign file", "SCORES 3\nthe other door's\n", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WallCall call(c.before);
        ASSERT_TRUE(call.shows(kMenu)) << call.rows();
        call.pin("Party", "Saturday.");
        if (!c.meanwhile.empty()) WriteBytes(call.prog.file("WALL.DAT"), c.meanwhile);
        EXPECT_EQ(call.leave(), 0) << call.sysop.out;
        if (c.saved) {
            EXPECT_EQ(call.wall().rfind(c.meanwhile + "notice\ntitle Party\n", 0), 0u) << call.wall();
            EXPECT_NE(call.wall().find("text Saturday.\n"), std::string::npos) << call.wall();
        } else {
            EXPECT_EQ(call.wall(), c.before);
            EXPECT_NE(call.rows().find("Your notices could not be saved"), std::string::npos) << call.rows();
            EXPECT_NE(call.log().find("Wall: notices not saved: "), std::string::npos) << call.log();
        }
    }
}
