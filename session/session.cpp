#include "session/session.h"

#include "control/commands.h"
#include "control/console.h"
#include "control/display.h"
#include "control/hotkeys.h"
#include "control/keys.h"
#include "control/watch.h"
#include "host/dropfiles.h"
#include "host/hooks.h"
#include "host/hostconfig.h"
#include "host/nodefiles.h"
#include "host/state.h"
#include "host/strutil.h"
#include "host/syslog.h"
#include "io/hooks.h"
#include "io/multitasker.h"
#include "io/port.h"
#include "io/screen.h"
#include "platform/consoleserver.h"
#include "platform/crt.h"
#include "platform/dosfile.h"
#include "platform/runtime.h"
#include "platform/textio.h"
#include "text/hooks.h"
#include "text/language.h"
#include "text/statusbar.h"

namespace zt::session {

using namespace host;

namespace {

PString programDirOf(const std::string& programPath) {
    PString dir = platform::FromHostPath(programPath);
    while (!dir.empty() && dir.back() != '\\') dir.pop_back();
    return dir;
}

// Values that stand when CONFIG.RA is too short to hold them. A default log
// name that would not fit its 60 characters is left empty (no log) rather
// than cut into some other path.
void presetConfig() {
    auto& c = Session.config;
    PString log = Session.programDir + "DKIT.LOG";
    c.set(configra::logFileName, log.size() <= configra::logFileName.cap ? log : PString());
    c.set(configra::statusBack, 7);
    c.set(configra::chatFore, 7);
}

}  // namespace

void InstallHooks() {
    host::Hooks.promptText = text::PromptText;
    io::Hooks.waitForKeyIn = control::WaitForKeyIn;
    io::Hooks.statusLine = text::StatusLine;
    text::Hooks.displayFile = control::DisplayFile;
    text::Hooks.runCommand = [](const PString& command) { control::RunCommand(command); };
    text::Hooks.showCommandFailure = control::ShowCommandFailure;
    text::Hooks.waitForKeyIn = control::WaitForKeyIn;
    text::Hooks.delay = control::DoorDelay;
}

void doorInit() {
    InstallHooks();
    Session = SessionState{};
    io::UtilInit();
    platform::Runtime.exitProc = doorExitProc;
    Session.programDir = programDirOf(platform::Runtime.programPath);
    Session.startDir = platform::GetDir();
    Session.workDir = host::DirWithSlash(Session.startDir);
    control::InstallHotkeys();
    Session.countElapsed = true;
    Session.hotkeyReady = true;
    Session.timeFrozen = false;
    Session.comPort = 0;
    Session.nodeNumber = 1;
}

void doorStart() {
    auto& s = Session;
    platform::Crt.checkBreak = false;
    s.configLoaded = s.exitInfoLoaded = s.statusFrozen = false;
    s.exitInfoPath = platform::FExpand(s.workDir + "EXITINFO.BBS");
    s.exitInfo.clear();
    s.config.clear();
    s.modem.clear();
    presetConfig();
    s.ansi = true;
    hostDetect();

    platform::Crt.directVideo = s.config.get(configra::directVideo) != 0;
    platform::Crt.checkSnow = s.config.get(configra::snowCheck) != 0;
    if (s.started) return;
    s.started = true;

    platform::Crt.textAttr = 7;
    s.remoteAttr = 7;
    platform::ClrScr();
    if (s.hostState == kHostFound) {
        readExitInfo();
        readDropFile();
    }
    text::LoadLanguage();
    s.shellEnterText = PString("\r\n") + text::PromptText(72) + "\r\n";
    s.shellLeaveText = PString("\r\n") + text::PromptText(73) + "\r\n";
    s.localMode = s.exitInfo.get(exitinfo::baudRate) == 0;
    io::ComStart();
    // The sysop's screen and keys offered on the node's console socket.
    if (std::string why = platform::ConsoleServerOpen(s.nodeNumber, s.exitInfo.get(exitinfo::userName).str());
        !why.empty())
        writeLogLine(PString("Sysop console not offered: " + why));
    control::ConsoleInstall();
    platform::Runtime.reportOnStderr = false;  // standard error may be the caller's terminal now
    control::WatchSession();
    text::StatusLine(static_cast<uint8_t>(s.exitInfo.get(exitinfo::statusPage) + 10));
    s.onTimeWarning = control::WarnTimeLeft;
    s.onInactivity = control::WarnInactivity;
    // Every file open names its own sharing mode, so there is no global open
    // mode to put back here.
    setUserActivity("Using a door created with DKIT v3.00");
    s.ansi = (s.exitInfo.get(exitinfo::attribute) & exitinfo::kAnsiBit) != 0;
    s.avatar = (s.exitInfo.get(exitinfo::attribute2) & exitinfo::kAvatarBit) != 0;
    io::DoorClrScr();
    platform::GiveBackFreeMemory();
}

void doorExitProc() {
    auto& s = Session;
    s.exiting = true;
    if (s.started) {
        uint8_t page = s.exitInfo.get(exitinfo::statusPage);
        text::StatusLine(10);
        s.exitInfo.set(exitinfo::statusPage, page);

        if (platform::Runtime.errorPending && platform::Runtime.exitCode > 0) {
            writeLogLine(PString("Runtime error ") + host::NumStr(platform::Runtime.exitCode) + " at " +
                         platform::FormatErrorAddr(platform::Runtime.errorAddr) + " within door, back to the BBS.");
        }
        if (io::ComCarrier()) {
            platform::TextEndStatement(platform::Output);
            io::ComWaitSent();
        }
        if (!s.localMode) io::ComClose();
        text::CloseLanguage();
        // writeExitInfo ends the program itself when it cannot write back;
        // the other nodes are still told that this caller has left (when the
        // caller was read at all, the activity file is this session's).
        try {
            writeExitInfo();
        } catch (const platform::ProgramHalt&) {
            if (s.exitInfoLoaded) clearUserActivity();
            throw;
        }
        control::ConsoleRestore();
        clearUserActivity();
    }
    platform::NoSound();
    platform::ChDir(s.startDir);
}

}  // namespace zt::session
