// The real programs end to end: the host-tree tool writes a tree and the
// door runs in it on a pseudo-terminal, as a sysop would start it.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstring>

#include "host/records.h"
#include "platform/cp437.h"
#include "support/doorrun.h"
#include "support/testsupport.h"
#include "support/vtscreen.h"

using namespace zt;
using namespace zt::test;
namespace ei = host::exitinfo;

TEST(EndToEnd, LocalCallerWithoutAnsiIsRefusedAndEnterEndsIt) {
    test::TempDir tmp;
    ASSERT_EQ(RunHostTree({tmp.path(), "--no-ansi", "--name", "Local Tester"}), 0);
    auto before = test::ReadBytes(tmp.file("EXITINFO.BBS"));

    PtyRun run;
    StartInPty(run, tmp.path());
    ASSERT_TRUE(run.readUntil("Press <ENTER> to return !...")) << run.out;
    for (const char* line : {"You are a sad little L4M3R, who thinks he's an 3133713 boy!!",
                             "OI!! Get an ANSi compliant terminal program or u can't use this!",
                             "Now go and download some decent Terminal software..."})
        EXPECT_NE(run.out.find(line), std::string::npos) << line;
    // Waiting for the line: still running until ENTER comes.
    EXPECT_EQ(::waitpid(run.pid, nullptr, WNOHANG), 0);
    run.type("\r");
    EXPECT_EQ(run.waitExit(), 0) << run.out;

    auto after = test::ReadBytes(tmp.file("EXITINFO.BBS"));
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        if ((i < ei::doorEndTime.off || i > ei::doorEndTime.off + 5u) && i != ei::statusPage.off) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(after[ei::doorEndTime.off], 5);
    EXPECT_EQ(after[ei::statusPage.off], 10);  // the door hides the status bar
    EXPECT_EQ(after[ei::doorEndTime.off + 3], ':');
}

TEST(EndToEnd, NoHostFilesSayWhatIsMissing) {
    test::TempDir tmp;
    test::WriteBytes(tmp.file("voq-zt.cfg"), "20\n");
    PtyRun run;
    StartInPty(run, tmp.path());
    EXPECT_EQ(run.waitExit(), 0);
    EXPECT_NE(run.out.find(" \xE2\x96\xA0 No BBS system detected, halting !"), std::string::npos) << run.out;
}

// What the door leaves on the sysop's terminal stays where it was: the
// one-line start-up message is not scrolled away on any terminal height.
TEST(EndToEnd, StartUpMessageStaysOnTheSysopsTerminal) {
    for (int rows : {25, 26, 50}) {
        SCOPED_TRACE(rows);
        test::TempDir tmp;
        test::WriteBytes(tmp.file("voq-zt.cfg"), "20\n");
        PtyRun run;
        StartInPty(run, tmp.path(), {kDoorBinary}, {}, rows);
        EXPECT_EQ(run.waitExit(), 0);
        test::VtScreen screen(rows, 80);
        screen.feed(run.out);
        EXPECT_NE(screen.row(0).find("No BBS system detected, halting !"), std::string::npos) << screen.row(0);
        EXPECT_EQ(screen.cursor().row, 2);
        EXPECT_EQ(screen.cursor().col, 0);
    }
}

