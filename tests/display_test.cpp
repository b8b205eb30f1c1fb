// Display files: the variant search, paging and the more prompt, stop keys,
// nesting and the results.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control/console.h"
#include "control/display.h"
#include "control/keys.h"
#include "host/state.h"
#include "platform/crt.h"
#include "platform/dosfile.h"
#include "platform/fossil.h"
#include "support/testsupport.h"
#include "text/expander.h"
#include "text/language.h"

using namespace zt;
using host::Session;

namespace {

const std::string kPrompt = "`A7:Continue? [Yes/no/=]";

std::string lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\r\n";
    return s;
}

int countOf(const std::string& s, char c) { return static_cast<int>(std::count(s.begin(), s.end(), c)); }

// A caller on a scripted line, and four directories for the search: the
// language's text directory (L), the program directory (P), the current
// directory (C) and the host's text directory (H).
class DisplayTest : public test::TreeTest {
protected:
    platform::ScriptLine& start(bool ansi = true, bool avatar = false, bool rip = false, uint16_t screen = 24) {
        for (const char* d : {"L", "P", "C", "H"}) ::mkdir(tmp.file(d).c_str(), 0755);
        platform::ScriptLine& l = test::StartScriptedSession(ansi, avatar);
        // The display's own bytes as sent: the expander would turn the more
        // prompt's colour codes into colour commands.
        control::ConsoleExpand = control::ConsoleIdentity;
        // Surrounding spaces and no trailing backslash: normalised by the search.
        text::Language.record.textPath = PString(" " + dos("L").str() + " ");
        Session.programDir = PString(dos("P").str() + "\\");
        Session.config.set(host::configra::textPath, dos("H"));
        Session.exitInfo.set(host::exitinfo::ripGraphics, rip ? 1 : 0);
        Session.exitInfo.set(host::exitinfo::screenLength, screen);
        line = &l;
        return l;
    }
    PString dos(const std::string& sub) { return platform::FromHostPath(tmp.file(sub)); }
    void put(const std::string& where, const std::string& text) { test::WriteBytes(tmp.file(where), text); }
    // Shows name from the current directory C.
    uint8_t show(const std::string& name, const std::string& stopKeys = "", uint8_t paging = 0) {
        uint8_t r = 0;
        test::InDir(tmp.file("C"), [&] { r = control::DisplayFile(PString(name), PString(stopKeys), paging); });
        return r;
    }
    platform::ScriptLine* line = nullptr;
};

TEST_F(DisplayTest, VariantSearchFollowsTheCallersCapabilities) {
    struct Case {
        const char* what;
        bool ansi, avatar, rip;
        std::vector<std::string> files;  // each file holds its own name
        std::string shown;               // empty: no file, result 1
    };
    const Case cases[] = {
        {"DKT first", true, false, false, {"L/NEWS.DKT", "L/NEWS.ANS"}, "L/NEWS.DKT"},
        {"RIP replaces DKT", true, false, true, {"L/NEWS.DKT", "L/NEWS.RIP"}, "L/NEWS.RIP"},
        {"missing RIP drops DKT", true, false, true, {"L/NEWS.DKT", "L/NEWS.ANS"}, "L/NEWS.ANS"},
        {"missing RIP, then ASC", false, false, true, {"L/NEWS.DKT", "L/NEWS.ASC"}, "L/NEWS.ASC"},
        {"AVATAR before ANSI", true, true, false, {"L/NEWS.AVT", "L/NEWS.ANS"}, "L/NEWS.AVT"},
        {"ANSI caller skips AVT", true, false, false, {"L/NEWS.AVT", "P/NEWS.ASC"}, "P/NEWS.ASC"},
        {"TTY: ASC replaces DKT", false, false, false, {"L/NEWS.DKT", "L/NEWS.ASC"}, "L/NEWS.ASC"},
        {"TTY: L DKT unused", false, false, false, {"L/NEWS.DKT", "P/NEWS.DKT"}, "P/NEWS.DKT"},
        {"TTY: only L DKT", false, false, false, {"L/NEWS.DKT"}, ""},
        {"TTY never gets ANS", false, false, false, {"P/NEWS.ANS", "H/NEWS.ASC"}, "H/NEWS.ASC"},
        {"program before current", true, false, false, {"P/NEWS.ANS", "C/NEWS.DKT"}, "P/NEWS.ANS"},
        {"current before host", true, false, false, {"C/NEWS.ASC", "H/NEWS.DKT"}, "C/NEWS.ASC"},
        {"host directory", true, true, false, {"H/NEWS.AVT"}, "H/NEWS.AVT"},
        {"RIP only in L", true, false, true, {"P/NEWS.RIP", "H/NEWS.ANS"}, "H/NEWS.ANS"},
        {"bare name last", true, false, false, {"C/NEWS", "L/NEWS"}, "C/NEWS"},
        {"nothing", true, false, false, {"C/OTHER.ANS"}, ""},
    };
    for (const Case& c : cases) {
        SetUp();
        start(c.ansi, c.avatar, c.rip);
        for (const std::string& f : c.files) put(f, f);
        EXPECT_EQ(show("NEWS"), c.shown.empty() ? 1 : 0) << c.what;
        EXPECT_EQ(line->fromDoor, c.shown) << c.what;
        EXPECT_FALSE(Session.displayActive) << c.what;
        for (const std::string& f : c.files) std::remove(tmp.file(f).c_str());
    }
}

