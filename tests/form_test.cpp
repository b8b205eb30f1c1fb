// Forms by scripted keys: format masks (digits, letters, upper case, dates,
// phone numbers, literals), moving between fields, required fields and
// dates checked at the end, ESC, colours, a plain terminal's fields in
// order, and an idle form that wakes at most once a tick. The caller's
// screen (libvterm) stays the sysop's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/state.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "support/testsupport.h"
#include "support/vtscreen.h"
#include "zintrak/door.h"

using namespace zt;
using host::Session;

namespace {

class FormTest : public ::testing::Test {
protected:
    void start(bool ansi = true, bool avatar = false) {
        test::ResetRuntime();
        test::CaptureConsole();
        line = &test::StartScriptedSession(ansi, avatar);
    }
    void SetUp() override { start(); }
    void expectSamePicture() { test::ExpectCallerSeesLocalScreen(line->fromDoor); }
    platform::ScriptLine* line = nullptr;
};

zintrak::Field freeText(int column, int row) {
    zintrak::Field f;
    f.column = column;
    f.line = row;
    return f;
}

zintrak::Field masked(int column, int row, const char* mask, std::string value = "") {
    zintrak::Field f = freeText(column, row);
    f.mask = mask;
    f.value = std::move(value);
    return f;
}

std::string row(int r, std::size_t from, std::size_t n) { return test::ScreenRow(r).substr(from, n); }

}  // namespace

// One masked field per case: the keys typed, then what the field holds and
// shows.
TEST_F(FormTest, FormatMasks) {
    const struct {
        const char* mask;
        const char* start;
        const char* keys;
        const char* value;
        const char* shown;
    } cases[] = {
        {zintrak::kMaskDate, "", "07x042026", "07-04-2026", "07-04-2026"},
        {zintrak::kMaskPhone, "", "555-123 4567", "(555) 123-4567", "(555) 123-4567"},
        {zintrak::kMaskPhone, "", "555", "(555", "(555)    -    "},
        {"UUU-999", "", "ab1c123", "ABC-123", "ABC-123"},
        {"AAA", "", "a1Bc", "aBc", "aBc"},
        {"!!X", "", "a-b", "A-b", "A-b"},
        {"\\9:99", "", "12", "9:12", "9:12"},
        {"U.U.", "", "jd", "J.D.", "J.D."},                                       // closing literals kept
        {"U.U.", "", "j", "J", "J. ."},
        {zintrak::kMaskDate, "12252025", "", "12-25-2025", "12-25-2025"},        // the literals left out
        {zintrak::kMaskDate, "12-25-2025", "\x1b[H\x1b[C\x1b[C23", "12-23-2025", "12-23-2025"},
        {"999-999", "123456", "\b\b", "123-4", "123-4  "},                      // the cursor starts at the end
        {"99-99", "1225", "\x1b[H\x1b[C\x1b[C\x7f", "12- 5", "12- 5"},
        {"99-99", "1225", "\x19" "1", "1", "1 -  "},
        {"99", "", "1234", "12", "12"},  // past the end nothing goes in
    };
    for (const auto& c : cases) {
        start();
        zintrak::Form form;
        form.fields = {masked(5, 3, c.mask, c.start)};
        line->toDoor = std::string(c.keys) + "\r";
        EXPECT_TRUE(zintrak::RunForm(form)) << c.mask << " " << c.keys;
        EXPECT_EQ(form.fields[0].value, c.value) << c.mask << " " << c.keys;
        EXPECT_EQ(row(2, 4, std::string(c.shown).size()), c.shown) << c.mask << " " << c.keys;
        expectSamePicture();
    }
}

// TAB, Down and ENTER go on, Shift-TAB and Up go back, round the ends; the
// field edited last is the form's current one.
TEST_F(FormTest, KeysMoveBetweenFields) {
    zintrak::Form form;
    zintrak::Field name = freeText(10, 2);
    name.maxLength = 12;
    form.fields = {name, masked(10, 3, "99-99"), masked(10, 4, "999")};
    form.colour = 0x1F;
    form.activeColour = 0x70;
    // Name, TAB to the date, Shift-TAB back (its end), TAB TAB to the
    // number, Down round to the name, Up round to the number, ENTER there
    // ends the form.
    line->toDoor = "Ann\t07\x1b[Zie\t\t42\x1b[B!\x1b[A3\r";
    EXPECT_TRUE(zintrak::RunForm(form));
    EXPECT_EQ(form.fields[0].value, "Annie!");
    EXPECT_EQ(form.fields[1].value, "07");
    EXPECT_EQ(form.fields[2].value, "423");
    EXPECT_EQ(form.current, 2u);
    EXPECT_EQ(row(1, 9, 12), "Annie!      ");
    EXPECT_EQ(platform::CellAttr(9, 1), 0x1F);   // fields in their colour
    EXPECT_EQ(platform::CellAttr(20, 1), 0x1F);  // ... the blanks too
    EXPECT_EQ(platform::CellAttr(8, 1), 0x07);   // nothing outside them
    EXPECT_EQ(platform::Crt.textAttr, 0x07);     // the door's attribute back
    expectSamePicture();
}

