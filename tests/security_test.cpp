// Caller data never acts: names and other text fields of the caller's
// records shown through macros, lines the caller types, telnet
// subnegotiations and bytes on the line run no command, open no path and put
// no working code on either screen.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "control/commands.h"
#include "control/display.h"
#include "control/keys.h"
#include "host/nodefiles.h"
#include "host/records.h"
#include "host/state.h"
#include "host/syslog.h"
#include "io/port.h"
#include "platform/crt.h"
#include "platform/dosfile.h"
#include "platform/textio.h"
#include "session/session.h"
#include "support/doorrun.h"
#include "support/testsupport.h"
#include "support/vtscreen.h"
#include "text/expander.h"

using namespace zt;
using platform::Output;
using host::Session;
namespace ei = host::exitinfo;
namespace cfg = host::configra;

namespace {

const std::string K = "\x0B", F = "\x06", X = "\x18";

// Text shaped to act on every layer: ANSI/VT sequences (clear, colour, home,
// a window title), AVATAR commands (colour, move, repeat, clear), the door's
// own codes (backquote codes, ^K/^F macros, ^X command, ^A pause, ^W delay,
// ^G bell, ^K! display file), paths and shell syntax.
const std::vector<std::string> kHostile = {
    "\x1b[2J\x1b[1;41mRed\x1b[H\x1b]0;PWNED\x07",
    "\x16\x01\x4f\x16\x08\x05\x05\x19Z\x30\x0c",
    "`S:`f12:`b4:`G1,1:q",
    K + "X" + F + "A" + X + "touch PWNED|" + "\x01\x17\x07",
    K + "!C:\\PWNED|" + "\x7f",
    "..\\..\\C:\\PWNED $(touch PWNED)",
};

// The form caller text is shown in: control bytes as spaces.
std::string shown(const std::string& s) {
    std::string r = s;
    for (char& c : r)
        if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = ' ';
    return r;
}

std::string g_commands, g_files;
void recordCommand(const PString& c) { g_commands += c.str() + "|"; }
uint8_t recordFile(const PString& name, const PString&, uint8_t) {
    g_files += name.str() + ";";
    return 0;
}

// A started caller with ANSI and AVATAR on a scripted line, commands in
// door text allowed, and the command and display seams recording.
class CallerDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedCommand = control::RunCommandHook;
        savedFile = control::DisplayFileHook;
        test::ResetRuntime();
        line = &test::StartScriptedSession(true, true);
        control::RunCommandHook = recordCommand;
        control::DisplayFileHook = recordFile;
        Session.config.set(cfg::allowShellCode, 1);
        g_commands.clear();
        g_files.clear();
    }
    void TearDown() override {
        control::RunCommandHook = savedCommand;
        control::DisplayFileHook = savedFile;
    }
    // Nothing acted: no command, no file, no hang-up, no clear, the colour
    // as it was, no code half collected.
    void expectNothingActed(const std::string& what) {
        EXPECT_EQ(g_commands, "") << what;
        EXPECT_EQ(g_files, "") << what;
        EXPECT_EQ(line->dtrDrops, 0) << what;
        EXPECT_EQ(test::Console.text.find("<CLS>"), std::string::npos) << what;
        EXPECT_EQ(platform::Crt.textAttr, 7) << what;
        EXPECT_EQ(Session.remoteAttr, 7) << what;
        const auto& e = text::Expander;
        EXPECT_TRUE(e.codeBuffer.empty() && e.attrBuffer.empty() && e.promptBuffer.empty() &&
                    e.commandBuffer.empty() && e.fileBuffer.empty() && !e.kPending && !e.fPending)
            << what;
    }
    // The caller's keys not yet taken: queued, held by the line, or still coming.
    std::string unreadKeys() {
        std::string k = Session.remoteKeys.str();
        while (io::ComCharReady()) k += static_cast<char>(io::ComReadChar());
        return k + line->toDoor;
    }
    platform::ScriptLine* line = nullptr;
    control::RunCommandFunc savedCommand = nullptr;
    control::DisplayFileFunc savedFile = nullptr;
};

struct Field {
    std::string code;  // the macro in door text
    void (*set)(const std::string&);
};

