// External commands: the "*" macros, the order of the steps around the
// program (seen from inside the run), the caller's data kept out of any
// shell, and the record the child leaves taking effect.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "control/commands.h"
#include "control/keys.h"
#include "control/watch.h"
#include "host/dropfiles.h"
#include "host/records.h"
#include "host/state.h"
#include "io/screen.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/dosfile.h"
#include "platform/fossil.h"
#include "platform/textio.h"
#include "session/session.h"
#include "support/testsupport.h"

using namespace zt;
using host::Session;
namespace ei = host::exitinfo;

namespace {

class CommandsTest : public test::TreeTest {
protected:
    void SetUp() override {
        test::TreeTest::SetUp();
        tools::HostTreeOptions o;
        o.speed = 2400;
        o.name = "John Q Public";
        t = tree(o);
        line = &platform::FossilAttachScript(0);
        test::InDir(t.nodeDir, [] {
            session::doorInit();
            session::doorStart();
        });
        test::ChangeDir(t.nodeDir);
        test::SetEnv("COMSPEC", "/bin/sh");
    }
    void TearDown() override {
        control::RunProgramHook = saved;
        test::ChangeDir("/");
    }
    // Runs a command with the program runner replaced by `fake`.
    void runWith(const PString& command, control::RunProgramFunc fake) {
        control::RunProgramHook = fake;
        control::RunCommand(command);
        control::RunProgramHook = saved;
    }
    tools::HostTree t;
    platform::ScriptLine* line = nullptr;
    control::RunProgramFunc saved = control::RunProgramHook;
};

std::vector<std::string> gotArgs;
void recordArgs(const std::vector<std::string>& args) { gotArgs = args; }

}  // namespace

TEST_F(CommandsTest, MacrosAreReplacedOnceAndCaseDoesNotMatter) {
    Session.exitInfo.set(ei::timeLeft, 42);
    Session.exitInfo.set(ei::rValue, -3);
    Session.nodeNumber = 3;
    const struct {
        const char* command;
        const char* expanded;
    } cases[] = {
        {"*B *G *N *P *T", "2400 1 3 1 42"},
        {"*c /c *t", "/bin/sh /c 42"},
        {"*F/*L", "John/Q Public"},
        {"*R", "0"},
        {"*U *Z *", "*U *Z *"},
        {"x*H*M*#*!*0*1*A*Dy", "xy"},
        {"**T", "*42"},
    };
    for (const auto& c : cases) EXPECT_EQ(control::ExpandCommandMacros(PString(c.command)).text, PString(c.expanded)) << c.command;
    Session.exitInfo.set(ei::userName, PString("Cher"));
    EXPECT_EQ(control::ExpandCommandMacros(PString("*F+*L")).text, PString("Cher+Cher"));
    test::SetEnv("COMSPEC", "/usr/bin/zsh");  // a 12-character interpreter
    runWith(PString("*C"), recordArgs);
    EXPECT_EQ(gotArgs, std::vector<std::string>{"/usr/bin/zsh"});
}

TEST_F(CommandsTest, CallerDataNeverReachesAShell) {
    test::TempDir out;
    for (const char* name : {"x; touch pwned", "$(touch pwned)", "`touch pwned`"}) {
        Session.exitInfo.set(ei::userName, PString(name));
        // Through the interpreter with a command line, and as a program's arguments.
        control::RunCommand(PString(("*C /c echo *F *L >> " + out.file("said")).c_str()));
        control::RunCommand(PString("/bin/echo *F *L"));
        EXPECT_FALSE(test::FileExists(t.nodeDir + "/pwned")) << name;
        EXPECT_FALSE(test::FileExists(tmp.file("pwned"))) << name;
    }
    auto said = test::ReadBytes(out.file("said"));
    EXPECT_EQ(std::string(said.begin(), said.end()), "x; touch pwned\n$(touch pwned)\n`touch pwned`\n");

    Session.exitInfo.set(ei::userName, PString("Ann Lee Smith"));
    runWith(PString("prog -n *L end"), recordArgs);
    EXPECT_EQ(gotArgs, (std::vector<std::string>{"prog", "-n", "Lee Smith", "end"}));
    runWith(PString("*C /c grep *F file"), recordArgs);
    EXPECT_EQ(gotArgs, (std::vector<std::string>{"/bin/sh", "-c", "grep \"${1}\" file", "/bin/sh", "Ann"}));
}