// ENTER on the last field ends the form only when every required field is
// filled and every date is real: else the first that is not is edited
// again, with a bell. ESC ends it at once; the values stay.
TEST_F(FormTest, RequiredFieldsAndDatesAreCheckedAtTheEnd) {
    zintrak::Form form;
    zintrak::Field name = freeText(1, 1);
    name.required = true;
    zintrak::Field date = masked(1, 2, zintrak::kMaskDate);
    form.fields = {name, date};
    // ENTER twice: the empty name comes back; then a 30 February, then the 28th.
    line->toDoor = "\r\rBo\r02302024\r\x1b[H\x1b[C\x1b[C28\r";
    EXPECT_TRUE(zintrak::RunForm(form));
    EXPECT_EQ(form.fields[0].value, "Bo");
    EXPECT_EQ(form.fields[1].value, "02-28-2024");
    EXPECT_EQ(std::count(line->fromDoor.begin(), line->fromDoor.end(), '\a'), 2);

    start();
    form.fields = {masked(1, 1, "999", "12"), date};
    form.current = 0;
    line->toDoor = "3\x1b";
    EXPECT_FALSE(zintrak::RunForm(form));
    EXPECT_EQ(form.fields[0].value, "123");
    EXPECT_EQ(form.current, 0u);
}

// Leap years for a date with its year: 29 February only in one.
TEST_F(FormTest, TheTwentyNinthOfFebruary) {
    const struct {
        const char* mask;
        const char* keys;
        bool real;
    } cases[] = {{zintrak::kMaskDate, "02292024", true},       {zintrak::kMaskDate, "02292023", false},
                 {zintrak::kMaskDate, "02292000", true},       {zintrak::kMaskDate, "02291900", false},
                 {zintrak::kMaskShortDate, "022924", true},    {zintrak::kMaskShortDate, "022923", false},
                 {zintrak::kMaskDate, "13012024", false},      {zintrak::kMaskDate, "04312024", false}};
    for (const auto& c : cases) {
        start();
        zintrak::Form form;
        form.fields = {masked(1, 1, c.mask)};
        // A date that is not real is edited again: ESC then ends it.
        line->toDoor = std::string(c.keys) + "\r\x1b";
        EXPECT_EQ(zintrak::RunForm(form), c.real) << c.keys;
    }
}

// A plain terminal's cursor cannot go back up: each field at the cursor on a
// line of its own, in order, each checked as it is left.
TEST_F(FormTest, APlainTerminalFillsTheFieldsInOrder) {
    start(false, false);
    zintrak::Form form;
    zintrak::Field name = freeText(30, 10);
    name.required = true;
    form.fields = {name, masked(30, 11, "999")};
    form.blank = '_';
    line->toDoor = "\x1b[Z\rAl\x1b[A\t12\r";
    EXPECT_TRUE(zintrak::RunForm(form));
    EXPECT_EQ(form.fields[0].value, "Al");
    EXPECT_EQ(form.fields[1].value, "12");
    EXPECT_EQ(row(0, 0, 5), "Al___");
    EXPECT_EQ(row(1, 0, 4), "12_ ");
    EXPECT_EQ(line->fromDoor.find('\x1b'), std::string::npos);
    expectSamePicture();
}

// A form nobody types in sleeps between polls: at most one wake a tick
// until the inactivity limit ends the call.
TEST_F(FormTest, AnIdleFormWakesAtMostOnceATick) {
    Session.onInactivity = [](uint16_t minutes) { return minutes >= 1; };
    zintrak::Form form;
    form.fields = {masked(1, 1, zintrak::kMaskDate)};
    int64_t waits = platform::SimulatedIdleWaits();
    int32_t t0 = platform::BiosTicks();
    auto halt = test::HaltOf([&] { zintrak::RunForm(form); });
    ASSERT_TRUE(halt);
    int32_t ticks = platform::BiosTicks() - t0;
    EXPECT_GE(ticks, 1092);
    EXPECT_LE(platform::SimulatedIdleWaits() - waits, ticks);
}

// A field below the door's window (the status bar takes lines 24 and 25)
// is edited on its last line, each key drawn once.
TEST_F(FormTest, FieldsStayAboveTheStatusBar) {
    zintrak::ShowStatusPage(1);
    zintrak::Form form;
    form.fields = {masked(1, 25, "999")};
    line->toDoor = "42\r";
    EXPECT_TRUE(zintrak::RunForm(form));
    EXPECT_EQ(form.fields[0].value, "42");
    EXPECT_EQ(row(22, 0, 3), "42 ");
    EXPECT_EQ(platform::WhereY(), 23);
    EXPECT_EQ(std::count(line->fromDoor.begin(), line->fromDoor.end(), '4'), 1) << line->fromDoor;
}
