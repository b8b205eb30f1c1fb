// The sysop's status bar: every page's two rows as the video memory holds
// them, when a page is drawn at all, the door's window and cursor around it,
// direct video writes, the caller's age and the Alt-F sysop commands.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "control/commands.h"
#include "control/display.h"
#include "host/records.h"
#include "host/state.h"
#include "platform/crt.h"
#include "platform/dosfile.h"
#include "platform/fossil.h"
#include "support/testsupport.h"
#include "text/kitoptions.h"
#include "text/language.h"
#include "text/statusbar.h"

using namespace zt;
using platform::Crt;
using host::Session;
namespace cfg = host::configra;
namespace ei = host::exitinfo;

namespace {

// Follows from the settings Fresh makes: background 1 in the high four bits and foreground 15 in
// the low four, 1 * 16 + 15 = 0x1F.
constexpr uint8_t kBar = 0x1F;   // white on blue
// Background 4 and foreground 12 give 0x4C, and the blink bit 0x80 makes it 0xCC. It has to change
// together with chatFore and chatBack in Fresh.
constexpr uint8_t kChat = 0xCC;  // light red on red, blinking

// An 80-column row with each text starting at its column.
std::string Row(std::initializer_list<std::pair<int, std::string>> parts) {
    // Each part overwrites the blanks, so a later part wins where two overlap. A text running past
    // the edge makes the string longer than 80, and the final substr cuts it back. A column above
    // 80 would make replace throw.
    std::string r(80, ' ');
    for (const auto& [col, text] : parts) r.replace(col, text.size(), text);
    return r.substr(0, 80);
}

std::vector<uint8_t> RowAttrs(int row) {
    std::vector<uint8_t> a;
    for (int c = 0; c < platform::kScreenCols; ++c) a.push_back(platform::CellAttr(c, row));
    return a;
}

// All seven days get the same hours, so the paging state depends on the clock time alone and not
// on the weekday of the date a test picks.
void SetPagingHours(const char* start, const char* end) {
    for (int day = 0; day < 7; ++day) {
        Session.config.set(cfg::pageStart(day), start);
        Session.config.set(cfg::pageEnd(day), end);
    }
}

// The hook members are initialised when the fixture is built, before SetUp, so they hold the hooks
// as they were before the test body replaced them. TearDown puts them back even after a failed
// assertion, which keeps the recorders out of later tests.
class StatusBarTest : public ::testing::Test {
protected:
    void SetUp() override { Fresh(); }
    void TearDown() override {
        control::DisplayFileHook = savedDisplay;
        control::RunCommandHook = savedCommand;
        text::CloseLanguage();
    }

    // Fresh state: bar colours set, paging off by the hours (the clock says
    // 15:45) and no PageStat.RA in the system directory.
    void Fresh(const platform::DateTime* when = nullptr) {
        // The reset runs before the settings below, so nothing it does can undo them. The
        // table-driven tests call Fresh again for each case, because one fixture serves the whole
        // loop.
        when ? test::ResetRuntime(*when) : test::ResetRuntime();
        Session.config.set(cfg::statusFore, 15);
        Session.config.set(cfg::statusBack, 1);
        Session.config.set(cfg::chatFore, 12);
        Session.config.set(cfg::chatBack, 4);
        Session.systemDir = platform::FromHostPath(tmp.path()) + "\\";
        SetPagingHours("16:00", "18:00");
    }

    test::TempDir tmp;
    control::DisplayFileFunc savedDisplay = control::DisplayFileHook;
    control::RunCommandFunc savedCommand = control::RunCommandHook;
};

// Takes string literals: both overloads match a literal equally well, and C++ then prefers the one
// that is not a template. For numbers the template deduces V from the argument, which is why
// callers write uint16_t{2400} and not a bare int.
void Set(host::Str f, const char* v) { Session.exitInfo.set(f, v); }
template <typename F, typename V>
void Set(F f, V v) {
    Session.exitInfo.set(f, v);
}

struct PageCase {
    const char* name;
    uint8_t page;
    // A plain function pointer, so the setup lambdas cannot capture anything. They may use
    // kLongName, which has namespace scope, but not the local emsiName; that case repeats the name
    // as a literal.
    void (*setup)();
    std::string row1, row2;
};

// Together with " of " and kLongPlace this makes 34 + 4 + 20 = 58 characters, one more than the 57
// columns before the paging field. The last letter of the place and the whole speed are therefore
// cut.
const std::string kLongName = "Alexandra Konstantinopoulou-Smythe";  // 34
const std::string kLongPlace = "Llanfairpwllgwyngyll";               // 20

}  // namespace