TEST_F(DisplayTest, NamesWithAPathOrExtensionAreOpenedAsGiven) {
    start();
    put("C/NEWS.TXT", "current");
    put("L/BULL.TXT", "language");
    put("H/HOST.DKT", "host");
    put("C/HOST.ANS", "not this");
    EXPECT_EQ(show("NEWS.TXT"), 0);
    EXPECT_EQ(test::TakeSent(*line), "current");
    EXPECT_EQ(show("BULL.TXT"), 1);  // no search for a name with a dot
    EXPECT_EQ(show(dos("H").str() + "\\HOST.DKT"), 0);
    EXPECT_EQ(test::TakeSent(*line), "host");
    EXPECT_EQ(show(tmp.file("H") + "/HOST"), 1);  // a path, so no extension is added
}

// Where the first more prompt comes: the number of line feeds sent before it.
TEST_F(DisplayTest, PagingCountsLinesColumnsAndFormFeeds) {
    const struct {
        const char* what;
        std::string head;
        int feeds;
    } cases[] = {
        {"plain lines", "", 23},
        {"80 characters are two lines", std::string(80, 'x') + "\r\n", 22},
        // The byte after the 79th character (here the CR) is at column 80.
        {"79 characters are two lines", std::string(79, 'x') + "\r\n", 22},
        {"78 characters are one", std::string(78, 'x') + "\r\n", 23},
        {"a backspace pulls the column back", std::string(78, 'x') + "\bx\r\n", 23},
        {"form feed restarts at 0", "\f", 24},
        {"form feed after five lines", lines(5) + "\f", 29},
        {"form feed puts the column at 0", "\f" + std::string(79, 'x') + "\r\n", 24},
    };
    for (const auto& c : cases) {
        SetUp();
        start();
        put("C/PAGE.ASC", c.head + lines(40));
        line->toDoor = "y";
        EXPECT_EQ(show("PAGE", "", 1), 0) << c.what;
        std::size_t at = line->fromDoor.find(kPrompt);
        ASSERT_NE(at, std::string::npos) << c.what;
        std::string before = line->fromDoor.substr(0, at);
        EXPECT_EQ(countOf(before, '\n'), c.feeds) << c.what;
        EXPECT_EQ(before.back(), '\n') << c.what;
    }
}

TEST_F(DisplayTest, MorePromptKeys) {
    std::string erase;
    for (int i = 0; i < 20; ++i) erase += "\b \b";
    const std::string text = lines(60);
    const struct {
        std::string keys;
        uint8_t result;
        int prompts;  // more prompts shown
    } cases[] = {
        {"\r\r", 0, 2},         // ENTER: one more screen each time
        {"yY", 0, 2},
        {"=", 0, 1},            // non-stop: never asks again
        {"N", 2, 1},
        {"yn", 2, 2},
        {"x\x1b[A?yy", 0, 2},   // other keys and an arrow are ignored
    };
    for (const auto& c : cases) {
        SetUp();
        start();
        put("C/MORE.ANS", text);
        line->toDoor = c.keys;
        EXPECT_EQ(show("MORE", "", 1), c.result) << c.keys;
        const std::string& sent = line->fromDoor;
        int prompts = 0;
        for (std::size_t at = 0; (at = sent.find(kPrompt, at)) != std::string::npos; ++at) {
            ++prompts;
            // The colour in force comes back and the 20 characters are erased.
            EXPECT_EQ(sent.compare(at + kPrompt.size(), 4 + erase.size(), "`A7:" + erase), 0) << c.keys;
        }
        EXPECT_EQ(prompts, c.prompts) << c.keys;
        // A stop leaves the rest unsent; the others send all of it.
        EXPECT_EQ(countOf(sent, '\n'), c.result == 2 ? 23 * c.prompts : 60) << c.keys;
    }
}