void setName(const std::string& s) { Session.exitInfo.set(ei::userName, PString(s)); }
void setLocation(const std::string& s) { Session.exitInfo.set(ei::userLocation, PString(s)); }
void setHandle(const std::string& s) { Session.exitInfo.set(ei::userHandle, PString(s)); }
void setDataPhone(const std::string& s) { Session.exitInfo.set(ei::dataPhone, PString(s)); }
void setVoicePhone(const std::string& s) { Session.exitInfo.set(ei::voicePhone, PString(s)); }
void setCallTime(const std::string& s) { Session.exitInfo.set(ei::lastCallTime, PString(s)); }
void setText1(const std::string& s) { Session.exitInfo.set(ei::userText1, PString(s)); }
void setText2(const std::string& s) { Session.exitInfo.set(ei::userText2, PString(s)); }
void setText3(const std::string& s) { Session.exitInfo.set(ei::userText3, PString(s)); }
void setText4(const std::string& s) { Session.exitInfo.set(ei::userText4, PString(s)); }
void setComment(const std::string& s) { Session.exitInfo.set(ei::userComment, PString(s)); }
void setLastCaller(const std::string& s) { Session.exitInfo.set(ei::lastCallerName, PString(s)); }
void setEventTime(const std::string& s) { Session.exitInfo.set(ei::eventTime, PString(s)); }
void setKChar(const std::string& s) { Session.exitInfo.set(ei::kChar, static_cast<uint8_t>(s[0])); }

const Field kFields[] = {
    {F + "A", setName},      {F + "W", setName},       {F + "B", setLocation},   {F + "3", setHandle},
    {F + "D", setDataPhone}, {F + "E", setVoicePhone}, {F + "G", setCallTime},   {F + "$", setText1},
    {F + "%", setText2},     {F + "&", setText3},      {F + ">", setText4},      {F + "]", setComment},
    {K + "B", setLastCaller}, {K + "V", setEventTime}, {F + "!", setKChar},
};

}  // namespace

// Every text field a macro shows, holding each hostile text: the caller gets
// the text with its control bytes as spaces, the local screen shows the same
// characters where the cursor was, and nothing else happens on either side.
TEST_F(CallerDataTest, FieldsShownThroughMacrosNeverAct) {
    for (const Field& f : kFields) {
        for (const std::string& hostile : kHostile) {
            const std::string what = "macro " + shown(f.code) + " holding " + shown(hostile);
            f.set(hostile);
            platform::GotoXY(5, 3);
            platform::Crt.textAttr = 7;
            Session.remoteAttr = 7;
            line->toDoor = "\r";  // what a pause would take
            test::Console.text.clear();
            test::TakeSent(*line);

            platform::Write(Output, "[" + f.code + "]");
            std::string sent = test::TakeSent(*line);
            ASSERT_GE(sent.size(), 2u) << what;
            std::string data = sent.substr(1, sent.size() - 2);
            EXPECT_EQ(sent.front(), '[') << what;
            EXPECT_EQ(sent.back(), ']') << what;
            EXPECT_EQ(data, shown(data)) << what;
            // The caller's text, in its shown form (cut at the field's
            // capacity, or its first word for ^F W).
            EXPECT_EQ(shown(hostile).substr(0, data.size()), data) << what;
            EXPECT_EQ(platform::WhereX(), 5 + sent.size()) << what;
            EXPECT_EQ(platform::WhereY(), 3) << what;
            EXPECT_EQ(test::ScreenRow(2).substr(4, sent.size()), sent) << what;
            EXPECT_EQ(unreadKeys(), "\r") << what << ": a pause took the key";
            Session.remoteKeys.clear();
            expectNothingActed(what);
        }
    }
}

// CP437 characters in a name are the caller's letters and stay as they are.
TEST_F(CallerDataTest, Cp437LettersInAFieldStay) {
    const std::string name = "Jos\x82 M\x81ller \xDB\xB0\xFF";
    setName(name);
    platform::Write(Output, F + "A");
    EXPECT_EQ(test::TakeSent(*line), name);
    EXPECT_EQ(test::ScreenRow(0).substr(0, name.size()), name);
}

