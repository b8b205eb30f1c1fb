// External commands: the "*" macros, the order of the steps around the
// program (seen from inside the run), the caller's data kept out of any
// shell, and the record the child leaves taking effect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/commands.h"
#include "control/watch.h"
#include "host/dropfiles.h"
#include "host/records.h"
#include "host/state.h"
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/fossil.h"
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
    EXPECT_EQ(gotArgs, (std::vector<std::string>{"/bin/sh", "-c", "grep \"$1\" file", "/bin/sh", "Ann"}));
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

TEST_F(CommandsTest, AProgramThatCannotStartIsNotReported) {
    control::RunCommand(PString("/no/such/program arg"));
    control::RunCommand(PString("   "));
    EXPECT_TRUE(Session.started);
    EXPECT_TRUE(line->carrier);
}