// What the run looks like from inside, recorded by the fake program.
struct Inside {
    bool timeFrozen = false;
    std::string dir;
    uint64_t deinits = 0, inits = 0;
    std::vector<uint8_t> exitInfo;
    uint8_t page = 0;
};
Inside inside;
std::string exitInfoPath;

void observe(const std::vector<std::string>&) {
    inside.timeFrozen = Session.timeFrozen;
    inside.dir = test::CurrentDir();
    inside.deinits = platform::Fossil.calls[0x05];
    inside.inits = platform::Fossil.calls[0x04];
    inside.exitInfo = test::ReadBytes(exitInfoPath);
    inside.page = Session.exitInfo.get(ei::statusPage);
    // Five minutes pass while the program runs; the child changes the record.
    platform::AdvanceSimulatedMs(5 * 60 * 1000);
    auto rec = inside.exitInfo;
    rec[ei::timeLeft.off] = 7;
    rec[ei::timeLeft.off + 1] = 0;
    test::WriteBytes(exitInfoPath, rec);
}

TEST_F(CommandsTest, StepsAroundTheProgramInOrder) {
    ASSERT_EQ(platform::MapPath(Session.exitInfoPath, exitInfoPath), 0);
    Session.exitInfo.set(ei::wantsChat, 1);
    Session.idleTicks = 500;
    test::TempDir elsewhere;
    test::ChangeDir(elsewhere.path());
    uint64_t deinits = platform::Fossil.calls[0x05], inits = platform::Fossil.calls[0x04];
    runWith(PString("prog *#"), observe);

    EXPECT_TRUE(inside.timeFrozen);
    EXPECT_EQ(inside.dir, t.nodeDir);  // run from the directory the door started in
    EXPECT_EQ(inside.deinits, deinits + 1);  // the port was released before the program
    EXPECT_EQ(inside.inits, inits);
    EXPECT_EQ(inside.page, 10);               // no status bar while it runs
    EXPECT_EQ(inside.exitInfo[ei::wantsChat.off], 1);  // the record on disk was current
    EXPECT_EQ(platform::Fossil.calls[0x04], inits + 1);  // and opened again after
    EXPECT_EQ(test::CurrentDir(), elsewhere.path());      // back where it was
    EXPECT_FALSE(Session.timeFrozen);
    EXPECT_EQ(Session.exitInfo.get(ei::timeLeft), 7);    // the child's change took effect
    EXPECT_EQ(Session.exitInfo.get(ei::wantsChat), 0);   // *#
    EXPECT_EQ(Session.idleTicks, 0);
    // The five minutes count neither as used time nor as idle time.
    control::WatchSession();
    EXPECT_EQ(Session.exitInfo.get(ei::timeLeft), 7);
    EXPECT_EQ(Session.idleTicks, 0);
}

TEST_F(CommandsTest, KeepingThePortOpen) {
    uint64_t deinits = platform::Fossil.calls[0x05], inits = platform::Fossil.calls[0x04];
    runWith(PString("prog *H"), recordArgs);
    EXPECT_EQ(platform::Fossil.calls[0x05], deinits);
    EXPECT_EQ(platform::Fossil.calls[0x04], inits + 1);
    EXPECT_EQ(gotArgs, std::vector<std::string>{"prog"});
}