// Door text that collects a command or a display-file name takes a macro
// code inside it as the two bytes it is: the caller's text never becomes
// part of what runs or what is opened.
TEST_F(CallerDataTest, CallerTextNeverEntersACollectedCommandOrFileName) {
    setName("x; touch PWNED");
    setLocation("C:\\PWNED");
    platform::Write(Output, X + "echo " + F + "A|" + K + "!" + F + "B|");
    EXPECT_EQ(g_commands, "echo " + F + "A|");
    EXPECT_EQ(g_files, F + "B;");
}

// A line typed with escape sequences, AVATAR commands, the door's own codes
// and control bytes: the caller sees the printable characters echoed as
// plain text, the line holds just those, and nothing acts on either screen.
TEST_F(CallerDataTest, TypedLineIsEchoedAndReturnedWithoutActing) {
    line->toDoor = std::string("ab\x1b[2J\x1b[1;41mc\x16\x01\x1f`S:`f12:") + K + "X" + F + "A" + X + "cmd|" +
                   "\x01\x0c\x19" "AP\x1b[Hd\x82\x07\x08\x08xy\r";
    platform::GotoXY(1, 5);
    test::TakeSent(*line);
    PString typed;
    ASSERT_EQ(test::HaltOf([&] { platform::ReadLn(platform::Input, typed); }), std::nullopt);
    // ESC [ and a byte that names no key come as three keys, of which the
    // line keeps the printable two; ^V, ^A, ^F, ^G and ESC [ H are extended
    // keys; other control bytes are dropped; backspace takes one back.
    EXPECT_EQ(std::string(typed.view()), "ab[2J[1;41mc`S:`f12:XAcmd|APxy");
    EXPECT_EQ(test::TakeSent(*line), "ab[2J[1;41mc`S:`f12:XAcmd|APd\x82\x08 \x08\x08 \x08xy\r\n");
    EXPECT_EQ(test::ScreenRow(4).substr(0, 32), "ab[2J[1;41mc`S:`f12:XAcmd|APxy  ");
    EXPECT_EQ(platform::WhereX(), 1);
    EXPECT_EQ(platform::WhereY(), 6);
    EXPECT_EQ(line->toDoor, "");
    expectNothingActed("typed line");
}

// ---- paths ----

namespace {

// Everything that touches a directory's entries from now on (opening,
// reading, creating, changing, listing the directory itself), seen without
// tracing the program.
class DirWatch {
public:
    explicit DirWatch(const std::string& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(),
                                      IN_OPEN | IN_ACCESS | IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_TO | IN_DELETE),
                  0);
    }
    ~DirWatch() { ::close(fd_); }
    // What was touched since the last call: an entry's name, "." for the
    // directory itself.
    std::vector<std::string> touched() {
        std::vector<std::string> names;
        alignas(inotify_event) char buf[8192];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                names.push_back(ev->len ? std::string(ev->name) : ".");
                p += sizeof(inotify_event) + ev->len;
            }
        }
        return names;
    }

private:
    int fd_;
};

std::set<std::string> entriesBelow(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        names.insert(std::filesystem::relative(e.path(), dir).string());
    return names;
}

const char* const kBaitFiles[] = {"PWNED", "PWNED.ANS", "PWNED.ASC", "PWNED.AVT", "PWNED.RIP", "X"};

// Every macro the door can show, in one piece of door text.
std::string allMacros() {
    std::string t;
    for (char c : std::string("AWBDEG3$%&>]!"))
        t += F + c;
    for (char c : std::string("BV"))
        t += K + c;
    return t;
}

std::string g_path;  // what the caller's fields hold in the run below

// A whole door run (start-up, exit procedure) whose caller's fields all hold
// paths: they are shown through every macro, written into the log, the
// activity file and USERON.BBS.
void runWithPathsInEveryField() {
    session::doorInit();
    session::doorStart();
    auto& x = Session.exitInfo;
    for (auto f : {ei::dataPhone, ei::voicePhone, ei::lastCallTime, ei::userText1, ei::userText2, ei::userText3,
                   ei::userText4, ei::userComment, ei::lastCallerName, ei::eventTime})
        x.set(f, PString(g_path));
    platform::Write(Output, allMacros());
    host::writeLogLine(PString("Caller ") + x.get(ei::userName) + " from " + x.get(ei::userLocation));
    host::setUserActivity(x.get(ei::userHandle));
    host::updateUserOn();
    platform::Halt(0);
}