// The sysop's keyboard starts typing once a more prompt stands at the end of
// the local screen: while stop keys are armed, keys typed earlier are lost.
bool answering = false;
bool keysOnceThePromptShows() {
    if (test::Console.keys.empty()) return false;
    const std::string shown = "Continue? [Yes/no/=]";
    const std::string& t = test::Console.text;
    if (!answering) answering = t.size() >= shown.size() && t.compare(t.size() - shown.size(), shown.size(), shown) == 0;
    return answering;
}

TEST_F(DisplayTest, StoppingAtThePromptCleansUpAsANormalEnd) {
    start();
    put("C/MORE.ANS", lines(60));
    answering = false;
    platform::Crt.hooks.keyPressed = keysOnceThePromptShows;
    test::Console.keys = {'N', 'a', 'b', 'c'};
    EXPECT_EQ(show("MORE", "sS", 1), 2);
    EXPECT_EQ(countOf(line->fromDoor, '\n'), 23);
    EXPECT_TRUE(Session.stopKeys.empty());
    EXPECT_FALSE(Session.displayActive);
    EXPECT_FALSE(control::PollInput());  // the keys after N were flushed
    EXPECT_TRUE(test::Console.keys.empty());
}

// Screens that the byte-sized line count cannot page are not paged.
TEST_F(DisplayTest, OddScreenLengthsAreNotPaged) {
    for (uint16_t screen : {0, 1, 256, 1000}) {
        SetUp();
        start(true, false, false, screen);
        put("C/LONG.ANS", lines(300));
        EXPECT_EQ(show("LONG", "", 1), 0) << screen;
        EXPECT_EQ(line->fromDoor, lines(300)) << screen;
    }
    SetUp();
    start(true, false, false, 2);  // the shortest screen that pages
    put("C/LONG.ANS", lines(3));
    line->toDoor = "yyy";
    EXPECT_EQ(show("LONG", "", 1), 0);
    EXPECT_EQ(countOf(line->fromDoor, '`'), 6);  // a prompt (and its colour back) after each line
}

TEST_F(DisplayTest, StopKeysAndResults) {
    const std::string text = lines(400);
    const struct {
        const char* what;
        std::string stopKeys, typed;
        uint8_t result;
        bool whole;  // the file reached the caller in full
    } cases[] = {
        {"sent to its end", "sS", "", 0, true},
        {"other keys are lost", "sS", "xyz", 0, true},
        {"stop key", "sS", "xS", 'S', false},
        {"no stop keys: first waiting key", "", "qrs", 'q', true},
    };
    for (const auto& c : cases) {
        SetUp();
        start();
        put("C/TEXT.ANS", text);
        line->toDoor = c.typed;
        EXPECT_EQ(show("TEXT", c.stopKeys), c.result) << c.what;
        if (c.whole)
            EXPECT_EQ(line->fromDoor, text) << c.what;
        else
            EXPECT_LT(line->fromDoor.size(), 256u) << c.what;
        EXPECT_TRUE(Session.stopKeys.empty()) << c.what;
        EXPECT_FALSE(Session.displayActive) << c.what;
        EXPECT_FALSE(control::PollInput()) << c.what;  // nothing left queued
    }
}

TEST_F(DisplayTest, MissingFileLeavesNoDisplayInProgress) {
    start();
    EXPECT_EQ(show("NOWHERE", "sS", 1), 1);
    EXPECT_FALSE(Session.displayActive);
    // The next display is a top-level one: it arms its stop keys.
    put("C/TEXT.ANS", lines(400));
    line->toDoor = "s";
    EXPECT_EQ(show("TEXT", "sS"), 's');
}

// A display started from the output of another (a control code in the
// file) leaves arming, taking keys and flushing to the outer one.
struct Inner {
    std::string stopKeys;
    uint8_t result = 99;
    PString keysDuring;
    bool activeAfter = false;
};
Inner inner;

void expandWithInnerDisplay(uint8_t c, PString& out) {
    if (c != 1) return out.push_back(c);
    inner.result = control::DisplayFile(PString("INNER"), PString(inner.stopKeys), 0);
    inner.keysDuring = Session.stopKeys;
    inner.activeAfter = Session.displayActive;
}