// Covers pages 1 to 9; page 10, which blanks the bar, has its own test. Rows 23 and 24 are counted
// from 0, so they are the last two of the 25 screen lines.
TEST_F(StatusBarTest, EveryPageShowsItsFieldsInTheirColumns) {
    // 32 characters, so with " of Kingston upon Hull" the text reaches 54 before the speed is
    // added. The [EMSI] marker at column 51 leaves room for only 50, where a call without the
    // marker has 57.
    const std::string emsiName = "Maximilian Alexander Worthington";
    // Some expected columns come from padding or alignment. The security level fills five places
    // and a space, the language name ends in column 64, and the second EMSI text ends in column
    // 78: "Mailer 1.0" has 10 characters and starts at 69, "X" starts at 78. Flags print the
    // lowest bit first, so 0x01 is X------- and 0x80 is -------X. Dates stored as month-day-year
    // are shown as day, month name, year.
    const PageCase cases[] = {
        {"page 1, ANSI and AVATAR caller", 1,
         [] {
             Set(ei::userName, "John Doe");
             Set(ei::userLocation, "Springfield");
             Set(ei::baudRate, uint16_t{2400});
             Set(ei::securityLevel, uint16_t{100});
             Set(ei::timeLeft, uint16_t{45});
             Session.nodeNumber = 3;
             Session.ansi = Session.avatar = true;
         },
         Row({{0, "John Doe of Springfield at 2400 bps"}, {58, "[PAGE OFF]"}, {69, "[Line: 3]"}}),
         Row({{0, "Security: 100   Time: 45 mins"}, {43, "[ANSI]"}, {50, "[AVT]"}, {69, "[F9]=Help"}})},
        {"page 1, RIP caller on an EMSI session, error-free, paging on", 1,
         [] {
             Set(ei::userName, "Maximilian Alexander Worthington");
             Set(ei::userLocation, "Kingston upon Hull");
             Set(ei::baudRate, uint16_t{9600});
             Set(ei::errorFree, uint8_t{1});
             Session.modem.set(host::modemra::connectSuffix, "V42BIS");
             Set(ei::emsiSession, uint8_t{1});
             Set(ei::ripGraphics, uint8_t{1});
             Set(ei::sysopNext, uint8_t{1});
             Set(ei::securityLevel, uint16_t{5});
             Session.ansi = Session.avatar = true;
             SetPagingHours("15:00", "16:00");
         },
         Row({{0, (emsiName + " of Kingston upon Hull at 9600/V42BIS bps").substr(0, 50)},
              {51, "[EMSI]"},
              {58, "[PAGE ON]"},
              {69, "[Line: 1]"}}),
         Row({{0, "Security: 5     Time: 0 mins"}, {38, "[SN]"}, {43, "[RIP]"}, {69, "[F9]=Help"}})},
        {"page 1, long line cut before the paging field, TTY caller", 1,
         [] {
             Set(ei::userName, kLongName.c_str());
             Set(ei::userLocation, kLongPlace.c_str());
             Set(ei::baudRate, uint16_t{14400});
             Set(ei::errorFree, uint8_t{1});
             Session.modem.set(host::modemra::connectSuffix, "/ARQ");
             Set(ei::securityLevel, uint16_t{32000});
             Set(ei::timeLeft, uint16_t{1440});
             Session.nodeNumber = 12;
         },
         Row({{0, (kLongName + " of " + kLongPlace + " at 14400/ARQ bps").substr(0, 57)},
              {58, "[PAGE OFF]"},
              {69, "[Line:12]"}}),
         Row({{0, "Security: 32000 Time: 1440 mins"}, {69, "[F9]=Help"}})},
        {"page 2", 2,
         [] {
             Set(ei::voicePhone, "555-1234");
             Set(ei::dataPhone, "555-9876");
             Set(ei::lastCallTime, "14:30");
             Set(ei::lastCallDate, "07-01-26");
             Set(ei::firstCallDate, "01-15-90");
             Set(ei::timesCalled, int32_t{42});
             Set(ei::birthDate, "05-20-01");
         },
         Row({{0, "Voice#: 555-1234"}, {22, "Last Call    : 14:30 on 01-Jul-26  First Call : 15-Jan-90"}}),
         Row({{0, "Data #: 555-9876"}, {22, "Times Called : 42"}, {47, "Age : 25"}, {58, "Birthdate : 20-May-01"}})},
        {"page 3, negative counts show as 0", 3,
         [] {
             Set(ei::uploadKb, int32_t{1200});
             Set(ei::uploadFiles, int32_t{12});
             Set(ei::downloadKb, int32_t{3400});
             Set(ei::downloadFiles, int32_t{-5});
             Set(ei::flags(0), uint8_t{0x01});
             Set(ei::flags(1), uint8_t{0x80});
             Set(ei::flags(2), uint8_t{0xFF});
         },
         Row({{0, "UpLoads: 1200k, 12 files"}, {32, "Downloads: 3400k, 0 files"}}),
         Row({{0, "Flags: (A):X-------  (B):-------X  (C):XXXXXXXX  (D):--------"}})},
        {"page 4 with an event and a comment", 4,
         [] {
             Set(ei::lastCallerName, "Jane Roe");
             Set(ei::totalCalls, int32_t{1234});
             Set(ei::eventPending, uint8_t{1});
             Set(ei::eventTime, "03:00");
             Set(ei::eventErrorLevel, uint8_t{99});
             Set(ei::userComment, "  likes cats  ");
         },
         Row({{0, "Last Caller: Jane Roe    Total System Calls : 1234"}, {67, "[Time:15:45]"}}),
         Row({{0, "Next Event: 03:00, errlvl: 99, Com: likes cats"}})},
        {"page 4, event flag other than 1, blank comment", 4,
         [] {
             Set(ei::eventPending, uint8_t{2});
             Set(ei::eventTime, "03:00");
             Set(ei::userComment, "   ");
         },
         Row({{0, "Last Caller:     Total System Calls : 0"}, {67, "[Time:15:45]"}}),
         Row({{0, "Next Event: none, errlvl: 0"}})},
        {"page 5, language name ending in column 64", 5,
         [] {
             Set(ei::msgsPosted, uint16_t{17});
             Set(ei::highRead, int32_t{250});
             Set(ei::groupNumber, uint16_t{3});
             Set(ei::userHandle, "JD");
             text::Language.record.name = "English";
         },
         Row({{0, "Msgs posted    : 17"}, {29, "Highread : 250"}, {58, "English"}, {67, "Group : 3"}}),
         Row({{0, "Netmail credit : 0"}, {29, "Handle   : JD"}})},
        {"page 6 on a caller's line", 6,
         [] {
             test::StartScriptedSession(true, false);
             platform::Fossil.ports[0].line.binding = "telnet:0.0.0.0:2323,utf8";
             Set(ei::screenLength, uint16_t{24});
         },
         Row({{0, "Node: 1  Port: COM1  Line: telnet:0.0.0.0:2323,utf8"}}),
         Row({{0, "Emulation: ANSI  Characters: UTF-8  Screen: 24 lines"}})},
        {"page 6 on a local call", 6,
         [] {
             Session.localMode = true;
             Session.nodeNumber = 2;
             Session.ansi = Session.avatar = true;
             Set(ei::ripGraphics, uint8_t{1});
             Set(ei::screenLength, uint16_t{25});
         },
         Row({{0, "Node: 2  Port: local  Line: local"}}),
         Row({{0, "Emulation: AVATAR + RIP  Characters: CP437  Screen: 25 lines"}})},
        {"page 7 without EMSI", 7, [] { Set(ei::emsiText1, "ignored"); },
         Row({{0, "No EMSI session on this call."}}), Row({})},
        {"page 7, last word moves to line 2", 7,
         [] {
             Set(ei::emsiSession, uint8_t{1});
             Set(ei::emsiText1, "Example BBS, Springfield");
             Set(ei::emsiText2, "Mailer 1.0");
         },
         Row({{0, "EMSI caller ID: Example BBS, "}}),
         Row({{0, "EMSI details: Springfield"}, {69, "Mailer 1.0"}})},
        {"page 7, text without a space stays on line 1", 7,
         [] {
             Set(ei::emsiSession, uint8_t{1});
             Set(ei::emsiText1, "EXAMPLE");
             Set(ei::emsiText2, "X");
         },
         Row({{0, "EMSI caller ID: EXAMPLE"}}), Row({{0, "EMSI details: "}, {78, "X"}})},
        {"page 8, blank by default", 8, [] {}, Row({}), Row({})},
        {"page 8 with the door's texts", 8, [] { text::KitOptions.extraLine1 = "Extra one"; },
         Row({{0, "Extra one"}}), Row({})},
        {"page 9", 9, [] {},
         Row({{0, "ALT: [C]hat [E]dit [J]Dos shell [H]angup [L]ockOut [N]extOn [Q]uit to BBS"}}),
         Row({{0, "     [S]ecurity [O]verride Paging  \x18-Inc Time \x19-Dec Time  [F1]-[F7]=Extra Stats"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed before each case, not only for the fields: an unforced request for the page
        // already shown draws nothing, and the first three cases all ask for page 1. The setup
        // must come after it, or its values would be reset.
        Fresh();
        c.setup();
        text::StatusLine(c.page);
        EXPECT_EQ(test::ScreenRow(23), c.row1);
        EXPECT_EQ(test::ScreenRow(24), c.row2);
        // The whole row is compared, so blank cells must carry the bar colour too, not just those
        // with text.
        EXPECT_EQ(RowAttrs(23), std::vector<uint8_t>(80, kBar));
        EXPECT_EQ(RowAttrs(24), std::vector<uint8_t>(80, kBar));
        EXPECT_EQ(Session.exitInfo.get(ei::statusPage), c.page);
    }
}

// The drawn page is spoilt with a # in video memory, which shows whether a later call redraws: the
// mark survives a skipped call and is overwritten by a real one.
TEST_F(StatusBarTest, ShownPageIsRedrawnOnlyWhenForced) {
    Set(ei::userName, "John Doe");
    text::StatusLine(1);
    ASSERT_EQ(test::ScreenRow(23).substr(0, 8), "John Doe");

    platform::CellChar(0, 23) = '#';
    text::StatusLine(1);
    EXPECT_EQ(platform::CellChar(0, 23), '#');
    // Page numbers outside 1 to 20 neither draw nor change the recorded page.
    for (uint8_t ignored : {0, 21, 255}) {
        text::StatusLine(ignored);
        EXPECT_EQ(platform::CellChar(0, 23), '#') << int(ignored);
        EXPECT_EQ(Session.exitInfo.get(ei::statusPage), 1) << int(ignored);
    }
    // Adding 10 to a page number forces the redraw, so 11 means page 1 even though it is already
    // shown, and the recorded page stays in the range 1 to 10.
    text::StatusLine(11);
    EXPECT_EQ(test::ScreenRow(23).substr(0, 8), "John Doe");

    // An unforced change of page draws.
    text::StatusLine(9);
    EXPECT_EQ(test::ScreenRow(23).substr(0, 4), "ALT:");
    EXPECT_EQ(Session.exitInfo.get(ei::statusPage), 9);
}

TEST_F(StatusBarTest, PageTenBlanksTheBarAndGivesTheDoorAllLines) {
    platform::ScriptLine& line = test::StartScriptedSession();
    text::StatusLine(1);
    // The window limits count from 0, so 22 means the door has 23 lines and the bar keeps the last
    // two.
    EXPECT_EQ(Crt.windMaxY, 22);
    platform::GotoXY(5, 20);
    // Throws away what the session has sent so far, so that the check further down sees only what
    // page 10 itself might send.
    test::TakeSent(line);

    text::StatusLine(10);
    EXPECT_EQ(test::ScreenRow(23), Row({}));
    EXPECT_EQ(test::ScreenRow(24), Row({}));
    // Attribute 7 is light grey on black: the bar colour has to go as well as the text, since the
    // door may now write on these lines.
    EXPECT_EQ(RowAttrs(23), std::vector<uint8_t>(80, 7));
    EXPECT_EQ(RowAttrs(24), std::vector<uint8_t>(80, 7));
    EXPECT_EQ(Crt.windMaxY, 24);
    EXPECT_EQ(std::make_pair(platform::WhereX(), platform::WhereY()), std::make_pair(5, 20));
    EXPECT_EQ(Session.exitInfo.get(ei::statusPage), 10);
    EXPECT_EQ(test::TakeSent(line), "") << "the bar never reaches the caller";

    // Forced while page 10 is shown: nothing is drawn.
    platform::CellChar(0, 24) = 'X';
    // 20 is the forced form of page 10. The X must survive, because by now these rows belong to
    // the door and a second blanking would wipe its output.
    text::StatusLine(20);
    EXPECT_EQ(platform::CellChar(0, 24), 'X');
    EXPECT_EQ(Crt.windMaxY, 24);
}

TEST_F(StatusBarTest, CursorBelowTheDoorWindowMovesUpToLine23) {
    // Cursor positions and windowLines count from 1, as Window and GotoXY do. The want fields give
    // the cursor and window height after the page is drawn.
    struct Case {
        int windowLines, x, y;
        uint8_t page;
        int wantX, wantY, wantLines;
    };
    const Case cases[] = {
        {25, 7, 24, 1, 7, 23, 23},  {25, 80, 25, 2, 80, 23, 23}, {25, 1, 12, 3, 1, 12, 23},
        {25, 40, 23, 9, 40, 23, 23}, {23, 9, 23, 10, 9, 23, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "page " << int(c.page) << " at " << c.x << "," << c.y);
        Fresh();
        platform::Window(1, 1, 80, c.windowLines);
        platform::GotoXY(c.x, c.y);
        text::StatusLine(c.page);
        EXPECT_EQ(platform::WhereX(), c.wantX);
        EXPECT_EQ(platform::WhereY(), c.wantY);
        EXPECT_EQ(Crt.windMinY, 0);
        // windMaxY counts from 0, hence the added 1 to compare it with a number of lines.
        EXPECT_EQ(Crt.windMaxY + 1, c.wantLines);
        EXPECT_EQ(Crt.windMaxX, 79);
    }
}

TEST_F(StatusBarTest, WantsChatMarkerBlinksAndTheConsoleKeepsItsColour) {
    EXPECT_EQ(text::StatusAttr(), kBar);
    EXPECT_EQ(text::ChatAttr(), kChat);
    Set(ei::wantsChat, uint8_t{1});
    // A colour that neither the bar nor the marker uses, so the check after the draw fails if
    // StatusLine leaves its own attribute behind.
    Crt.textAttr = 0x2A;
    text::StatusLine(1);
    EXPECT_EQ(Crt.textAttr, 0x2A);
    EXPECT_EQ(test::ScreenRow(24).substr(56, 12), "[WANTS CHAT]");
    std::vector<uint8_t> want(80, kBar);
    // The marker is 12 characters long and starts at column 56, so it covers columns 56 to 67. The
    // cells on both sides must keep the bar colour.
    for (int c = 56; c < 68; ++c) want[c] = kChat;
    EXPECT_EQ(RowAttrs(24), want);

    // Only page 1 carries the marker.
    text::StatusLine(2);
    // wantsChat is still set here, so a plain bar shows that the page decides and not only the
    // flag.
    EXPECT_EQ(RowAttrs(24), std::vector<uint8_t>(80, kBar));

    Session.config.set(cfg::chatFore, 14);
    Session.config.set(cfg::chatBack, 0);
    // Shows that the attribute is computed from the settings: 0x80 for blinking, background 0,
    // foreground 14 = 0x0E, together 0x8E.
    EXPECT_EQ(text::ChatAttr(), 0x8E);
}

TEST_F(StatusBarTest, FastWriteCutsAtTheRightEdgeAndLeavesTheCursor) {
    platform::GotoXY(3, 4);
    Crt.textAttr = 0x4E;
    // FastWrite counts columns and rows from 0, unlike GotoXY. From column 75 only five cells
    // remain, so ABCDE is written and FGH is dropped.
    text::FastWrite(75, 3, PString("ABCDEFGH"));
    EXPECT_EQ(test::ScreenRow(3).substr(70), "     ABCDE");
    EXPECT_EQ(test::ScreenRow(4), Row({})) << "nothing wraps to the next row";
    for (int c = 75; c < 80; ++c) EXPECT_EQ(platform::CellAttr(c, 3), 0x4E);
    // The cell just left of the text keeps the default attribute, so the write touches only its
    // own cells.
    EXPECT_EQ(platform::CellAttr(74, 3), 7);
    EXPECT_EQ(std::make_pair(platform::WhereX(), platform::WhereY()), std::make_pair(3, 4));

    // Fills the last row including the bottom right corner, where ordinary console output could
    // scroll the screen; direct writes must not.
    text::FastWrite(0, 24, PString(std::string(80, '=')));
    EXPECT_EQ(test::ScreenRow(24), std::string(80, '='));

    // A try block instead of EXPECT_THROW, because the error code is checked as well. ADD_FAILURE
    // is reached only if the call returns normally.
    try {
        text::FastWrite(0, 25, PString("x"));
        ADD_FAILURE() << "row 25 was accepted";
    } catch (const platform::ProgramRunError& e) {
        EXPECT_EQ(e.code, 255);
    }
}

TEST_F(StatusBarTest, CallerAgeCountsWholeYears) {
    struct Case {
        const char* birth;
        uint16_t year;
        uint8_t month, day;
        int age;
    };
    // Birth dates are month-day-year. On 19 May 1995 a caller born 05-20-70 is 24, and from the
    // 20th on 25, so the birthday itself counts. Results that would be negative give 0: 05-20-95
    // seen in March 1995, 05-20-96 in 1995, and year 70 seen in 2026. A month outside 1 to 12, day
    // 0 or 32, and text that is not a date also give 0.
    const Case cases[] = {
        {"05-20-70", 1995, 5, 19, 24}, {"05-20-70", 1995, 5, 20, 25}, {"05-20-70", 1995, 6, 1, 25},
        {"05-20-70", 1995, 4, 30, 24}, {"12-31-94", 1995, 12, 31, 1}, {"05-20-95", 1995, 3, 1, 0},
        {"05-20-96", 1995, 12, 31, 0}, {"05-20-70", 2026, 7, 4, 0},   {"13-01-70", 1995, 5, 20, 0},
        {"00-10-70", 1995, 5, 20, 0},  {"05-32-70", 1995, 5, 20, 0},  {"05-00-70", 1995, 5, 20, 0},
        {"xx-yy-zz", 1995, 5, 20, 0},  {"", 1995, 5, 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.birth << " on " << c.year << "-" << int(c.month) << "-" << int(c.day));
        platform::DateTime when{c.year, c.month, c.day, 0, 12, 0, 0, 0};
        // The clock has to be set through the reset, and the birth date stored after it, since
        // CallerAge takes no arguments and works from these two.
        Fresh(&when);
        Set(ei::birthDate, c.birth);
        EXPECT_EQ(text::CallerAge(), c.age);
    }
}

namespace {

// Kept at file scope because the recorders below are free functions with no access to the fixture.
// The test clears both before each case of its table.
std::vector<std::string> Calls;
std::string ScreenAtCommand;

uint8_t RecordDisplay(const PString& name, const PString& stopKeys, uint8_t paging) {
    // to_string promotes the uint8_t to int, so paging is recorded as a digit and not as a raw
    // character.
    Calls.push_back("display " + name.str() + " " + stopKeys.str() + " " + std::to_string(paging));
    return 0;
}
void RecordCommand(const PString& command) {
    Calls.push_back("run " + command.str());
    // Copies the console text at the moment the command would start. Looking at the console after
    // RunAltKeyCommand returns could not tell whether the notice came before or after the command.
    ScreenAtCommand = test::Console.text;
}

}  // namespace

TEST_F(StatusBarTest, AltKeyCommandsShowFilesOrRunPrograms) {
    struct Case {
        const char* entry;
        std::vector<std::string> calls;
    };
    // Outer blanks are trimmed before the first character is looked at, so "  ?DOOR.BAT" is still
    // skipped. A leading # is removed and the rest goes to the display hook with stop keys sS and
    // paging 1. Anything else is run as a command, with inner text such as *N passed on unchanged.
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"?Help text", {}},
        {"  ?DOOR.BAT", {}},
        {"#FILE", {"display FILE sS 1"}},
        {"  #NEWS  ", {"display NEWS sS 1"}},
        {"  DOOR.BAT *N  ", {"run DOOR.BAT *N"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        Fresh();
        platform::ScriptLine& line = test::StartScriptedSession();
        control::DisplayFileHook = RecordDisplay;
        control::RunCommandHook = RecordCommand;
        Calls.clear();
        ScreenAtCommand.clear();
        Session.config.set(cfg::sysopCommand(4), c.entry);
        test::TakeSent(line);
        text::RunAltKeyCommand(4);
        EXPECT_EQ(Calls, c.calls);
        if (c.calls.empty()) {
            // Entries that lead to no call must also leave the caller's screen alone, so not even
            // a clear may be sent.
            EXPECT_EQ(test::TakeSent(line), "");
        }
    }

    // A program: both screens cleared and the notice written before it runs.
    Fresh();
    tools::HostTreeOptions tree;
    tree.dir = tmp.path();
    test::MakeTree(tree);
    Session.workDir = platform::FromHostPath(tmp.path()) + "\\";
    // Loads the language from the tree just made, which supplies the prompt text read next.
    // TearDown closes it again.
    test::InDir(tmp.path(), [] { text::LoadLanguage(); });
    const std::string notice = text::PromptText(473).str();
    // An empty notice would make the searches below match a bare line end, and the test would pass
    // without proving anything.
    ASSERT_FALSE(notice.empty());
    platform::ScriptLine& line = test::StartScriptedSession();
    control::RunCommandHook = RecordCommand;
    Session.config.set(cfg::sysopCommand(10), "DOOR.BAT");
    // Both outputs are emptied just before the call, so a clear left over from starting the
    // session cannot be taken for the one under test.
    test::Console.text.clear();
    test::TakeSent(line);
    text::RunAltKeyCommand(10);
    const std::string sent = test::TakeSent(line);
    // The ANSI sequence that clears the caller's screen. The search for the notice starts at its
    // position, which proves the order: clear first, then text.
    std::size_t clear = sent.find("\x1b[2J");
    ASSERT_NE(clear, std::string::npos) << sent;
    EXPECT_NE(sent.find(notice + "\r\n", clear), std::string::npos) << sent;
    std::size_t cls = ScreenAtCommand.find("<CLS>");
    // Must be an ASSERT, since a search starting at npos finds nothing and would only add a
    // misleading second failure.
    ASSERT_NE(cls, std::string::npos) << ScreenAtCommand;
    EXPECT_NE(ScreenAtCommand.find(notice + "\r\n", cls), std::string::npos) << ScreenAtCommand;
}
