// The control-code expander: backquote codes, control-character codes, the
// ^K and ^F macros and the collections, byte by byte and across writes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "control/commands.h"
#include "control/console.h"
#include "control/display.h"
#include "host/state.h"
#include "io/port.h"
#include "io/screen.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/textio.h"
#include "support/testsupport.h"
#include "text/expander.h"
#include "text/kitoptions.h"
#include "text/language.h"

using namespace zt;
using platform::Output;
using host::Session;
namespace cfg = host::configra;

namespace {

// Each constant is one raw byte kept as a std::string, so + can build the input. Joining at run
// time also matters for the parser: a hex escape takes in every hex digit after it, so "\x06A"
// written as one literal would be a single character and not ^F followed by A.
const std::string K = "\x0B", F = "\x06", X = "\x18";

// What the seams were asked for: "command|" per command, "name/keys/paging;"
// per display.
std::string g_commands, g_files;
// Sampled inside the command hook, because the local screen is put back before the write returns
// and a test could no longer see it blank.
bool g_screenBlankDuringCommand = false;

// Appends, so the order and number of commands show in one string. The blank-screen flag is
// overwritten on each call and so tells about the latest command.
void recordCommand(const PString& c) {
    g_commands += c.str() + "|";
    g_screenBlankDuringCommand = test::ScreenRow(0) == std::string(80, ' ');
}
uint8_t recordFile(const PString& name, const PString& keys, uint8_t paging) {
    g_files += name.str() + "/" + keys.str() + "/" + std::to_string(paging) + ";";
    return 0;
}

// Flattens the five buffers and two pending flags into one string, so a whole state can be
// compared or printed at once. The bars keep the buffers apart: "x" in the attribute buffer gives
// a different string from "x" in the prompt buffer.
std::string stateOf(const text::ExpanderState& e) {
    return e.codeBuffer.str() + "|" + e.attrBuffer.str() + "|" + e.promptBuffer.str() + "|" + e.commandBuffer.str() +
           "|" + e.fileBuffer.str() + "|" + (e.kPending ? "K" : "") + (e.fPending ? "F" : "");
}
// The state of a freshly constructed expander. Tests compare against it to show that no half-read
// code is left to swallow the next bytes.
const std::string kIdle = stateOf(text::ExpanderState{});

class ExpanderTest : public ::testing::Test {
protected:
    // The hooks must be saved before start() replaces them; the other way round, TearDown would
    // put the recorders back and leave them installed for later tests.
    void SetUp() override {
        savedCommand = control::RunCommandHook;
        savedFile = control::DisplayFileHook;
        start();
    }
    void TearDown() override {
        control::RunCommandHook = savedCommand;
        control::DisplayFileHook = savedFile;
    }
    // A started ANSI (or plain) caller, the cursor at column 10 of row 5, the
    // colour 7, command codes allowed, nothing sent or drawn yet.
    void start(bool ansi = true) {
        // May be called many times in one test, since table-driven tests need a fresh session per
        // case. It therefore does not save the hooks, which by then are the recorders. The line
        // pointer is renewed each time, so a copy taken before the call should not be kept.
        test::ResetRuntime();
        line = &test::StartScriptedSession(ansi);
        control::ConsoleExpand = text::ExpandChar;
        text::Expander = text::ExpanderState{};
        control::RunCommandHook = recordCommand;
        control::DisplayFileHook = recordFile;
        g_commands.clear();
        g_files.clear();
        Session.config.set(cfg::allowShellCode, 1);
        // The cursor is placed before the sent bytes and the console text are discarded, so
        // whatever the move itself produced does not count as output of the code under test.
        io::DoorGotoXY(10, 5);
        test::TakeSent(*line);
        test::Console.text.clear();
    }
    // The caller's keys not yet taken: queued, held by the line, or still coming.
    std::string unreadKeys() {
        // Joins the keys in the order they would be read: the session's queue, then what the line
        // holds, then the script's remainder. Reading the line consumes its characters, so a
        // second call can give a shorter answer.
        std::string k = Session.remoteKeys.str();
        while (io::ComCharReady()) k += static_cast<char>(io::ComReadChar());
        return k + line->toDoor;
    }
    // Each byte gets its own empty output string, and the results are joined. Anything that spans
    // bytes lives in text::Expander, so a code begun in one call is finished by the next. The cast
    // keeps bytes above 127 from turning negative where char is signed.
    static std::string expand(const std::string& bytes) {
        std::string r;
        for (char b : bytes) {
            PString out;
            text::ExpandChar(static_cast<uint8_t>(b), out);
            r += out.str();
        }
        return r;
    }
    platform::ScriptLine* line = nullptr;
    control::RunCommandFunc savedCommand = nullptr;
    control::DisplayFileFunc savedFile = nullptr;
};

TEST_F(ExpanderTest, CodesAndWhatTheyDo) {
    // The defaults equal what start() sets up, so a case that leaves out a field asserts that
    // nothing changed there: colour 7, column 10, row 5, no command, no file, no clock ticks.
    struct Case {
        const char* what;
        std::vector<std::string> writes;  // fed to ExpandChar byte by byte, write after write
        std::string returned;
        int attr = 7;  // colour afterwards (for an ANSI caller it has reached the caller too)
        int x = 10, y = 5;
        // Unset means the sent bytes are not checked; an empty string is a real expectation that
        // nothing was sent.
        std::optional<std::string> sent{};  // what the actions sent the caller, where it matters
        bool cleared = false;
        std::string commands = "", files = "";
        // With "ab\rz" queued, ^A takes everything through the ENTER and leaves "z" in keysLeft.
        std::string keys = "", keysLeft = "";  // caller's keys queued, and those left unread
        int ticks = 0;
        bool tty = false;  // a caller with neither ANSI nor AVATAR
        bool displayActive = false;
    };
    const std::string prompt1 = text::BuiltInPrompt(1).str();
    // Five characters over the 80 that a file name or command may hold, so the cut shows.
    const std::string name85(85, 'n'), cmd85(85, 'c');
    // Colours hold the foreground in the low four bits, the background above it and blink in 0x80.
    // From 7, B1 gives 0x17; F20 is 16 + 4, so blink plus colour 4, 0x84. L clears the bright bit,
    // 0x0E to 0x06, and H sets it, 0x47 to 0x4F. A signed coordinate is relative: from column 10,
    // X+5 gives 15, while X-20 would give -10 and is raised to 1.
    const Case cases[] = {
        // Backquote codes.
        {.what = "two backquotes", .writes = {"``"}, .returned = "`"},
        {.what = "f lower case", .writes = {"`f15:"}, .returned = "", .attr = 0x0F},
        {.what = "F upper case", .writes = {"`F15:"}, .returned = "", .attr = 0x0F},
        {.what = "F above 15 blinks", .writes = {"`F20:"}, .returned = "", .attr = 0x84},
        {.what = "B", .writes = {"`B1:"}, .returned = "", .attr = 0x17},
        {.what = "F then L", .writes = {"`F14:`L:"}, .returned = "", .attr = 0x06},
        {.what = "B then H", .writes = {"`B4:`H:"}, .returned = "", .attr = 0x4F},
        {.what = "A", .writes = {"`A31:"}, .returned = "", .attr = 0x1F},
        {.what = "A empty", .writes = {"`A:"}, .returned = "", .attr = 0},
        {.what = "A empty, plain caller", .writes = {"`A:"}, .returned = "", .tty = true},
        {.what = "F, plain caller", .writes = {"`F2:"}, .returned = "", .attr = 2, .sent = "", .tty = true},
        {.what = "over-long: tenth character dropped", .writes = {"`F1234567890:"}, .returned = "", .attr = 0x87},
        {.what = "space", .writes = {"` x"}, .returned = "` x"},
        {.what = "no such letter", .writes = {"`Z"}, .returned = "`Z"},
        {.what = "lower-case z", .writes = {"`z"}, .returned = "`z"},
        {.what = "control byte ends it", .writes = {"`F1" + K + "W"}, .returned = "`F1" + K + "W"},
        {.what = "letter in the argument", .writes = {"`F1Ab"}, .returned = "`F1Ab"},
        {.what = "colon first", .writes = {"`:"}, .returned = "`:"},
        {.what = "backquote in the argument", .writes = {"`F1`"}, .returned = "`F1`"},
        {.what = "C", .writes = {"`C:"}, .returned = ""},
        {.what = "X relative left stops at 1", .writes = {"`X-20:"}, .returned = "", .x = 1},
        {.what = "X relative", .writes = {"`X+5:"}, .returned = "", .x = 15},
        {.what = "x absolute", .writes = {"`x30:"}, .returned = "", .x = 30},
        {.what = "Y relative", .writes = {"`Y+2:"}, .returned = "", .y = 7},
        {.what = "Y absolute", .writes = {"`Y3:"}, .returned = "", .y = 3},
        {.what = "G +0,-1", .writes = {"`G+0,-1:"}, .returned = "", .x = 10, .y = 4},
        {.what = "G absolute", .writes = {"`G20,3:"}, .returned = "", .x = 20, .y = 3},
        {.what = "G raised to 1", .writes = {"`G-20,0:"}, .returned = "", .x = 1, .y = 1},
        {.what = "D", .writes = {"`D65,3:"}, .returned = "", .x = 13, .sent = "AAA"},
        {.what = "D backquotes pass the expander", .writes = {"`D96,2:"}, .returned = "", .x = 11, .sent = "`"},
        {.what = "E", .writes = {"`E:"}, .returned = "", .sent = "\x1b[K"},
        {.what = "S", .writes = {"`S:"}, .returned = "", .attr = 3, .x = 1, .y = 1, .cleared = true},
        {.what = "split code", .writes = {"`F1", "2:"}, .returned = "", .attr = 0x0C},
        {.what = "split backquotes", .writes = {"`", "`"}, .returned = "`"},
        // Control characters.
        {.what = "^G to the caller only", .writes = {"\x07"}, .returned = "", .sent = "\x07"},
        {.what = "^L", .writes = {"\x0C"}, .returned = "", .attr = 3, .x = 1, .y = 1, .cleared = true},
        {.what = "^Z", .writes = {"a\x1A" "b"}, .returned = "ab"},
        {.what = "others pass", .writes = {"\x02\x1b[0m\r\n\x19"}, .returned = "\x02\x1b[0m\r\n\x19", .sent = ""},
        {.what = "^A waits for ENTER",
         .writes = {"\x01go"},
         .returned = "go",
         .keys = "ab\rz",
         .keysLeft = "z"},
        {.what = "^W", .writes = {"\x17"}, .returned = "", .ticks = 18},
        // Macros and collections.
        {.what = "^K W", .writes = {K + "W"}, .returned = "01"},
        {.what = "^K split", .writes = {K, "w"}, .returned = "01"},
        {.what = "^F A", .writes = {F + "a"}, .returned = "Test Caller"},
        {.what = "^K without macro", .writes = {K + "qrest"}, .returned = "rest"},
        {.what = "^F after ^K", .writes = {K + F + "A"}, .returned = "A"},
        {.what = "^K[ hex", .writes = {K + "[1F"}, .returned = "", .attr = 0x1F},
        {.what = "^K[ skips non-hex", .writes = {K + "[G1"}, .returned = "", .attr = 0x01},
        {.what = "^K[ lower case, split", .writes = {K, "[1", "f"}, .returned = "", .attr = 0x1F},
        {.what = "^K]", .writes = {K + "]001"}, .returned = prompt1},
        {.what = "^K! display", .writes = {K + "!PIC|after"}, .returned = "after", .files = "PIC/sS/1;"},
        {.what = "^K! name cut at 80", .writes = {K + "!" + name85 + "|"}, .returned = "",
         .files = std::string(80, 'n') + "//2;", .displayActive = true},
        {.what = "^X", .writes = {X + "cmd arg|after"}, .returned = "after", .cleared = true,
         .commands = "cmd arg|"},
        {.what = "^X collects control bytes", .writes = {X + "a" + K + "b|"}, .returned = "", .cleared = true,
         .commands = "a" + K + "b|"},
        {.what = "^X cut at 80, split", .writes = {X, cmd85, "|"}, .returned = "", .cleared = true,
         .commands = std::string(80, 'c') + "|"},
        // Backquote codes inside pending codes and collections.
        {.what = "code while ^K pends", .writes = {K + "`F12:W"}, .returned = "01", .attr = 0x0C},
        {.what = "code inside ^K[", .writes = {K + "[1`F12:", "F"}, .returned = "", .attr = 0x1F},
        {.what = "code inside ^K]", .writes = {K + "]0`F12:01"}, .returned = prompt1, .attr = 0x0C},
        {.what = "code inside ^K!", .writes = {K + "!AB`F12:C|"}, .returned = "", .attr = 0x0C, .files = "ABC/sS/1;"},
        {.what = "code inside ^X", .writes = {X + "a`F12:b|"}, .returned = "", .attr = 0x0C, .cleared = true,
         .commands = "ab|"},
        {.what = "broken code inside ^X", .writes = {X + "a` b|"}, .returned = "` ", .cleared = true,
         .commands = "ab|"},
    };
    for (const Case& c : cases) {
        // Puts the case's name into each failure message below, as all cases share the same
        // checks.
        SCOPED_TRACE(c.what);
        start(!c.tty);
        // Set after start(), which resets the session. Paging 2 differs from the 1 that ^K! passes
        // outside a display, so the two are told apart: "PIC/sS/1;" normally, but no keys and the
        // session's own 2 when a display is already active.
        Session.displayActive = c.displayActive;
        Session.displayPaging = 2;
        line->toDoor = c.keys;
        // Kept as a starting point because the check is on the difference: 18 ticks for ^W and
        // exactly 0 for the others.
        int32_t ticks = platform::BiosTicks();
        std::string returned;
        for (const std::string& w : c.writes) returned += expand(w);
        EXPECT_EQ(returned, c.returned);
        EXPECT_EQ(platform::Crt.textAttr, c.attr);
        // For a plain caller just the local colour is checked, since the colour need not have
        // reached the caller.
        if (!c.tty) {
            EXPECT_EQ(Session.remoteAttr, c.attr);
        }
        EXPECT_EQ(platform::WhereX(), c.x);
        EXPECT_EQ(platform::WhereY(), c.y);
        if (c.sent) {
            EXPECT_EQ(line->fromDoor, *c.sent);
        }
        // The test console records a clear as the text "<CLS>". It is expected for ^X as well as
        // for the clear-screen codes, as a command runs on a cleared local screen.
        EXPECT_EQ(test::Console.text.find("<CLS>") != std::string::npos, c.cleared);
        EXPECT_EQ(g_commands, c.commands);
        EXPECT_EQ(g_files, c.files);
        EXPECT_EQ(unreadKeys(), c.keysLeft);
        EXPECT_EQ(platform::BiosTicks() - ticks, c.ticks);
        // Holds for broken codes too: "`Z" is handed back whole and leaves nothing collected.
        EXPECT_EQ(stateOf(text::Expander), kIdle);
    }
}

TEST_F(ExpanderTest, SwitchedOffCodesPassUnchanged) {
    // One string with a backquote code, a macro, a command and a bell, so each switch can be shown
    // to stop its own family and leave the other working.
    const std::string text = "`F12:" + K + "W" + X + "c|\x07";
    text::KitOptions.backquoteCodes = false;
    EXPECT_EQ(expand(text), "`F12:01");
    EXPECT_EQ(platform::Crt.textAttr, 7);
    EXPECT_EQ(g_commands, "c|");
    text::KitOptions.backquoteCodes = true;
    text::KitOptions.controlCodes = false;
    EXPECT_EQ(expand(text), K + "W" + X + "c|\x07");
    EXPECT_EQ(platform::Crt.textAttr, 0x0C);
    // Still the single command from the first pass; with control codes off the ^X came back as
    // text and ran nothing.
    EXPECT_EQ(g_commands, "c|");
}

// ExpandPlain must say yes exactly where ExpandChar gives the byte back and
// does nothing else, in every state the expander can be in.
TEST_F(ExpanderTest, PlainAgreesWithExpandChar) {
    // Each entry puts the expander straight into one state. An open collection has a leading x in
    // its buffer, so it is not empty even before its first character; a full one is that x plus 80
    // characters, 81 in all.
    struct State {
        const char* what;
        void (*set)();
    } states[] = {
        {"idle", [] {}},
        {"^K pending", [] { text::Expander.kPending = true; }},
        {"^F pending", [] { text::Expander.fPending = true; }},
        {"code begun", [] { text::Expander.codeBuffer = PStr<10>("`F1"); }},
        {"^K[", [] { text::Expander.attrBuffer = PStr<3>("x"); }},
        {"^K]", [] { text::Expander.promptBuffer = PStr<4>("x1"); }},
        {"^K!", [] { text::Expander.fileBuffer = PStr<81>("xA"); }},
        {"^K! full", [] { text::Expander.fileBuffer = PStr<81>(std::string(81, 'x')); }},
        {"^X", [] { text::Expander.commandBuffer = PStr<81>("x"); }},
        {"backquote codes off", [] { text::KitOptions.backquoteCodes = false; }},
        {"control codes off", [] { text::KitOptions.controlCodes = false; }},
        {"control codes off, ^K pending",
         [] {
             // A code can be pending when the switch goes off, so this pair is tested apart from
             // either condition alone.
             text::KitOptions.controlCodes = false;
             text::Expander.kPending = true;
         }},
    };
    for (const State& s : states) {
        // An int, because a uint8_t would wrap from 255 to 0 and the loop would not end.
        for (int c = 0; c < 256; ++c) {
            // Restarted for every byte, since the ExpandChar call below may change the state, the
            // screen or the line.
            start();
            s.set();
            line->toDoor = "\r";  // for ^A
            // Asked before ExpandChar runs, because the answer is about the state the byte arrives
            // in.
            const bool plain = text::ExpandPlain(static_cast<uint8_t>(c));
            const std::string before = stateOf(text::Expander);
            const int32_t ticks = platform::BiosTicks();
            PString out;
            text::ExpandChar(static_cast<uint8_t>(c), out);
            // Both the output and the state must be compared. In the full ^K! state an "a" is
            // dropped: the buffer stays the same, and just the empty output shows that the byte
            // did not pass. The "\r" still waiting proves that no key was taken.
            const bool unchanged = out.size() == 1 && out[0] == c && stateOf(text::Expander) == before &&
                                   platform::Crt.textAttr == 7 && platform::WhereX() == 10 &&
                                   platform::WhereY() == 5 && line->fromDoor.empty() && line->toDoor == "\r" &&
                                   test::Console.text.empty() && g_commands.empty() && g_files.empty() &&
                                   platform::BiosTicks() == ticks;
            EXPECT_EQ(plain, unchanged) << s.what << ", byte " << c;
        }
        // Where a byte passes plain, the bytes that end a plain run are
        // exactly those that do not: the console scans for them alone.
        start();
        s.set();
        // States where even a letter is collected or completes a code have no plain run to scan,
        // so the stop bytes need not agree there.
        if (!text::ExpandPlain('a')) continue;
        for (int c = 0; c < 256; ++c)
            EXPECT_EQ(text::ExpandStops(static_cast<uint8_t>(c)), !text::ExpandPlain(static_cast<uint8_t>(c)))
                << s.what << ", byte " << c;
    }
}

TEST_F(ExpanderTest, CommandCodeNeedsTheConfigSwitch) {
    // Not allowed: the ^X is dropped and what follows is ordinary text.
    Session.config.set(cfg::allowShellCode, 0);
    // Goes through platform::Write and so through the ConsoleExpand hook, unlike the tests that
    // call ExpandChar directly. The closing bar comes out too, as no collection was opened.
    platform::Write(Output, X + "del all|");
    EXPECT_EQ(test::TakeSent(*line), "del all|");
    EXPECT_EQ(g_commands, "");

    // Allowed: the command runs on a cleared local screen, which comes back
    // afterwards; the caller's screen is left alone.
    Session.config.set(cfg::allowShellCode, 1);
    // Cursor positions count from 1 and ScreenRow from 0, so this is the row that the command hook
    // and the check below look at.
    io::DoorGotoXY(1, 1);
    platform::Write(Output, "HELLO");
    // Drops the bytes of "HELLO", so that the last check sees just what the command itself caused
    // to be sent.
    test::TakeSent(*line);
    platform::Write(Output, X + "door.sh|");
    EXPECT_EQ(g_commands, "door.sh|");
    EXPECT_TRUE(g_screenBlankDuringCommand);
    EXPECT_EQ(test::ScreenRow(0).substr(0, 5), "HELLO");
    // Column 1 plus the five letters of "HELLO": the cursor is restored along with the text.
    EXPECT_EQ(platform::WhereX(), 6);
    EXPECT_EQ(test::TakeSent(*line), "");
}

// A caller's data is shown, its control bytes as spaces: a code in a name
// is never obeyed.
TEST_F(ExpanderTest, MacroTextIsNotExpandedAgain) {
    // Holds a clear-screen code, a ^K code, a command and the name macro itself, which would
    // expand without end if the result were read again. In the expected text the backquote code
    // stays as written, and ^K, ^X and ^F each become one space.
    const std::string name = "Bo`S:b" + K + "X" + X + "rm|" + F + "A";
    Session.exitInfo.set(host::exitinfo::userName, PString(name));
    platform::Write(Output, "Hi " + F + "A!");
    EXPECT_EQ(line->fromDoor, "Hi Bo`S:b X rm| A!");
    EXPECT_EQ(g_commands, "");
    EXPECT_EQ(test::Console.text.find("<CLS>"), std::string::npos);
    EXPECT_EQ(line->dtrDrops, 0);
    EXPECT_EQ(stateOf(text::Expander), kIdle);
}

// The same in a centred write, which the console measures first by expanding
// its ^F and ^K codes.
TEST_F(ExpanderTest, MacroTextInACentredWriteIsNotExpandedAgain) {
    const std::string name = "Bo" + K + "X";
    Session.exitInfo.set(host::exitinfo::userName, PString(name));
    // The write runs inside HaltOf, where nullopt means that the program was not halted. The ^K X
    // in the name must be inert both when the text is measured and when it is written.
    EXPECT_EQ(test::HaltOf([&] { platform::Write(Output, "`C:" + F + "A"); }), std::nullopt);
    EXPECT_EQ(line->dtrDrops, 0);
    // Compares the end alone, because what centring sends ahead of the name is not the point here.
    EXPECT_TRUE(line->fromDoor.ends_with("Bo X"));
}

}  // namespace