// A program that cannot be started is reported to the sysop, on the local
// screen and in the log, in one line each; the caller is not dropped.
TEST_F(CommandsTest, AProgramThatCannotStartIsReportedToTheSysop) {
    const struct {
        const char* command;
        const char* said;
    } cases[] = {
        {"/no/such/program arg", "Cannot run /no/such/program: No such file or directory"},
        {"   ", "Cannot run the command: no program named"},
    };
    for (const auto& c : cases) {
        test::Console.text.clear();
        control::RunCommand(PString(c.command));
        EXPECT_NE(test::Console.text.find(std::string(c.said) + "\r\n"), std::string::npos) << test::Console.text;
        auto log = test::ReadBytes(t.systemDir + "/RA.LOG");
        EXPECT_NE(std::string(log.begin(), log.end()).find(c.said), std::string::npos) << c.command;
    }
    EXPECT_TRUE(Session.started);
    EXPECT_TRUE(line->carrier);
}

// The sysop's interpreter is started whatever its path holds: spaces, more
// than 40 characters. One that is missing is reported.
TEST_F(CommandsTest, TheInterpreterStartsFromAnyPath) {
    test::TempDir dir;
    std::string marker = dir.file("ran");
    for (std::string sub : {std::string("my shells"), std::string(50, 'd')}) {
        std::string path = dir.path() + "/" + sub;
        std::filesystem::create_directories(path);
        std::string shell = path + "/shell";
        test::WriteBytes(shell, "#!/bin/sh\necho \"$0\" >> " + marker + "\n");
        std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
        test::SetEnv("COMSPEC", shell);
        test::Console.text.clear();
        control::RunCommand(PString("*C"));
        auto ran = test::ReadBytes(marker);
        EXPECT_NE(std::string(ran.begin(), ran.end()).find(shell + "\n"), std::string::npos) << shell;
        EXPECT_EQ(test::Console.text.find("Cannot run"), std::string::npos) << test::Console.text;
    }
}

// The sysop's shell and a ^X command put the screen back after the program:
// the reason a program did not start is still there to read, for the sysop
// only.
TEST_F(CommandsTest, WhyAProgramDidNotStartStaysOnTheSysopsScreen) {
    test::TempDir dir;
    test::SetEnv("COMSPEC", dir.file("gone/sh"));
    Session.config.set(host::configra::allowShellCode, 1);
    const struct {
        const char* what;
        void (*run)();
        std::string said;
    } cases[] = {
        {"Alt-J", [] { test::Console.keys = {0, 0x24}; control::PollInput(); },
         "Cannot run " + dir.file("gone/sh") + ": No such file or directory"},
        {"^X", [] { platform::Write(platform::Output, "\x18/no/such/program|"); },
         "Cannot run /no/such/program: No such file or directory"},
    };
    for (const auto& c : cases) {
        test::TakeSent(*line);
        c.run();
        std::string screen;
        for (int r = 0; r < platform::kScreenRows; ++r) screen += test::ScreenRow(r);
        EXPECT_NE(screen.find(c.said), std::string::npos) << c.what << "\n" << screen;
        EXPECT_EQ(test::TakeSent(*line).find("Cannot run"), std::string::npos) << c.what;
    }
}

