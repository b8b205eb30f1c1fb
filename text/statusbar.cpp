/*
 * Draws a two-line status bar at the foot of the screen and keeps the door's window clear of it.
 * StatusLine is the hub: it has buildPage make two lines from session data, writes them into the
 * screen cells with FastWrite, sets the window and records the page in statusPage, which its next
 * call compares against. The pages build their lines from left to right, with padTo and cutTo
 * holding the columns. RunAltKeyCommand stands apart and starts the configured sysop commands
 * through Hooks.
 */
#include "text/statusbar.h"

#include <string>

#include "host/nodefiles.h"
#include "host/records.h"
#include "host/state.h"
#include "host/strutil.h"
#include "host/syslog.h"
#include "io/screen.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/fossil.h"
#include "platform/runtime.h"
#include "platform/textio.h"
#include "text/hooks.h"
#include "text/kitoptions.h"
#include "text/language.h"

namespace zt::text {

namespace {

using host::Session;
namespace cfg = host::configra;
namespace ei = host::exitinfo;
using host::NumStr;

constexpr uint8_t kNoBar = 10;
// Asking for page 1 while it is shown does nothing; 11 draws it again. Both constants can be 10
// without clashing: a plain 10 takes the bar away, and 20 does so by force.
constexpr uint8_t kForced = 10;  // added to a page number: draw even when shown
constexpr uint8_t kBarRow1 = 23, kBarRow2 = 24;
constexpr uint8_t kDoorLines = 23;  // the door's window while a page is shown
constexpr PromptId kPromptAltCommand = 473;

// A bar line: the type itself cuts it at 80 characters.
using BarLine = PStr<platform::kScreenCols>;

struct Bar {
    BarLine line1, line2;
};

// Leaves a longer line as it is, so the next piece may start further right. Where a column must
// hold, cutTo comes first.
void padTo(BarLine& s, std::size_t n) {
    if (s.size() < n) s.resize(n);
}
void cutTo(BarLine& s, std::size_t n) {
    if (s.size() > n) s.resize(n);
}

PString field(host::Str f) { return Session.exitInfo.get(f); }
PString number(host::I32 f) { return NumStr(Session.exitInfo.get(f)); }
PString number(host::U16 f) { return NumStr(Session.exitInfo.get(f)); }
PString number(host::U8 f) { return NumStr(Session.exitInfo.get(f)); }
PString date(host::Str f) { return host::formatDate(field(f), 4); }

// Connection and limits.
Bar page1() {
    Bar b;
    BarLine& l1 = b.line1;
    l1 += field(ei::userName);
    l1 += " of ";
    l1 += field(ei::userLocation);
    l1 += " at ";
    l1 += number(ei::baudRate);
    if (Session.exitInfo.get(ei::errorFree)) {
        PString suffix = Session.modem.get(host::modemra::connectSuffix);
        if (suffix.front() != '/') l1 += "/";
        l1 += suffix;
    }
    l1 += " bps";
    if (Session.exitInfo.get(ei::emsiSession)) {
        // Cutting to 50 and padding to 51 puts the tag in columns 51 to 56 however long the name
        // and location are. It thus ends just before the cut at 57 below, which would otherwise
        // clip it.
        cutTo(l1, 50);
        padTo(l1, 51);
        l1 += "[EMSI]";
    }
    cutTo(l1, 57);
    padTo(l1, 58);
    l1 += "[PAGE ";
    l1 += host::pagingAvailable() ? "ON" : "OFF";
    l1 += "]";
    padTo(l1, 69);
    l1 += "[Line:";
    l1 += host::PadLeft(NumStr(Session.nodeNumber), 2);
    l1 += "]";

    BarLine& l2 = b.line2;
    l2 += "Security: ";
    // The width of 5 holds the minutes in place: 10 columns of label, 5 of level and 7 of " Time:
    // " make 22.
    l2 += host::PadRight(number(ei::securityLevel), 5);
    l2 += " Time: ";  // the minutes left start at column 22, where the watch rewrites them
    l2 += number(ei::timeLeft);
    l2 += " mins ";
    if (Session.exitInfo.get(ei::sysopNext)) {
        padTo(l2, 38);
        l2 += "[SN]";
    }
    if (Session.exitInfo.get(ei::ripGraphics)) {
        padTo(l2, 43);
        l2 += "[RIP]";
    } else if (Session.ansi) {
        padTo(l2, 43);
        l2 += "[ANSI]";
        if (Session.avatar) {
            padTo(l2, 50);
            l2 += "[AVT]";
        }
    }
    padTo(l2, 69);
    l2 += "[F9]=Help";
    return b;
}

// A phone number in its 29-column slot.
BarLine phone(const char* label, host::Str f) {
    BarLine s(label);
    s += field(f);
    // With a label of 8, a number of up to 14 characters leaves the next field at column 22. A
    // longer one pushes it right, until the cut at 29 stops the number at 21 characters.
    padTo(s, 22);
    cutTo(s, 29);
    return s;
}

// Personal data.
Bar page2() {
    Bar b;
    b.line1 = phone("Voice#: ", ei::voicePhone);
    b.line1 += "Last Call    : ";
    b.line1 += field(ei::lastCallTime);
    b.line1 += " on ";
    b.line1 += date(ei::lastCallDate);
    b.line1 += "  First Call : ";
    b.line1 += date(ei::firstCallDate);

    b.line2 = phone("Data #: ", ei::dataPhone);
    b.line2 += "Times Called : ";
    b.line2 += number(ei::timesCalled);
    padTo(b.line2, 47);
    b.line2 += "Age : ";
    b.line2 += NumStr(CallerAge());
    padTo(b.line2, 58);
    b.line2 += "Birthdate : ";
    b.line2 += date(ei::birthDate);
    return b;
}

// Transfers and flags.
Bar page3() {
    Bar b;
    b.line1 = "UpLoads: ";
    b.line1 += number(ei::uploadKb);
    b.line1 += "k, ";
    b.line1 += number(ei::uploadFiles);
    b.line1 += " files";
    padTo(b.line1, 32);
    b.line1 += "Downloads: ";
    b.line1 += number(ei::downloadKb);
    b.line1 += "k, ";
    b.line1 += number(ei::downloadFiles);
    b.line1 += " files";

    static const char* const kSetLabels[4] = {"Flags: (A):", "  (B):", "  (C):", "  (D):"};
    for (int set = 0; set < 4; ++set) {
        b.line2 += kSetLabels[set];
        b.line2 += host::flagSetText(Session.exitInfo.get(ei::flags(set)));
    }
    return b;
}

// System.
Bar page4() {
    Bar b;
    b.line1 = "Last Caller: ";
    b.line1 += field(ei::lastCallerName);
    b.line1 += "    Total System Calls : ";
    b.line1 += number(ei::totalCalls);
    padTo(b.line1, 67);
    b.line1 += "[Time:";
    b.line1 += host::TimeStr(false, false);
    b.line1 += "]";

    if (Session.exitInfo.get(ei::eventPending) == 1) {
        b.line2 = "Next Event: ";
        b.line2 += field(ei::eventTime);
        b.line2 += ", errlvl: ";
        b.line2 += number(ei::eventErrorLevel);
    } else {
        b.line2 = "Next Event: none, errlvl: 0";
    }
    PString comment = host::Trim(field(ei::userComment));
    if (!comment.empty()) {
        b.line2 += ", Com: ";
        b.line2 += comment;
    }
    return b;
}

// Messages and language.
Bar page5() {
    Bar b;
    b.line1 = "Msgs posted    : ";
    b.line1 += number(ei::msgsPosted);
    padTo(b.line1, 29);
    b.line1 += "Highread : ";
    b.line1 += number(ei::highRead);
    // The language name ends in column 64, whatever its length.
    const auto& language = Language.record.name;
    // The name holds at most 20 characters, so the subtraction cannot go below zero. "English"
    // pads to 58 and fills columns 58 to 64.
    padTo(b.line1, 65 - language.size());
    b.line1 += language;
    padTo(b.line1, 67);
    b.line1 += "Group : ";
    b.line1 += number(ei::groupNumber);

    b.line2 = "Netmail credit : ";
    b.line2 += number(ei::netmailCredit);
    padTo(b.line2, 29);
    b.line2 += "Handle   : ";
    b.line2 += field(ei::userHandle);
    return b;
}

// Node and line: what the door is talking through.
Bar page6() {
    const auto& s = Session;
    const platform::Line* line = nullptr;
    // The port number is checked against the table size before it is used as an index. In a remote
    // session a port out of range or not bound leaves line null, and the page shows "none".
    if (!s.localMode && s.fossilPort < platform::kFossilPorts && platform::Fossil.ports[s.fossilPort].bound)
        line = &platform::Fossil.ports[s.fossilPort].line;

    Bar b;
    b.line1 = "Node: ";
    b.line1 += NumStr(s.nodeNumber);
    b.line1 += "  Port: ";
    if (s.localMode) {
        b.line1 += "local";
    } else {
        b.line1 += "COM";
        b.line1 += NumStr(s.comPort);
    }
    b.line1 += "  Line: ";
    b.line1 += s.localMode ? std::string("local") : line ? line->binding : std::string("none");

    bool utf8 = line && line->binding.size() >= 5 && line->binding.ends_with(",utf8");
    b.line2 = "Emulation: ";
    b.line2 += s.avatar ? "AVATAR" : s.ansi ? "ANSI" : "TTY";
    if (s.exitInfo.get(ei::ripGraphics)) b.line2 += " + RIP";
    b.line2 += "  Characters: ";
    b.line2 += utf8 ? "UTF-8" : "CP437";
    b.line2 += "  Screen: ";
    b.line2 += number(ei::screenLength);
    b.line2 += " lines";
    return b;
}

// EMSI session.
constexpr const char* kNoEmsiLabel = "No EMSI session on this call.";  // 29 characters
constexpr const char* kEmsiIdLabel = "EMSI caller ID: ";               // 16
constexpr const char* kEmsiMoreLabel = "EMSI details: ";               // 14

Bar page7() {
    Bar b;
    if (!Session.exitInfo.get(ei::emsiSession)) {
        b.line1 = kNoEmsiLabel;
        return b;
    }
    PString text1 = field(ei::emsiText1);
    b.line1 = kEmsiIdLabel;
    b.line1 += text1;
    // The last word of line 1 carries over to the front of line 2.
    BarLine moved;
    if (text1.contains(' ')) {
        std::size_t space = b.line1.view().rfind(' ');
        moved = b.line1.substr(space + 1);
        b.line1.resize(space + 1);
    }
    PString text2 = field(ei::emsiText2);
    b.line2 = kEmsiMoreLabel;
    b.line2 += moved;
    padTo(b.line2, 79 - text2.size());  // text 2 ends in column 78
    b.line2 += text2;
    return b;
}

// Page 10 has no case: its two empty lines, padded out by StatusLine, are what wipes the bar.
Bar buildPage(uint8_t page) {
    switch (page) {
        case 1: return page1();
        case 2: return page2();
        case 3: return page3();
        case 4: return page4();
        case 5: return page5();
        case 6: return page6();
        case 7: return page7();
        case 8: return {KitOptions.extraLine1, KitOptions.extraLine2};
        case 9: return {KitOptions.helpLine1, KitOptions.helpLine2};
        default: return {};
    }
}

}  // namespace

// The foreground sits in the low four bits and the background above them: 14 on 1 gives 14 + 16 =
// 30.
uint8_t StatusAttr() {
    const auto& c = Session.config;
    return static_cast<uint8_t>(c.get(cfg::statusFore) + 16 * c.get(cfg::statusBack));
}

// 0x80 is the blink bit of a text attribute: 15 on 4 is 79, and 207 with blinking.
uint8_t ChatAttr() {
    const auto& c = Session.config;
    return static_cast<uint8_t>((c.get(cfg::chatFore) + 16 * c.get(cfg::chatBack)) | 0x80);
}

// Column and row count from 0. The colour is whatever Crt.textAttr holds, so callers set it first.
// Text past the right edge is dropped, not wrapped, and the cursor stays put, which StatusLine
// relies on when it reads the position afterwards.
void FastWrite(uint8_t col, uint8_t row, const PString& text) {
    if (row >= platform::kScreenRows)
        platform::RunError(255, "status bar write to row " + std::to_string(row) + ", below the screen");
    for (std::size_t i = 0; i < text.size() && col + i < platform::kScreenCols; ++i) {
        platform::CellChar(static_cast<int>(col + i), row) = text[i];
        platform::CellAttr(static_cast<int>(col + i), row) = platform::Crt.textAttr;
    }
}

void StatusLine(uint8_t page) {
    auto& s = Session;
    uint8_t current = s.exitInfo.get(ei::statusPage);
    // Compared before kForced comes off; otherwise a forced redraw of the shown page would stop
    // here.
    if (page == current) return;
    // Strictly greater, so that a plain 10 stays kNoBar while 13 becomes 3. Values from 21 up are
    // still above 10 afterwards and are refused before anything is drawn.
    if (page > kForced) page = static_cast<uint8_t>(page - kForced);
    if (page == 0 || page > kNoBar) return;

    Bar bar = buildPage(page);
    auto& crt = platform::Crt;
    uint8_t attr = crt.textAttr;
    crt.textAttr = page == kNoBar ? 7 : StatusAttr();
    // With no bar shown the door's window covers these rows too, so a forced 20 must not blank
    // what the door wrote there.
    if (!(page == kNoBar && current == kNoBar)) {
        padTo(bar.line1, platform::kScreenCols);
        padTo(bar.line2, platform::kScreenCols);
        FastWrite(0, kBarRow1, bar.line1);
        FastWrite(0, kBarRow2, bar.line2);
    }
    if (page == 1 && s.exitInfo.get(ei::wantsChat)) {
        crt.textAttr = ChatAttr();
        FastWrite(56, kBarRow2, PString("[WANTS CHAT]"));
    }
    crt.textAttr = attr;

    // Window and cursor: coordinates are the window's, which always starts
    // at the top left corner of the screen.
    int x = platform::WhereX(), y = platform::WhereY();
    if (page == kNoBar) {
        platform::Window(1, 1, platform::kScreenCols, platform::kScreenRows);
    } else {
        if (y > kDoorLines) y = kDoorLines;
        platform::Window(1, 1, platform::kScreenCols, kDoorLines);
    }
    // Window sends the cursor home, so the position read before it is set again here.
    platform::GotoXY(x, y);
    s.exitInfo.set(ei::statusPage, page);
}

uint8_t CallerAge() {
    PStr<8> birth = Session.exitInfo.get(ei::birthDate);
    int32_t month = host::StrNum(birth.substr(0, 2));
    int32_t day = host::StrNum(birth.substr(3, 2));
    int32_t year = host::StrNum(birth.substr(6, 2));
    platform::DateTime today = platform::Now();
    int32_t thisYear = today.year % 100;
    if (year > 99 || month < 1 || month > 12 || day < 1 || day > 31 || thisYear <= year) return 0;
    // Counts completed years, with one taken off until the birthday is reached. Born in month 6 of
    // year 04, a caller in month 3 of year 25 is 25 - 4 - 1 = 20, and turns 21 on the day itself.
    int32_t age = thisYear - year - 1;
    if (today.month > month || (today.month == month && today.day >= day)) ++age;
    return static_cast<uint8_t>(age);
}

// Runs configured command n, from 1 to 10. A blank command or one starting with '?' does nothing.
// '#' shows a display file, so "#NEWS" passes "NEWS", and leaves the clearing of the screen out.
// Anything else clears the screen, writes a prompt line and is run. Where a hook is not installed,
// its call is skipped.
void RunAltKeyCommand(uint8_t n) {
    if (n < 1 || n > 10) return;
    PString command = host::Trim(Session.config.get(cfg::sysopCommand(n)));
    if (command.empty() || command.front() == '?') return;
    if (command.front() == '#') {
        if (Hooks.displayFile) Hooks.displayFile(command.substr(1), PString("sS"), 1);
        return;
    }
    io::DoorClrScr();
    platform::WriteLn(platform::Output, PromptText(kPromptAltCommand));
    if (Hooks.runCommand) Hooks.runCommand(command);
}

}  // namespace zt::text
