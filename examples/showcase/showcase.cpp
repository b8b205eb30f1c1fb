// Showcase: a sample door on the Zintrak door kit. It shows what the kit
// offers beyond a terminal test: a menu from a display file with paging, the
// sysop's live status bar and its pages, the line editor and a form,
// formatted output with the caller's text shown as text, what the kit knows
// of the caller's terminal, the more prompt, a language prompt, the
// time-left warnings and an external program run on the caller's line.
#include <zintrak/door.h>

#include <string>

namespace {

std::string gColour = "nothing yet";

// The door's own status bar page: F8 on the sysop's keyboard shows it.
void showStatus() {
    zintrak::SetStatusLines("Showcase " ZINTRAK_VERSION " -- favourite colour: " + gColour,
                            "F1-F9 pages  F10 hides  Alt-Q back to the BBS  Up/Down time");
}

// Called at every minute the call loses; this door warns at five and less.
void onTimeWarning(unsigned minutes_left) {
    if (minutes_left > 5) return;
    if (minutes_left == 0) {
        zintrak::WriteLn("`F12:Time is up -- thanks for visiting!");
        return;
    }
    zintrak::WriteLn("`F14:Only " + std::to_string(minutes_left) + " " + zintrak::GetPromptText(40) +
                     " left in this call!`F7:");
}

void onExit() {
    zintrak::WriteLn();
    zintrak::WriteFormatLn("`F11:Back to the BBS. Come again, {}!`F7:", zintrak::GetCaller().handle);
    zintrak::WriteLog("Showcase: caller left the door");
}

void pressEnter() {
    zintrak::Write("`F7:" + zintrak::GetPromptText(258) + " ");
    zintrak::WaitForKeyIn("\r");
    zintrak::WriteLn();
}

const char* sourceName(zintrak::Source from) {
    switch (from) {
        case zintrak::Source::Record: return "the BBS's record";
        case zintrak::Source::Line: return "the line";
        case zintrak::Source::Measured: return "measured";
        case zintrak::Source::Default: break;
    }
    return "assumed";
}

void aboutYou() {
    zintrak::Caller c = zintrak::GetCaller();
    // The first time, the terminal is measured (a second or so) rather than
    // taken from the BBS's record.
    static bool measured = false;
    if (!measured) zintrak::WriteLn("Measuring your terminal...");
    zintrak::Terminal t = measured ? zintrak::GetTerminal() : zintrak::MeasureTerminal();
    measured = true;
    zintrak::ClearScreen();
    zintrak::WriteLn("`F15:About you`F7:");
    // The caller's name and location are their own text: as arguments they
    // show as they are, whatever codes they hold.
    zintrak::WriteFormatLn("Name      `F14:{}`F7:", c.name);
    zintrak::WriteFormatLn("From      {}", c.location);
    zintrak::WriteFormat("Security  {:<5}  Time left {} ", c.security, c.timeLeft);
    zintrak::WriteLn(zintrak::GetPromptText(40));  // the BBS's own text, codes and all
    zintrak::WriteFormatLn("Terminal  {} ({})", t.avatar ? "AVATAR" : t.ansi ? "ANSI" : "plain",
                           sourceName(t.from.ansi));
    zintrak::WriteFormatLn("Screen    {} x {} ({}, {})", t.columns, t.rows, sourceName(t.from.columns),
                           sourceName(t.from.rows));
    zintrak::WriteFormatLn("Line      {}{} bps{} ({})", t.speedAtLeast ? "at least " : "", t.speed,
                           t.utf8 ? ", UTF-8" : "", sourceName(t.from.speed));
    if (!t.type.empty()) zintrak::WriteFormatLn("Calls itself {}", t.type);
    zintrak::WriteLn();

    // The line editor: the last answer to start from, a length limit.
    zintrak::Write("Your favourite colour: ");
    zintrak::LineOptions colour;
    colour.maxLength = 30;
    if (gColour != "nothing yet") colour.value = gColour;
    std::string typed = zintrak::ReadLine(colour);
    if (!typed.empty()) gColour = typed;
    showStatus();
    zintrak::Write("Noted -- the sysop sees ");
    zintrak::WriteCallerText(gColour);
    zintrak::WriteLn(" on status page 8.");
    zintrak::WriteLn();

    // A form: TAB and Shift-TAB (or Up and Down) between its fields.
    zintrak::WriteLn("`F15:A form`F7: (TAB moves on, ENTER on the last field ends it, ESC leaves it)");
    int top = zintrak::GetCursorLine();
    zintrak::WriteLn("Birthday  ");
    zintrak::WriteLn("Phone     ");
    zintrak::WriteLn("Initials  ");
    zintrak::Form form;
    zintrak::Field birthday, phone, initials;
    birthday.mask = zintrak::kMaskDate;
    phone.mask = zintrak::kMaskPhone;
    initials.mask = "U.U.";
    birthday.column = phone.column = initials.column = 11;
    birthday.line = top;
    phone.line = top + 1;
    initials.line = top + 2;
    form.fields = {birthday, phone, initials};
    form.colour = 0x1F;
    form.activeColour = 0x1E;
    form.blank = '_';
    bool done = zintrak::RunForm(form);
    zintrak::MoveCursor(1, top + 3);
    if (done) {
        zintrak::WriteFormatLn("Thanks: {}, {}, {}", form.fields[0].value, form.fields[1].value, form.fields[2].value);
    } else {
        zintrak::WriteLn("Left as it was.");
    }
    pressEnter();
}

void countdown() {
    zintrak::ClearScreen();
    zintrak::WriteLn("Lines 1 to 40, a screenful at a time:");
    unsigned page = zintrak::GetCaller().screenLength;
    if (page < 5 || page > 60) page = 24;
    for (int i = 1; i <= 40; ++i) {
        zintrak::WriteLn("  line " + std::to_string(i));
        if (i % (page - 2) == 0 && zintrak::ShowMorePrompt() == 2) break;
    }
    pressEnter();
}

void shorterCall() {
    zintrak::Caller c = zintrak::GetCaller();
    if (c.timeLeft > 4) zintrak::AdjustTimeLeft(-static_cast<int>(c.timeLeft - 4));
    zintrak::WriteLn("Your call now has 4 minutes left; the warnings come at 3, 2 and 1.");
    pressEnter();
}

// The program runs on the caller's line: its output reaches the caller (and
// the sysop's screen), the caller's keys reach it.
void runDate() {
    zintrak::ClearScreen();
    zintrak::WriteLn("The BBS's clock says:");
    zintrak::RunCommand("sh -c 'date; printf \"Your name for the program: \"; read n; echo \"Hello, $n.\"'",
                        zintrak::RunOn::CallerLine);
    pressEnter();
}

void door() {
    zintrak::SetTimeWarning(onTimeWarning);
    zintrak::Start();
    zintrak::SetExitHook(onExit);
    showStatus();
    zintrak::ShowStatusPage(8);
    zintrak::SetUserActivity("Looking around the Showcase door");
    for (;;) {
        zintrak::ClearScreen();
        int key = zintrak::DisplayFile("SHOWMENU", "", true);
        if (key == zintrak::kDisplayMissing) {
            zintrak::WriteLn("[A] About you  [L] Lines  [T] Time  [D] Date  [Q] Quit");
            key = 0;
        }
        if (key == 0 || key == zintrak::kDisplayStopped) {
            zintrak::Write("`F15:Your choice: `F7:");
            key = zintrak::GetKey();
        }
        switch (key) {
            case 'a': case 'A': aboutYou(); break;
            case 'l': case 'L': countdown(); break;
            case 't': case 'T': shorterCall(); break;
            case 'd': case 'D': runDate(); break;
            case 'q': case 'Q': zintrak::Halt(0);
            default: break;
        }
    }
}

}  // namespace

int main() { return zintrak::RunDoor(door); }
