// Showcase: a sample door on the Zintrak door kit. It shows what the kit
// offers beyond a terminal test: a menu from a display file with paging, the
// sysop's live status bar and its pages, line input, the more prompt, a
// language prompt, the time-left warnings and an external program run on
// the caller's line.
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
    zintrak::WriteLn("`F11:Back to the BBS. Come again, " + zintrak::GetCaller().handle + "!`F7:");
    zintrak::WriteLog("Showcase: caller left the door");
}

void pressEnter() {
    zintrak::Write("`F7:" + zintrak::GetPromptText(258) + " ");
    zintrak::WaitForKeyIn("\r");
    zintrak::WriteLn();
}

void aboutYou() {
    zintrak::Caller c = zintrak::GetCaller();
    zintrak::ClearScreen();
    zintrak::WriteLn("`F15:About you`F7:");
    zintrak::WriteLn("Name      " + c.name);
    zintrak::WriteLn("From      " + c.location);
    zintrak::WriteLn("Security  " + std::to_string(c.security));
    zintrak::WriteLn("Time left " + std::to_string(c.timeLeft) + " " + zintrak::GetPromptText(40));
    zintrak::WriteLn(std::string("Terminal  ") + (c.avatar ? "AVATAR" : c.ansi ? "ANSI" : "plain"));
    zintrak::WriteLn();
    zintrak::Write("Your favourite colour: ");
    std::string colour = zintrak::ReadLine(30);
    if (!colour.empty()) gColour = colour;
    showStatus();
    zintrak::WriteLn("Noted -- the sysop sees it on status page 8.");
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