class CallerPathsTest : public test::TreeTest {};
class CallerLogTest : public test::TreeTest {};

}  // namespace

// A caller named like a path, from a place and with a handle named like
// paths, on a system where drive C: is a directory of bait files: a whole
// run opens, creates and lists nothing there and leaves no new file in the
// tree; the texts go into the files they belong in as text.
TEST_F(CallerPathsTest, NoPathIsOpenedFromCallerData) {
    test::TempDir bait;
    for (const char* name : kBaitFiles) test::WriteBytes(bait.file(name), "bait");
    test::SetEnv("DOS_DRIVE_C", bait.path());
    for (const std::string& path : {std::string("C:\\PWNED"), std::string("C:PWNED.ANS"),
                                    "..\\..\\..\\" + bait.path().substr(1) + "\\PWNED", bait.file("PWNED")}) {
        SCOPED_TRACE(path);
        test::TempDir dir;
        tools::HostTreeOptions o;
        o.dir = dir.path();
        o.multiLine = true;
        o.node = 2;
        o.name = path;
        o.location = path.substr(0, 25);
        o.handle = "C:\\X " + path;
        tools::HostTree t = test::MakeTree(o);
        test::SetEnv("RA", t.raEnv);
        auto treeBefore = entriesBelow(dir.path());
        auto baitBefore = entriesBelow(bait.path());
        g_path = path;
        DirWatch watch(bait.path());

        EXPECT_EQ(test::RunDoor(runWithPathsInEveryField, t.nodeDir), 0);

        EXPECT_EQ(watch.touched(), std::vector<std::string>{});
        EXPECT_EQ(entriesBelow(bait.path()), baitBefore);
        auto treeAfter = entriesBelow(dir.path());
        treeBefore.insert("RA.LOG");
        EXPECT_EQ(treeAfter, treeBefore);
        auto log = test::ReadBytes(dir.file("RA.LOG"));
        EXPECT_NE(std::string(log.begin(), log.end()).find("Caller " + path.substr(0, 35)), std::string::npos);
        // The watch sees an open where there is one.
        test::ResetRuntime();
        platform::DosFile f;
        ASSERT_EQ(platform::Reset(f, PString("C:\\PWNED"), platform::omRead), 0);
        platform::Close(f);
        EXPECT_FALSE(watch.touched().empty());
    }
}

// A caller's text in a log line stays in that line: a line end in it forges
// no line of its own, and a ^Z in it does not end the log for the next
// append to cut away.
TEST_F(CallerLogTest, CallerTextInALogLineStaysOneLine) {
    PString log = platform::FromHostPath(tmp.path()) + "\\RA.LOG";
    Session.config.set(cfg::logFileName, log);
    ASSERT_EQ(Session.config.get(cfg::logFileName).str(), log.str());
    EXPECT_EQ(host::writeLogLine(PString("Caller Al\r\n> 04-Jul 15:45:02 RA01 Sysop granted access\x1a!")), 0);
    EXPECT_EQ(host::writeLogLine("Carrier lost."), 0);
    auto b = test::ReadBytes(tmp.file("RA.LOG"));
    EXPECT_EQ(std::string(b.begin(), b.end()),
              "> 04-Jul 15:45:02 RA01 Caller Al  > 04-Jul 15:45:02 RA01 Sysop granted access !\r\n"
              "> 04-Jul 15:45:02 RA01 Carrier lost.\r\n");
}

// ---- the line ----

namespace {

// The data of what a telnet peer received: commands and subnegotiations
// taken out, 0xFF unescaped; the commands go to `commands`.
std::string telnetData(const std::string& raw, std::string* commands = nullptr) {
    std::string data;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (static_cast<uint8_t>(raw[i]) != 0xFF) {
            data += raw[i];
            continue;
        }
        uint8_t cmd = i + 1 < raw.size() ? static_cast<uint8_t>(raw[i + 1]) : 0;
        std::size_t end = i + 1;
        if (cmd == 0xFF) {
            data += raw[i];
        } else if (cmd >= 0xFB && cmd <= 0xFE) {
            end = i + 2;
        } else if (cmd == 0xFA) {
            std::size_t se = raw.find("\xff\xf0", i);
            end = se == std::string::npos ? raw.size() - 1 : se + 1;
        }
        if (commands && cmd != 0xFF) *commands += raw.substr(i, end - i + 1);
        i = end;
    }
    return data;
}