namespace {

// A script beside the door that writes down the arguments it was given.
std::string argsScript(const std::string& dir, const std::string& out) {
    std::string path = dir + "/a.sh";
    test::WriteBytes(path, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + out + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

std::string readText(const std::string& path) {
    auto b = test::ReadBytes(path);
    return std::string(b.begin(), b.end());
}

}  // namespace

// A name that pushes the command past 255 characters: the cut falls inside
// the caller's text, which still arrives as one argument, cut where the line
// is cut, and is never run as script nor scanned for macros. The same for
// the sysop's function-key command and a ^X command in door text.
TEST_F(CommandsTest, ANameCutAtTheLineEndStaysData) {
    const std::string name = ";touch${IFS}PWN;;touch${IFS}PWN2;";
    Session.exitInfo.set(ei::userName, PString(name));
    Session.config.set(host::configra::allowShellCode, 1);
    std::string out = tmp.file("args");
    argsScript(t.nodeDir, out);
    std::string command = "sh -c ./a.sh xxxxxxxxxx";
    for (int i = 0; i < 16; ++i) command += "*F";
    ASSERT_EQ(command.size(), 55u);
    std::string names;
    for (int i = 0; i < 16; ++i) names += name;
    // The last name ends at the cut after pushing a "*F" half past it: the
    // sysop's "*" is left at the very end.
    const std::string expected = "1\n" + ("xxxxxxxxxx" + names).substr(0, 255 - 13 - 1) + "*\n";

    Session.config.set(host::configra::sysopCommand(1), PString(command));
    for (int via = 0; via < 2; ++via) {
        std::remove(out.c_str());
        if (via == 0) {
            test::Console.keys = {0, 0x68};  // Alt-F1
            control::PollInput();
        } else {
            platform::Write(platform::Output, "\x18" + command + "|");
        }
        EXPECT_EQ(readText(out), expected) << via;
        for (const char* m : {"PWN", "PWN2"}) {
            EXPECT_FALSE(test::FileExists(t.nodeDir + "/" + m)) << via << " " << m;
            EXPECT_FALSE(test::FileExists(tmp.file(m))) << via << " " << m;
        }
    }
    // Macro letters inside the caller's text stay text, even past the cut.
    Session.exitInfo.set(ei::userName, PString("*T*C*B*F*H"));
    auto e = control::ExpandCommandMacros(PString(std::string(240, 'x') + "*F"));
    EXPECT_EQ(e.text.str(), std::string(240, 'x') + "*T*C*B*F*H");
    EXPECT_FALSE(e.keepPort);
    e = control::ExpandCommandMacros(PString(std::string(250, 'x') + "*F*T"));
    EXPECT_EQ(e.text.str(), std::string(250, 'x') + "*T*C*");
    ASSERT_EQ(e.macroSpans.size(), 1u);
    EXPECT_EQ(e.macroSpans[0], (std::pair<std::size_t, std::size_t>{250, 255}));
}

// Whatever quotes surround a macro in a shell command line, the caller's
// text arrives exactly as typed: hostile names against each quoted form.
TEST_F(CommandsTest, QuotedMacrosKeepTheCallersTextAsTyped) {
    const char* names[] = {"*", "$(id)", "`id`", ";", "a  b c", "\"", "'", "it's \"x\"", "\\", "$1", "${IFS}", "-n"};
    const struct {
        const char* form;    // what the sysop wrote around the macro
        const char* before;  // what the program gets around the name
        const char* after;
    } forms[] = {
        {"*L", "", ""},
        {"\"*L\"", "", ""},
        {"'*L'", "", ""},
        {"x*Ly", "x", "y"},
        {"\"<*L>\"", "<", ">"},
        {"'<*L>'", "<", ">"},
        {"\"*L\".tmp", "", ".tmp"},
        {"\"a\"*L'b'", "a", "b"},
        {"\"$(printf %s \"*L\")\"", "", ""},
        {"\"`printf %s *L`\"", "", ""},
        {"\"$(printf %s '(*L)')\"", "(", ")"},
        {"\\*L", "", ""},
        {"\"\\*L\"", "", ""},
        {"\"${NOPE:-*L}\"", "", ""},
    };
    test::WriteBytes(t.nodeDir + "/a.tmp", "");  // what a glob would find
    std::string out = tmp.file("said");
    for (const char* name : names) {
        Session.exitInfo.set(ei::userName, PString(std::string("X ") + name));
        for (const auto& f : forms) {
            std::remove(out.c_str());
            control::RunCommand(PString(std::string("*C -c printf '[%s]' ") + f.form + " > " + out));
            EXPECT_EQ(readText(out), std::string("[") + f.before + name + f.after + "]")
                << "name " << name << " form " << f.form;
        }
        EXPECT_FALSE(test::FileExists(t.nodeDir + "/PWN")) << name;
    }
}

// A shell's script in one pair of quotes, as typed at a shell prompt, is the
// quotes' inside: the shell runs it rather than look for a program named
// after the whole of it, and the caller's text in it is still data.
TEST_F(CommandsTest, AQuotedScriptIsRunAsTheScript) {
    const char* names[] = {"Ann", "O'Neil", "$(id)", "\"x\" `y`", "a  b", "\\"};
    const struct {
        const char* command;  // OUT is the file the script writes
        const char* said;     // NAME is the caller's last name
    } cases[] = {
        {"sh -c 'printf \"[%s]\" *L > OUT'", "[NAME]"},
        {"sh -c 'printf \"[%s]\" \"*L\" > OUT'", "[NAME]"},
        {"/bin/sh -c \"printf '[%s]' *L > OUT\"", "[NAME]"},
        {"sh -ec \"printf \\\"<%s>\\\" \\\"\\$0\\\" *L > OUT\"", "<sh><NAME>"},
        {"*C -c 'printf %s \"(*L)\" > OUT'", "(NAME)"},
    };
    std::string out = tmp.file("said");
    for (const char* name : names) {
        Session.exitInfo.set(ei::userName, PString(std::string("X ") + name));
        for (const auto& c : cases) {
            std::remove(out.c_str());
            std::string command = c.command;
            command.replace(command.find("OUT"), 3, out);
            control::RunCommand(PString(command));
            std::string said = c.said;
            if (auto at = said.find("NAME"); at != std::string::npos) said.replace(at, 4, name);
            EXPECT_EQ(test::FileExists(out) ? readText(out) : "", said) << "name " << name << " command " << c.command;
        }
    }
}

namespace {

// Where the local screen shows text, as "row:column", or "" when it does not.
std::string shownAt(const std::string& text) {
    for (int r = 0; r < 25; ++r)
        if (auto c = test::ScreenRow(r).find(text); c != std::string::npos)
            return std::to_string(r) + ":" + std::to_string(c);
    return "";
}

}  // namespace

// A program on the caller's line: what it writes reaches the caller (as
// UTF-8 on a UTF-8 line) and the sysop's screen, the caller's keys reach it,
// its terminal is the caller's, and the line stays with the door.
TEST_F(CommandsTest, AProgramOnTheCallersLineTalksToTheCaller) {
    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "UTF-8 line" : "CP437 line");
        line->utf8 = utf8;
        line->fromDoor.clear();
        line->toDoor = "abc\r";
        io::DoorClrScr();
        uint64_t closes = platform::Fossil.calls[0x05];
        control::RunCommand(PString("sh -c 'printf \"%s %sx%s %s\\n\" \"$TERM\" \"$COLUMNS\" \"$LINES\" "
                                    "\"$FOSSIL_COM1\"; read x; printf \"got [%s] \\311\\n\" \"$x\"'"),
                            control::ProgramPlace::CallerLine);
        const std::string& sent = line->fromDoor;
        EXPECT_NE(sent.find("ansi 80x24 stdio\r\n"), std::string::npos) << sent;
        EXPECT_NE(sent.find(utf8 ? "got [abc] \xE2\x95\x94\r\n" : "got [abc] \xC9\r\n"), std::string::npos) << sent;
        EXPECT_NE(shownAt("ansi 80x24 stdio"), "");
        std::string box = shownAt("got [abc] \xC9");
        EXPECT_NE(box, "");
        EXPECT_EQ(platform::Fossil.calls[0x05], closes);
    }
}

// The caller hangs up while a program runs on their line: the program is
// hung up at once, the loss is logged once, and the door then ends.
TEST_F(CommandsTest, ACallerWhoHangsUpEndsTheProgramOnTheirLine) {
    line->fromDoor.clear();
    line->carrierLostAfter = 7;  // "ready\r\n"
    int64_t start = test::NowMs();
    control::RunCommand(PString("sh -c 'echo ready; sleep 30; echo late'"), control::ProgramPlace::CallerLine);
    EXPECT_LT(test::NowMs() - start, 10'000);
    EXPECT_EQ(line->fromDoor, "ready\r\n");
    EXPECT_EQ(test::HaltOf([] { control::WatchSession(); }), 0);
    std::string log = readText(tmp.file("RA.LOG"));
    EXPECT_NE(log.find("Carrier lost."), std::string::npos) << log;
    EXPECT_EQ(log.find("Carrier lost."), log.rfind("Carrier lost.")) << log;
}
