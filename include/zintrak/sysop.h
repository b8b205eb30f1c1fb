// The sysop's status bar with its pages, the sysop's hotkeys and the caller's
// time left. Part of <zintrak/door.h>.
//
// The status bar is two lines at the foot of the sysop's screen, never seen
// by the caller. F1-F9 show its pages (1 caller, 2 phones and dates, 3 files
// and messages, 4 system and clock, 5 flags, 6 comment and times, 7 EMSI,
// 8 the door's own two lines, 9 key help), F10 hides it. The sysop's hotkeys
// work from the start: Alt-Q back to the BBS, Alt-H hang up, Alt-L lock out,
// Alt-J shell, Alt-S security, Alt-O paging, Alt-N sysop next, Alt-G line
// noise, Up/Down a minute more or less, Alt-F1..Alt-F10 the BBS's commands.
#pragma once

#include <string_view>

namespace zintrak {

// Shows status bar page 1-9, or hides it with 10 (the door then has all 25
// lines, else lines 1-23).
void ShowStatusPage(int page);

// Frozen, the sysop's keys no longer change the status bar (the hotkeys
// themselves still work). Not frozen at start.
void FreezeStatusBar(bool frozen);

// The two lines of status page 8, the door's own (up to 80 characters each).
// A shown page 8 is drawn again.
void SetStatusLines(std::string_view line1, std::string_view line2);

// A sysop hotkey: handler runs when the sysop presses the key with PC scan
// code scan_code (0-150; for example 0x2E Alt-C, 0x3B F1 ... ), replacing
// what the kit does with it; nullptr leaves the key to the door as an
// extended key. Hotkeys do not nest. F1-F10 always show status pages.
using Hotkey = void (*)();
void SetHotkey(int scan_code, Hotkey handler);

// Gives the caller minutes more (positive) or takes them (negative); the
// status bar shows it at once. The time warnings and the end of a call
// whose time is used up come as its minutes pass.
void AdjustTimeLeft(int minutes);

// Called each time a minute of the call is used up (by the clock, or by
// the sysop's Down key), with the minutes then left; at 0 the kit ends the
// call after the handler. nullptr restores the kit's own handler, which
// warns at 3, 2 and 1 minutes (language prompts 65 and 40) and says prompt
// 64 at the end.
void SetTimeWarning(void (*handler)(unsigned minutes_left));

// Hangs up on a caller who types nothing for minutes (1-60; the kit's own
// limit is 4): language prompt 67 warns a minute before, prompt 66 and the
// log line "Keyboard inactivity timeout. User disconnected." come at the
// limit. 0 turns it off; a key from either side starts the count again.
void SetInactivityLimit(unsigned minutes);

}  // namespace zintrak