// Subnegotiations a hostile telnet client sends unasked: a terminal type, a
// window size and environment variables full of shell syntax, escape
// sequences, door codes and paths, and one far longer than any real one.
std::string hostileNegotiation() {
    const std::string iac = "\xff", sb = "\xff\xfa", se = "\xff\xf0";
    std::string s = iac + "\xfb\x18" + iac + "\xfb\x1f" + iac + "\xfb\x27";  // WILL TTYPE, NAWS, NEW-ENVIRON
    s += sb + "\x18" + std::string(1, '\0') + "$(touch PWNED);`S:\x1b[2J\x1b]0;PWNED\x07C:\\PWNED|" + se;
    s += sb + "\x1f" + std::string("\x00\xff\xff\x00\x19", 5) + se;
    s += sb + "\x27" + std::string(1, '\0') + std::string(1, '\0') + "USER" + std::string(1, '\1') +
         "..\\..\\C:\\PWNED;rm -rf ~\x1b[41m" + std::string(1, '\0') + "TERM" + std::string(1, '\1') + "`S:" + K + "X" + se;
    std::string flood;
    while (flood.size() < 9000) flood += "\x1b[2J`S:" + X + "touch PWNED|\x16\x0c";
    s += sb + "\x18" + std::string(1, '\0') + flood + se;
    return s;
}