TEST_F(DisplayTest, NestedDisplayLeavesTheSessionStepsToTheOuterOne) {
    const struct {
        const char* what;
        std::string outerKeys, innerKeys, typed;
        uint8_t outerResult;
    } cases[] = {
        {"outer's stop keys stay armed", "sS", "xX", "", 0},
        {"a waiting key is the outer's", "", "", "k", 'k'},
    };
    for (const auto& c : cases) {
        SetUp();
        start();
        put("C/OUTER.ANS", "A\x01" "B");
        put("C/INNER.ANS", "inner");
        inner = Inner{c.innerKeys, 99, {}, false};
        control::ConsoleExpand = expandWithInnerDisplay;
        line->toDoor = c.typed;
        EXPECT_EQ(show("OUTER", c.outerKeys), c.outerResult) << c.what;
        EXPECT_EQ(line->fromDoor, "AinnerB") << c.what;
        EXPECT_EQ(inner.result, 0) << c.what;
        EXPECT_EQ(inner.keysDuring.str(), c.outerKeys) << c.what;
        EXPECT_TRUE(inner.activeAfter) << c.what;
        EXPECT_FALSE(Session.displayActive) << c.what;
        EXPECT_TRUE(Session.stopKeys.empty()) << c.what;
        EXPECT_FALSE(control::PollInput()) << c.what;
    }
}

}  // namespace

// The DOS end-of-file mark ends a display file: the SAUCE record an art
// editor writes after it is not sent, not drawn and not counted for paging,
// wherever the mark falls in the 128-byte blocks.
TEST_F(DisplayTest, EndOfFileMarkEndsTheFile) {
    const auto bytes = test::ReadBytes(test::DataFile("SAUCE.ANS"));
    const std::string art(bytes.begin(), bytes.end());
    const std::string picture = art.substr(0, art.find('\x1a'));
    ASSERT_NE(art.find("SAUCE00Gauge gallery"), std::string::npos);
    const struct {
        const char* what;
        std::string file, shown;
        uint8_t paging;
    } cases[] = {
        {"art with SAUCE", art, picture, 0},
        {"art with SAUCE, paged", art, picture, 1},
        {"mark last in a block", std::string(127, 'x') + "\x1a" + "tail", std::string(127, 'x'), 0},
        {"mark first in a block", std::string(128, 'x') + "\x1a" + "tail", std::string(128, 'x'), 0},
        // Line feeds after the mark would have brought the more prompt.
        {"nothing after it is paged", lines(20) + "\x1a" + lines(20), lines(20), 1},  // 30 lines a screen
    };
    for (const auto& c : cases) {
        SetUp();
        start(true, false, false, 30);
        put("C/ART.ANS", c.file);
        EXPECT_EQ(show("ART", "", c.paging), 0) << c.what;
        EXPECT_EQ(line->fromDoor, c.shown) << c.what;
        for (int r = 0; r < platform::kScreenRows; ++r)
            EXPECT_EQ(test::ScreenRow(r).find("SAUCE00"), std::string::npos) << c.what << ": row " << r + 1;
    }
}

// A file whose last line ends in 0x16 CR LF (0x16 drawn as a glyph) leaves
// no AVATAR command open: the bytes go on as text when the file ends, and
// what the door writes next is drawn as itself. A command split across two
// blocks of one file is still carried out.
TEST_F(DisplayTest, FileEndEndsAnUnfinishedAvatarCommand) {
    start();
    put("C/TAIL.ANS", "art\x16\r\n");
    EXPECT_EQ(show("TAIL"), 0);
    platform::Write(platform::Output, "\x1b[1;33m\xFE\xFE\xFE");
    EXPECT_EQ(test::TakeSent(*line), "art\x16\r\n\x1b[1;33m\xFE\xFE\xFE");
    EXPECT_EQ(test::ScreenRow(0).substr(0, 5), "art\x16 ");
    EXPECT_EQ(test::ScreenRow(1).substr(0, 4), "\xFE\xFE\xFE ");
    for (int r = 2; r < platform::kScreenRows; ++r) EXPECT_EQ(test::ScreenRow(r), std::string(80, ' ')) << r + 1;

    // ^V 0x0D attribute character rows columns, across the first block's end.
    platform::GotoXY(1, 5);
    put("C/SPLIT.ANS", std::string(125, 'x') + "\x16\x0D\x1F*\x02\x03" + "ok");
    EXPECT_EQ(show("SPLIT"), 0);
    // The fill starts at the cursor and leaves it there: "ok" is drawn over it.
    EXPECT_EQ(test::ScreenRow(5).substr(45, 4), "ok* ");
    EXPECT_EQ(test::ScreenRow(6).substr(45, 4), "*** ");
    EXPECT_EQ(test::TakeSent(*line), std::string(125, 'x') + "\x16\x0D\x1F*\x02\x03" + "ok");
}

