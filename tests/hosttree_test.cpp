// The host-tree tool writes what the door reads: every option comes back
// through the door's own readers.
#include <gtest/gtest.h>

#include "door/zintrak.h"
#include "host/records.h"
#include "host/state.h"
#include "session/session.h"
#include "support/testsupport.h"
#include "text/language.h"

using namespace zt;
using host::Session;
namespace ei = host::exitinfo;
namespace cr = host::configra;

// Writes a complete host tree from a set of options, starts the door in its node directory and
// checks that the same values arrive in Session, the language record and the door settings. The
// order matters: the tree and RA must exist before doorInit, which is followed by doorStart and
// then readSettings. Two cases run through one body, each from a reset runtime and in its own
// temporary directory.
TEST(HostTree, OptionsComeBackThroughTheDoorsReaders) {
    struct Case {
        bool multiLine;
        uint8_t node;
        uint16_t speed;
        bool ansi, avatar, rip;
    };
    // The first case is a local single-line session and the second a remote multi-line one. ansi,
    // avatar and rip are all flipped between them, so a flag stuck at either value fails one case.
    const Case cases[] = {{false, 1, 0, true, false, false}, {true, 4, 2400, false, true, true}};
    for (const auto& c : cases) {
        test::ResetRuntime();
        test::TempDir tmp;
        tools::HostTreeOptions o;
        o.dir = tmp.path();
        o.multiLine = c.multiLine;
        o.node = c.node;
        o.speed = c.speed;
        o.ansi = c.ansi;
        o.avatar = c.avatar;
        o.rip = c.rip;
        o.name = "Ann Example";
        o.location = "Utrecht";
        o.handle = "annex";
        o.timeLeft = 33;
        o.security = 20;
        o.statusPage = 4;
        o.screenLength = 50;
        o.dateFormat = 3;
        o.logName = "ZT*N.LOG";
        // The options array counts from 0 while sysopCommand counts from 1, so index 1 here is
        // read back below as command 2.
        o.sysopCommands[1] = "#NEWS";
        // The values differ from one another so that a shifted field shows up. The closing -1 also
        // proves that minimumSpeed is read as signed.
        o.settings = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -1};
        auto t = test::MakeTree(o);
        test::SetEnv("RA", t.raEnv);
        platform::FossilAttachScript(0);  // the caller's line, for remote calls
        test::InDir(t.nodeDir, [] {
            session::doorInit();
            session::doorStart();
            door::readSettings();
        });
        const auto& x = Session.exitInfo;
        EXPECT_EQ(x.get(ei::userName).str(), "Ann Example");
        EXPECT_EQ(x.get(ei::userLocation).str(), "Utrecht");
        EXPECT_EQ(x.get(ei::userHandle).str(), "annex");
        EXPECT_EQ(x.get(ei::baudRate), c.speed);
        EXPECT_EQ(Session.localMode, c.speed == 0);
        EXPECT_EQ(Session.ansi, c.ansi);
        EXPECT_EQ(Session.avatar, c.avatar);
        EXPECT_EQ(x.get(ei::ripGraphics), c.rip ? 1 : 0);
        EXPECT_EQ(Session.nodeNumber, c.node);
        // The script is attached to port index 0, which the session knows as port 1; a local
        // session has port 0, meaning none.
        EXPECT_EQ(Session.comPort, c.speed ? 1 : 0);
        EXPECT_EQ(x.get(ei::timeLeft), 33);
        EXPECT_EQ(x.get(ei::securityLevel), 20);
        EXPECT_EQ(x.get(ei::statusPage), 4);
        EXPECT_EQ(x.get(ei::screenLength), 50);
        EXPECT_EQ(x.get(ei::dateFormat), 3);
        EXPECT_EQ(x.get(ei::language), 1);
        EXPECT_EQ(Session.config.get(cr::multiLine), c.multiLine ? 1 : 0);
        EXPECT_EQ(Session.config.get(cr::logFileName).str(), "ZT*N.LOG");
        EXPECT_EQ(Session.config.get(cr::sysopCommand(2)).str(), "#NEWS");
        EXPECT_EQ(text::Language.record.name.str(), "English");
        EXPECT_EQ(door::Settings.slowGaugeRow, 12);
        EXPECT_EQ(door::Settings.minimumSpeed, -1);
        // The English prompts come from the file, colours as colour codes.
        EXPECT_EQ(text::PromptText(73).str(), "The sysop is back, thank you for waiting.");
        EXPECT_EQ(text::PromptText(65).str(), "`A12:WARNING -- Time remaining:");
        EXPECT_EQ(text::PromptText(68).str(), "YN= Continue? [Yes/no/=]");
        EXPECT_EQ(test::Console.text.find("Unable"), std::string::npos) << test::Console.text;
        // The environment outlives the loop body, and the directory RA names goes away with tmp at
        // the end of this pass.
        test::UnsetEnv("RA");
    }
}