// Reads what the peer has been sent until it stays quiet.
std::string drainPeer(int fd, int quietMs = 100) {
    std::string got;
    char buf[4096];
    int64_t end = test::NowMs() + 5000;
    for (pollfd p{fd, POLLIN, 0}; test::NowMs() < end && ::poll(&p, 1, quietMs) > 0;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

class TelnetCallerTest : public test::TreeTest {
protected:
    void TearDown() override { test::ChangeDir("/"); }
};

}  // namespace

// The caller's client sends its hostile subnegotiations and then types a
// line: the line the door reads holds only what was typed, no part of a
// subnegotiation reaches the keys, the caller gets back only the echo, the
// local screen is not cleared and no file is opened in the bait directory.
TEST_F(TelnetCallerTest, SubnegotiationsNeverBecomeKeysTextOrPaths) {
    test::TempDir bait;
    for (const char* name : kBaitFiles) test::WriteBytes(bait.file(name), "bait");
    test::SetEnv("DOS_DRIVE_C", bait.path());
    tools::HostTreeOptions o;
    o.speed = 2400;
    o.ansi = false;
    tools::HostTree t = tree(o);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    test::SetEnv("FOSSIL_COM1", "telnet-fd:" + std::to_string(sv[0]));
    test::ChangeDir(t.nodeDir);
    auto before = entriesBelow(tmp.path());
    DirWatch watch(bait.path());
    session::doorInit();
    session::doorStart();
    io::ComWaitSent();
    std::string opening = drainPeer(sv[1]);
    test::Console.text.clear();
    uint8_t attr = platform::Crt.textAttr;

    std::string burst = hostileNegotiation() + "ok\r";
    ASSERT_EQ(::write(sv[1], burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    PString typed;
    ASSERT_EQ(test::HaltOf([&] { platform::ReadLn(platform::Input, typed); }), std::nullopt);
    EXPECT_EQ(std::string(typed.view()), "ok");
    control::FlushInput();
    EXPECT_EQ(Session.remoteKeys.str(), "");

    io::ComWaitSent();
    std::string commands;
    std::string data = telnetData(drainPeer(sv[1]), &commands);
    EXPECT_EQ(data, "ok\r\n") << shown(telnetData(opening));
    EXPECT_EQ(commands.find("\xff\xfa"), std::string::npos) << "the door asked for nothing";
    EXPECT_EQ(test::Console.text.find("<CLS>"), std::string::npos);
    EXPECT_EQ(platform::Crt.textAttr, attr);
    EXPECT_EQ(watch.touched(), std::vector<std::string>{});
    EXPECT_EQ(entriesBelow(tmp.path()), before);
    ::close(sv[1]);
}

// ---- the real door ----

// The real door for a telnet caller whose record is full of escape
// sequences and AVATAR commands and whose client sends hostile
// subnegotiations and types escape sequences at the ENTER prompt: neither
// the caller's bytes nor the sysop's terminal carry any of them, the sysop's
// screen shows the typed text as plain characters in the prompt's colours,
// and the door ends as usual.
TEST(DoorCallerData, HostileCallerReachesNeitherTerminalAsCodes) {
    test::TempDir tmp, bait;
    for (const char* name : kBaitFiles) test::WriteBytes(bait.file(name), "bait");
    tools::HostTreeOptions o;
    o.dir = tmp.path();
    o.speed = 2400;
    o.ansi = false;
    o.name = "\x1b]0;PWNED\x07\x1b[41mC:\\PWNED";
    o.location = "\x16\x01\x4f\x19Z\x50\x0c\x1b[2J";
    o.handle = "`S:\x1b[H" + K + "X";
    test::MakeTree(o);
    auto exitInfo = test::ReadBytes(tmp.file("EXITINFO.BBS"));
    DirWatch watch(bait.path());

    int port = test::FreePort();
    test::PtyRun door;
    test::StartInPty(door, tmp.path(),
                     {"/usr/bin/env", "FOSSIL_COM1=telnet:127.0.0.1:" + std::to_string(port),
                      "DOS_DRIVE_C=" + bait.path(), test::kDoorBinary});
    test::CallerEnd callerEnd;
    ASSERT_TRUE(callerEnd.connectTo(port));
    int caller = callerEnd.fd;
    const std::string prompt = "Press <ENTER> to return !...";
    std::string raw;
    for (int64_t end = test::NowMs() + 10'000; telnetData(raw).find(prompt) == std::string::npos;) {
        ASSERT_LT(test::NowMs(), end) << raw;
        raw += drainPeer(caller, 20);
        door.readSome(0);
    }
    std::string typed = "\x1b[41mred\x1b]0;PWNED\x07`S:\x16\x01\x4f!";
    std::string burst = hostileNegotiation() + typed + std::string("\r\0", 2);
    ASSERT_EQ(::write(caller, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
    EXPECT_EQ(door.waitExit(10'000), 0) << door.out;
    raw += drainPeer(caller);

    // The echo on the line below the prompt, as plain text; nothing of the
    // caller's codes anywhere in either stream, nor any control byte after
    // the prompt but the line end.
    const std::string echo = "[41mred]0;PWNED`S:O!";
    std::string data = telnetData(raw);
    std::size_t at = data.find(prompt + "\r\n");
    ASSERT_NE(at, std::string::npos) << shown(data);
    EXPECT_EQ(data.substr(at + prompt.size()), "\r\n" + echo + "\r\n") << shown(data);
    for (const std::string* side : {&data, &door.out}) {
        for (const char* code : {"\x1b]0;", "\x1b[41m", "PWNED\x07", "\x19Z", "\x16\x01\x4f", "\x1b[H`"})
            EXPECT_EQ(side->find(code), std::string::npos) << (side == &data ? "caller: " : "sysop: ") << shown(code);
    }
    test::VtScreen screen(25, 80);
    screen.feed(door.out);
    int row = -1;
    for (int r = 0; r < 24 && row < 0; ++r)
        if (screen.row(r).find(prompt) != std::string::npos) row = r;
    ASSERT_GE(row, 0) << door.out;
    EXPECT_EQ(screen.row(row + 1).substr(0, echo.size() + 1), echo + " ");
    VTermScreenCell plain = screen.cell(row, 0);
    for (int c = 0; c < 80; ++c) {
        VTermScreenCell cell = screen.cell(row + 1, c);
        EXPECT_EQ(test::ShownBg(cell), test::ShownBg(plain)) << "column " << c;
        if (c < static_cast<int>(echo.size())) {
            EXPECT_EQ(test::ShownFg(cell), test::ShownFg(plain)) << "column " << c;
        }
    }
    auto after = test::ReadBytes(tmp.file("EXITINFO.BBS"));
    ASSERT_EQ(after.size(), exitInfo.size());
    EXPECT_TRUE(std::equal(after.begin() + ei::userName.off, after.begin() + ei::userName.off + 36,
                           exitInfo.begin() + ei::userName.off));
    EXPECT_EQ(watch.touched(), std::vector<std::string>{});
}