// A ^Z ends a display file only where it is text: as a byte of an AVATAR
// command (an attribute, a position, a character or a count) it is the
// command's, and the file goes on, also when the command began in an
// earlier block or before the file.
TEST_F(DisplayTest, CtrlZInsideAnAvatarCommandIsTheCommandsByte) {
    const struct {
        const char* what;
        std::string before;  // door text written just before the file
        std::string file, sent;
    } cases[] = {
        {"the attribute 0x1A", "", "a\x16\x01\x1a" "b\x1atail", "a\x16\x01\x1a" "b"},
        {"a row and column", "", "\x16\x08\x1a\x05" "b\x1atail", "\x16\x08\x1a\x05" "b"},
        {"the character repeated", "", "\x19\x1a\x03" "b\x1atail", "\x19\x1a\x03" "b"},
        {"the count of a repeat", "", "\x19x\x1a" "b\x1atail", "\x19x\x1a" "b"},
        {"a fill's attribute and character", "", "\x16\x0d\x1a\x1a\x01\x02" "b\x1atail",
         "\x16\x0d\x1a\x1a\x01\x02" "b"},
        {"across a block's end", "", std::string(127, 'x') + "\x16\x01\x1a" "b\x1atail",
         std::string(127, 'x') + "\x16\x01\x1a" "b"},
        {"a command begun before the file", "\x16\x01", "\x1a" "b\x1atail", "\x16\x01\x1a" "b"},
        // ^V with 0x1A starts no command: the ^Z is text and ends the file.
        {"no command", "", "a\x16\x1atail", "a\x16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        start(true, true);
        platform::Write(platform::Output, std::string_view(c.before));
        put("C/ARGS.AVT", c.file);
        EXPECT_EQ(show("ARGS.AVT"), 0);
        EXPECT_EQ(test::TakeSent(*line), c.sent);
    }
}

// A file that ends inside ^V ^A: the bytes go on as they are, and the ^A is
// no code of the expander's (which would wait for ENTER).
TEST_F(DisplayTest, FileEndingInsideAColourCommandDoesNotWaitForEnter) {
    start(true, true);
    control::ConsoleExpand = text::ExpandChar;
    put("C/CUT.AVT", "art\x16\x01");
    const int reads = test::Console.keyReads;
    EXPECT_EQ(show("CUT.AVT"), 0);
    EXPECT_EQ(test::Console.keyReads, reads);
    EXPECT_EQ(test::TakeSent(*line), "art\x16\x01");
    EXPECT_EQ(test::ScreenRow(0).substr(0, 6), "art\x16\x01 ");
}

// Unpaged and without stop keys, the blocks already read ahead go to the
// console in one write. Both screens get what block-by-block sending gives
// (under a stop key that is never pressed): in files of one block and less
// and more, past the read-ahead's refill, with the end-of-file mark there,
// with a centring code where blocks begin (acted on only at the start of a
// piece) and AVATAR commands cut by block ends.
TEST_F(DisplayTest, UnpagedBlocksInOneWriteLeaveWhatBlockByBlockLeaves) {
    const std::string pieces[] = {"text ", "\r\n", "\x1b[1;32m", "`C:", "\x16\x01\x1e", "\x19*\x05",
                                  "\xff", "\x1b[5;10H", "\x16\x08\x02\x28", std::string(90, 'w')};
    std::string body;
    for (uint32_t seed = 99; body.size() < 70000;) {
        seed = seed * 1103515245u + 12345u;
        body += pieces[(seed >> 16) % std::size(pieces)];
    }
    for (std::size_t at = 0; at + 3 <= body.size(); at += 128 * 37) body.replace(at, 3, "`C:");
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"a short block", body.substr(0, 100)},
        {"one block", body.substr(0, 128)},
        {"a block and a byte", body.substr(0, 129)},
        {"past the read-ahead", body},
        {"the mark past the read-ahead", body.substr(0, 65600) + "\x1a" + body.substr(65600)},
        {"the mark last in the read-ahead", body.substr(0, 65535) + "\x1a" + body.substr(65535)},
    };
    struct Seen {
        std::string sent, video;
        int x, y;
        bool operator==(const Seen&) const = default;
    };
    auto shown = [&](const std::string& file, const char* stopKeys) {
        SetUp();
        start();
        put("C/ART.ANS", file);
        EXPECT_EQ(show("ART", stopKeys), 0);
        const auto& c = platform::Crt;
        return Seen{line->fromDoor, std::string(reinterpret_cast<const char*>(platform::CrtVideo()), sizeof c.video),
                    c.curX, c.curY};
    };
    for (const auto& c : cases) {
        const Seen whole = shown(c.file, ""), blocks = shown(c.file, "\x01");
        EXPECT_TRUE(whole == blocks) << c.what;
        EXPECT_EQ(whole.sent.size(), blocks.sent.size()) << c.what;
    }
}