// A line that cannot be opened: the message, and its three bells are heard
// on the sysop's terminal.
TEST(EndToEnd, UnboundLineRingsTheSysopsBell) {
    RemoteTree tree;
    PtyRun run;
    StartInPty(run, tree.nodeDir, {"/usr/bin/env", "-u", "FOSSIL_COM1", kDoorBinary});
    EXPECT_EQ(run.waitExit(), 0);
    std::size_t said = run.out.find("Unable to initialize fossil driver!!");
    ASSERT_NE(said, std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\a\a\a", said), std::string::npos) << run.out;
}

// A door started by hand in a directory its paths cannot name (longer than
// they hold, or with a backslash, which they take for a separator) says so
// on the sysop's screen and on standard error, beside the start-up failure.
TEST(EndToEnd, DirectoryTheDoorsPathsCannotNameIsSaid) {
    test::TempDir tmp;
    std::string deep = tmp.path();
    while (deep.size() < 333) deep += "/" + std::string(60, 'd');
    deep.resize(333);
    if (deep.back() == '/') deep.pop_back();
    const struct {
        const char* what;
        std::string dir, says;
    } cases[] = {
        {"333 characters", deep,
         "has " + std::to_string(deep.size()) + " characters; the door's paths hold 242 for a directory"},
        {"a backslash", tmp.file("a b\\c"), "holds a backslash, which the door's paths take for a separator"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(c.dir);
        ASSERT_EQ(RunHostTree({c.dir}), 0);
        PtyRun run;
        StartInPty(run, c.dir, {"/bin/sh", "-c", std::string(kDoorBinary) + " 2>" + tmp.file("stderr")});
        EXPECT_EQ(run.waitExit(), 0);
        std::string screen;
        for (char ch : run.out)
            if (ch != '\r' && ch != '\n') screen += ch;
        EXPECT_NE(screen.find("The door cannot run in its directory: "), std::string::npos) << run.out;
        const std::string err = test::ReadText(tmp.file("stderr"));
        EXPECT_NE(err.find("zintrak: the door cannot run in its directory: " + c.dir + " " + c.says), std::string::npos)
            << err;
    }
}

TEST(EndToEnd, MissingSettingsFileIsOneLineAndAFailureCode) {
    test::TempDir tmp;
    ASSERT_EQ(RunHostTree({tmp.path()}), 0);
    ::unlink(tmp.file("voq-zt.cfg").c_str());
    PtyRun run;
    StartInPty(run, tmp.path());
    EXPECT_EQ(run.waitExit(), 2);
    EXPECT_NE(run.out.find("Runtime error 2 at "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("voq-zt.cfg: cannot open (file not found)"), std::string::npos) << run.out;
}

TEST(EndToEnd, MultiLineTreeRunsFromItsNodeDirectory) {
    test::TempDir tmp;
    std::string said;
    ASSERT_EQ(RunHostTree({tmp.path(), "--multi-line", "--node", "2", "--no-ansi"}, &said), 0);
    EXPECT_NE(said.find("RA=.. zintrak"), std::string::npos) << said;
    PtyRun run;
    StartInPty(run, tmp.file("NODE2"), {"/usr/bin/env", "RA=..", kDoorBinary});
    ASSERT_TRUE(run.readUntil("Press <ENTER>")) << run.out;
    run.type("\r");
    EXPECT_EQ(run.waitExit(), 0);
    EXPECT_FALSE(test::FileExists(tmp.file("UserDoes.2")));
}

TEST(EndToEnd, HostTreeToolRefusesBadOptionsInOneLine) {
    test::TempDir tmp;
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{}, "no directory given"},
        {{tmp.path(), "--speed", "fast"}, "--speed wants a whole number from 0 to 65535, not \"fast\""},
        {{tmp.path(), "--node", "0"}, "--node wants a whole number from 1 to 250"},
        {{tmp.path(), "--colour"}, "--colour wants a value"},
        {{tmp.path(), "--colour", "x"}, "unknown option --colour"},
        {{tmp.path(), "--sysop-command", "11=DIR"}, "--sysop-command wants N=TEXT"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(RunHostTree(c.args, &out), 2);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
}

// ---- callers on real lines ----


TEST(EndToEnd, TelnetCallerAndSysopSeeTheRefusalAndTheCallersEnterEndsIt) {
    SysopAndCaller s;
    EXPECT_NE(s.caller.got.find("\xff\xfb\x01"), std::string::npos);  // the door offers to echo
    std::string screen = SysopScreen(s.sysop);
    EXPECT_NE(screen.find("OI!! Get an ANSi compliant terminal program or u can't use this!"), std::string::npos)
        << screen;
    EXPECT_NE(screen.find(kPrompt), std::string::npos) << screen;
    EXPECT_EQ(::waitpid(s.sysop.pid, nullptr, WNOHANG), 0);
    s.caller.send(std::string("\r\0", 2));  // a telnet client's ENTER
    EXPECT_EQ(s.sysop.waitExit(), 0) << s.sysop.out;
    s.tree.expectWrittenBack();
}

TEST(EndToEnd, CallerOnASerialLineStandInTypesEnter) {
    RemoteTree tree;
    int master = -1, slave = -1;
    char name[64];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    CallerEnd caller;
    caller.fd = master;
    PtyRun sysop;
    StartInPty(sysop, tree.tmp.path(), {"/usr/bin/env", std::string("FOSSIL_COM1=") + name, kDoorBinary});
    ASSERT_TRUE(caller.readUntil(kPrompt)) << caller.got;
    ::close(slave);
    caller.send("\r");
    EXPECT_EQ(sysop.waitExit(), 0) << sysop.out;
    tree.expectWrittenBack();
    EXPECT_NE(SysopScreen(sysop).find(kPrompt), std::string::npos);
}

TEST(EndToEnd, CallerWhoDisconnectsEndsTheSessionWithTheRecordWrittenBack) {
    SysopAndCaller s;
    ::close(s.caller.fd);
    s.caller.fd = -1;
    EXPECT_EQ(s.sysop.waitExit(), 0) << s.sysop.out;
    s.tree.expectWrittenBack();
    EXPECT_NE(s.log().find("Carrier lost."), std::string::npos);
}

TEST(EndToEnd, StopSignalEndsThroughTheExitProcedure) {
    RemoteTree tree;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    PtyRun sysop;
    StartInPty(sysop, tree.nodeDir, {"/usr/bin/env", "FOSSIL_COM1=fd:3", kDoorBinary}, [&] {
        ::dup2(sv[0], 3);
        ::close(sv[1]);
    });
    ::close(sv[0]);
    CallerEnd caller;
    caller.fd = sv[1];
    ASSERT_TRUE(caller.readUntil(kPrompt));
    ASSERT_TRUE(sysop.readUntil(kPrompt));
    ::kill(sysop.pid, SIGTERM);
    EXPECT_EQ(sysop.waitExit(), 0) << sysop.out;
    tree.expectWrittenBack();
    EXPECT_NE(ReadText(tree.logPath()).find("Stopped by the system"), std::string::npos);
}

TEST(EndToEnd, HangupOnAStdioLineIsCarrierLossAndTheTerminalComesBack) {
    RemoteTree tree;
    PtyRun caller;  // the caller's line is the door's standard input and output
    StartInPty(caller, tree.nodeDir, {"/usr/bin/env", "FOSSIL_COM1=stdio", kDoorBinary});
    termios before{};
    ASSERT_TRUE(caller.readUntil(kPrompt)) << caller.out;
    termios during{};
    ASSERT_EQ(::tcgetattr(caller.master, &during), 0);
    EXPECT_FALSE(during.c_lflag & ICANON);  // raw while the door has the line
    ::kill(caller.pid, SIGHUP);
    EXPECT_EQ(caller.waitExit(), 0) << caller.out;
    ASSERT_EQ(::tcgetattr(caller.master, &before), 0);
    EXPECT_TRUE(before.c_lflag & ICANON);
    EXPECT_TRUE(before.c_lflag & ECHO);
    tree.expectWrittenBack();
    EXPECT_NE(ReadText(tree.logPath()).find("Carrier lost."), std::string::npos);
    // Nothing of the local console went to the caller's line.
    EXPECT_EQ(caller.out.find("\x1b[?25"), std::string::npos);
}

// ---- the sysop's keys ----

TEST(EndToEnd, AltHDropsTheCaller) {
    SysopAndCaller s;
    s.sysop.type("\x1bh");
    EXPECT_EQ(s.sysop.waitExit(), 0) << s.sysop.out;
    EXPECT_FALSE(s.caller.readUntil("never", 2000));  // the line was closed
    EXPECT_NE(s.log().find("Carrier lost."), std::string::npos) << s.log();
}

TEST(EndToEnd, AltLLocksTheCallerOut) {
    SysopAndCaller s;
    s.sysop.type("\x1bl");
    EXPECT_EQ(s.sysop.waitExit(), 0) << s.sysop.out;
    EXPECT_TRUE(s.caller.readUntil("Sorry, but your access to this system has been suspended by the sysop."))
        << s.caller.got;
    auto rec = s.exitInfo();
    EXPECT_EQ(Field(rec, ei::securityLevel.off), 0);
    EXPECT_EQ(Field(rec, ei::timeLeft.off), 0);
    EXPECT_NE(s.log().find("User disconnected after lockout message."), std::string::npos) << s.log();
}

TEST(EndToEnd, DownWithOneMinuteLeftEndsTheSession) {
    SysopAndCaller s({"--no-ansi", "--time-left", "1"});
    s.sysop.type("\x1b[B");
    EXPECT_EQ(s.sysop.waitExit(), 0) << s.sysop.out;
    EXPECT_TRUE(s.caller.readUntil("Sorry, daily time limit exceeded -- call back tomorrow.")) << s.caller.got;
    EXPECT_EQ(Field(s.exitInfo(), ei::timeLeft.off), 0);
}

TEST(EndToEnd, FunctionKeysNeverReachTheCaller) {
    SysopAndCaller s;
    std::size_t seen = s.caller.got.size();
    s.sysop.type("\x1bOP\x1bOQ\x1b[15~\x1b[21~");  // F1, F2, F5, F10
    EXPECT_FALSE(s.caller.readUntil("\x1b", 500));
    EXPECT_EQ(s.caller.got.size(), seen);
    s.caller.send("\r");
    EXPECT_EQ(s.sysop.waitExit(), 0);
}

TEST(EndToEnd, SysopShellRunsWhileTheCallerStaysOn) {
    test::TempDir rec;
    std::string script = rec.file("shell.sh");
    test::WriteBytes(script, "#!/bin/sh\n{ pwd; echo \"$FOSSIL_COM1\"; } > \"" + rec.file("seen.txt") +
                                 "\"\ncp EXITINFO.BBS \"" + rec.file("exitinfo.copy") + "\"\n");
    ::chmod(script.c_str(), 0755);
    RemoteTree tree;
    int port = FreePort();
    PtyRun sysop;
    StartInPty(sysop, tree.tmp.path(),
               {"/usr/bin/env", "COMSPEC=" + script, "FOSSIL_COM1=telnet:127.0.0.1:" + std::to_string(port),
                kDoorBinary});
    CallerEnd caller;
    ASSERT_TRUE(caller.connectTo(port));
    ASSERT_TRUE(caller.readUntil(kPrompt));
    ASSERT_TRUE(sysop.readUntil(kPrompt));
    sysop.type("\x1bj");
    ASSERT_TRUE(caller.readUntil("The sysop is back")) << caller.got;
    std::string seen = ReadText(rec.file("seen.txt"));
    EXPECT_EQ(seen.substr(0, seen.find('\n')), tree.tmp.path());
    EXPECT_EQ(seen.find("telnet-fd:"), seen.find('\n') + 1) << seen;
    EXPECT_EQ(test::ReadBytes(rec.file("exitinfo.copy")).size(), tree.exitInfo.size());
    caller.send("\r");  // still connected: the caller ends the refusal as before
    EXPECT_EQ(sysop.waitExit(), 0) << sysop.out;
    EXPECT_NE(SysopScreen(sysop).find(kPrompt), std::string::npos);  // the screen came back
    tree.expectWrittenBack();
}

// ---- the whole terminal test ----

namespace {

// What a telnet caller's terminal shows: telnet commands taken out, CP437
// turned into the glyphs (unless the line sent UTF-8), drawn by an
// independent emulator.
void feedTelnetCaller(test::VtScreen& screen, const std::string& raw, bool utf8Line = false) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        auto b = static_cast<uint8_t>(raw[i]);
        if (b != 0xFF) {
            text += raw[i];
            continue;
        }
        uint8_t cmd = i + 1 < raw.size() ? static_cast<uint8_t>(raw[i + 1]) : 0;
        if (cmd == 0xFF) {
            text += raw[i];
            ++i;
        } else if (cmd >= 0xFB && cmd <= 0xFE) {
            i += 2;
        } else if (cmd == 0xFA) {
            std::size_t se = raw.find("\xff\xf0", i);
            i = se == std::string::npos ? raw.size() : se + 1;
        } else {
            ++i;
        }
    }
    screen.feed(utf8Line ? text : platform::Cp437ToUtf8Text(text));
}

// Every cell's glyph and colours the same on two emulators (but the cell
// `skip`, row and column 0-based, when given).
void expectSameScreens(const test::VtScreen& a, const test::VtScreen& b, std::pair<int, int> skip = {-1, -1}) {
    int bad = 0;
    for (int r = 0; r < 25 && bad < 5; ++r)
        for (int c = 0; c < 80 && bad < 5; ++c) {
            if (std::make_pair(r, c) == skip) continue;
            VTermScreenCell x = a.cell(r, c), y = b.cell(r, c);
            uint32_t cx = x.chars[0] ? x.chars[0] : ' ', cy = y.chars[0] ? y.chars[0] : ' ';
            if (cx != cy || test::ShownFg(x) != test::ShownFg(y) || test::ShownBg(x) != test::ShownBg(y) ||
                x.attrs.blink != y.attrs.blink) {
                ++bad;
                ADD_FAILURE() << "row " << r << " col " << c << ": U+" << std::hex << cx << " vs U+" << cy;
            }
        }
}

}  // namespace

TEST(EndToEnd, AnsiCallerSeesTheGaugesTheMarqueeAndTheBanner) {
    SysopAndCaller s({}, "");
    ASSERT_TRUE(s.caller.readUntil("]")) << s.caller.got;  // the marquee's window is up
    for (const char* value : {" 57600", " Yup!! ", " Nope! ", " Nope!"})
        EXPECT_NE(s.caller.got.find(value), std::string::npos) << value;
    ASSERT_TRUE(s.caller.readUntil("Yep, you're"));  // it scrolls
    s.caller.send("\r");
    ASSERT_TRUE(s.caller.readUntil("Zintrak! - V1.40 - "));
    EXPECT_EQ(s.sysop.waitExit(), 0) << s.sysop.out;
    s.caller.drain();
    s.tree.expectWrittenBack();
    test::VtScreen callerScreen(25, 80), sysopScreen(25, 80);
    feedTelnetCaller(callerScreen, s.caller.got);
    // The sysop's terminal as the door left it, before it gave the terminal
    // back (which moves below the picture and may scroll it).
    sysopScreen.feed(s.sysop.out.substr(0, s.sysop.out.rfind("\x1b[0m\x1b[?25h")));
    expectSameScreens(callerScreen, sysopScreen);
    EXPECT_NE(callerScreen.row(9).find("Zintrak! - V1.40 - "), std::string::npos) << callerScreen.row(9);
    if (HasFailure()) {
        for (int r = 0; r < 25; ++r) std::printf("%2d %s | %s\n", r, callerScreen.row(r).c_str(), sysopScreen.row(r).c_str());
    }
}

TEST(EndToEnd, CallerBelowTheMinimumIsDropped) {
    SysopAndCaller s({"--speed", "300"}, "");
    EXPECT_FALSE(s.caller.readUntil("never", 30'000));  // the line closes after the verdict
    EXPECT_NE(s.caller.got.find(" Yup!!"), std::string::npos);
    EXPECT_EQ(s.sysop.waitExit(), 0) << s.sysop.out;
    EXPECT_NE(s.log().find("Carrier lost."), std::string::npos) << s.log();
}

TEST(EndToEnd, EnterTypedDuringTheGaugesEndsTheMarqueeAtOnce) {
    SysopAndCaller s({}, "");
    ASSERT_TRUE(s.caller.readUntil("\xFE\xFE\xF9\xFA"));  // the first bar is being drawn
    s.caller.send("\r");
    ASSERT_TRUE(s.caller.readUntil("Zintrak! - V1.40 - ", 30'000)) << s.caller.got;
    EXPECT_EQ(s.sysop.waitExit(), 0);
    // The marquee was drawn once and ended on its first poll.
    std::size_t first = s.caller.got.find("Yep, you're");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(s.caller.got.find("Yep, you're", first + 1), std::string::npos);
}

TEST(EndToEnd, LocalCallShowsSpeedZeroAndIsNeverJudged) {
    test::TempDir tmp;
    ASSERT_EQ(RunHostTree({tmp.path(), "--name", "Local Tester"}), 0);
    PtyRun sysop;
    StartInPty(sysop, tmp.path());
    ASSERT_TRUE(sysop.readUntil("[", 30'000));
    ASSERT_TRUE(sysop.readUntil("]"));
    test::VtScreen screen(25, 80);
    screen.feed(sysop.out);
    EXPECT_EQ(screen.row(6).substr(56, 2), " 0") << screen.row(6);
    EXPECT_EQ(screen.row(12).substr(56, 6), " Nope!") << screen.row(12);
    sysop.type("\r");
    EXPECT_EQ(sysop.waitExit(), 0);
}

// A caller below the minimum speed on a UTF-8 line, with a real art file as
// the gauge screen: the picture carries SAUCE after its end-of-file mark,
// skips columns with moves past the right edge, draws with the low CP437
// glyphs and ends its last line in 0x16 CR LF. The caller reads the verdict
// before the line drops, and the caller's screen is the sysop's, cell by cell.
TEST(EndToEnd, ArtWithSauceGaugeScreenIsTheSameOnBothSidesAndTheVerdictArrives) {
    SysopAndCaller s(
        {"--speed", "300"}, "",
        [](const RemoteTree& t) {
            auto art = test::ReadBytes(test::DataFile("SAUCE.ANS"));
            test::WriteBytes(t.tmp.file("TEXT/VOQ-ZT.ANS"), art);
        },
        ",utf8");
    EXPECT_FALSE(s.caller.readUntil("never", 30'000));  // the line closes after the verdict
    EXPECT_EQ(s.sysop.waitExit(), 0) << s.sysop.out;
    EXPECT_NE(s.log().find("Carrier lost."), std::string::npos) << s.log();
    ASSERT_NE(s.caller.got.find(" Yup!!"), std::string::npos);
    EXPECT_EQ(s.caller.got.find("SAUCE00"), std::string::npos);
    EXPECT_EQ(s.sysop.out.find("SAUCE00"), std::string::npos);

    test::VtScreen callerScreen(25, 80), sysopScreen(25, 80);
    feedTelnetCaller(callerScreen, s.caller.got, true);
    sysopScreen.feed(s.sysop.out.substr(0, s.sysop.out.rfind("\x1b[0m\x1b[?25h")));
    // The marquee's opening bracket (column 20, row 19) is drawn locally
    // after the hang-up, before the watch sees the carrier gone.
    expectSameScreens(callerScreen, sysopScreen, {18, 19});
    EXPECT_EQ(callerScreen.row(12).substr(56, 6), " Yup!!") << callerScreen.row(12);
    EXPECT_EQ(callerScreen.cell(1, 15).chars[0], U'\u25BA');  // a low glyph from the art
    EXPECT_EQ(callerScreen.cell(6, 74).chars[0], U'\u2590');  // drawn from the right edge
    if (HasFailure()) {
        for (int r = 0; r < 25; ++r)
            std::printf("%2d %s | %s\n", r, callerScreen.row(r).c_str(), sysopScreen.row(r).c_str());
    }

    // The picture leaves the 25th row empty: giving the terminal back puts
    // the cursor there and scrolls nothing.
    test::VtScreen after(25, 80);
    after.feed(s.sysop.out);
    EXPECT_EQ(after.cursor().row, 24);
    EXPECT_EQ(after.row(12).substr(56, 6), " Yup!!") << after.row(12);
}
