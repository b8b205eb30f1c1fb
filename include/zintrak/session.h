// The door's life cycle, the caller's record, the system log and external
// commands. Part of <zintrak/door.h>.
#pragma once

#include <string>
#include <string_view>

namespace zintrak {

// ---- Life cycle ----------------------------------------------------------

// The door's own code: runs inside RunDoor, calls Start first.
using DoorMain = void (*)();

// Sets up the kit (directories, the sysop's hotkeys, the exit procedure),
// runs door_main and returns the exit code for main() to return:
//   int main() { return zintrak::RunDoor(door); }
// 0 for every end the door or the kit decides (Halt(0), carrier lost, time
// up, ...), the code given to Halt, or a run-time error number (2 file not
// found ... 255 internal error) after an error, which is also logged and
// shown as one line on the sysop's screen. Call it once per process.
int RunDoor(DoorMain door_main);

// Starts the session for the caller the BBS handed over. It looks in the
// directory the door was started in for, in this order:
//   1. Remote Access's files (CONFIG.RA there or in the directory named by
//      the environment variable RA, with EXITINFO.BBS, DORINFO1.DEF and
//      USERON.BBS);
//   2. DOOR32.SYS, 3. DOOR.SYS, 4. DORINFO1.DEF (or the DORINFOn.DEF with
//      the lowest n), 5. CHAIN.TXT (WWIV), 6. SFDOORS.DAT (Spitfire),
//      7. CALLINFO.BBS (Wildcat!), 8. DOORFILE.SR (Solar Realms); letter
//      case ignored.
// A drop file is read into a private host tree for the call, which is
// removed when the door ends; the caller's line is what the file says
// (standard input/output, or the handle DOOR32.SYS names) unless
// FOSSIL_COM1 is set, which then wins. A caller on standard input/output
// never sees the sysop's screen: it is then drawn only on the terminal
// DOOR_CONSOLE names (not the caller's), else nowhere. At the end the
// caller's time left and security level go back into the drop file where
// its format carries them (DOOR.SYS lines 15, 18, 19; CHAIN.TXT 11 and 16;
// SFDOORS.DAT 7 and 11; CALLINFO.BBS 4 and 5; DOORFILE.SR's time limit,
// line 7); DOOR32.SYS and DORINFOn.DEF are not written. Such a call's system log is DKIT.LOG
// beside the door program.
// Then it opens the caller's line, binds the door's output to both screens,
// shows the status bar page the caller's record holds and clears the
// screen. When no host files are found, or they cannot be used, it says so
// in one line (a drop file that cannot be read: its name and what is wrong
// with it) and ends the program with exit code 0; with no host files and no
// terminal to show the line on, it says so on standard error and ends with
// exit code 1. Call it once, first thing in door_main.
void Start();

// The directory of the door's program file, as a host path ending in "/":
// where the door keeps its own files. Known from RunDoor on.
std::string GetProgramDir();

// How Start found the caller.
enum class StartedFrom {
    NotStarted,
    RemoteAccess,
    Door32Sys,
    DoorSys,
    DorInfo,
    ChainTxt,
    SfDoorsDat,
    CallInfoBbs,
    DoorFileSr,
};
StartedFrom GetStartedFrom();

// Ends the door now with the exit code: the door's exit hook runs, then the
// kit writes the caller's record back, releases the line and returns code
// from RunDoor.
[[noreturn]] void Halt(int code = 0);

// The door's own exit hook: runs once at every end after Start, before
// the kit's exit procedure, while both screens are still up (say goodbye,
// save the door's data). It runs to its end whatever the line does: nothing
// ends the program meanwhile and the sysop's hotkeys do not act (their keys
// arrive as keys). With the caller still there it talks to them as usual
// (an idle caller is still hung up at the inactivity limit); once the line
// has gone, output goes nowhere and returns at once, GetKey and the other
// waits give kNoKey at once, ReadLine an empty line, Delay returns. It is
// not called again when it ends the program itself (Halt). nullptr removes it.
void SetExitHook(void (*hook)());

// ---- The caller's record (read only) ---------------------------------------

struct Caller {
    std::string name;      // as the BBS knows them, up to 35 characters
    std::string handle;    // alias; the name when the BBS has none
    std::string location;  // up to 25 characters
    unsigned speed = 0;    // connect speed in bps; 0 = a local call
    bool local = false;    // the sysop's own call: no line is used
    bool ansi = false;     // the caller's terminal has ANSI
    bool avatar = false;   // ... and AVATAR
    bool rip = false;      // ... and RIP graphics
    unsigned security = 0;      // security level
    unsigned timeLeft = 0;      // minutes left in this call, as of now
    unsigned minutesUsed = 0;   // minutes used today
    unsigned screenLength = 0;  // lines of the caller's screen
    unsigned node = 1;          // node (line) number
};

// The caller's record as it stands now (time left counts down while the
// door runs). Before Start: an empty record.
Caller GetCaller();

// ---- System log and dates --------------------------------------------------

// Appends one line "> date time node text" to the BBS's system log. Control
// characters in text become spaces. Returns 0, or the I/O error number when
// the log could not be written (the door goes on).
int WriteLog(std::string_view text);

// A date given as MM-DD-YY, in the format 1 DD-MM-YY, 2 MM-DD-YY,
// 3 YY-MM-DD, 4 DD-Mon-YY (the month's name from the language), or 0 for the
// caller's own format; nine characters, "Invalid  " for a date that is none.
std::string FormatDate(std::string_view date, int format = 0);

// What this node is doing, for the other nodes of a multi-line system (cut
// to 70 characters). Start sets a default; the kit clears it at the end.
void SetUserActivity(std::string_view text);

// ---- External commands -----------------------------------------------------

// Where RunCommand's program runs.
enum class RunOn {
    // On the sysop's terminal, as the sysop's shell does: the caller's line
    // is handed over to the program through FOSSIL_COM1 (a door of its own
    // talks to the caller itself); the caller sees nothing of its standard
    // output. Without a sysop's terminal its standard input and output are
    // /dev/null when the caller is on the door's.
    SysopTerminal,
    // On the caller's line: its standard input and output are a terminal the
    // door relays to the caller (through telnet and UTF-8 as the door's own
    // output) and shows on the sysop's screen; the caller's keys, and the
    // sysop's, go to it. The terminal is 80 columns by the caller's screen
    // length, TERM "ansi" ("dumb" without ANSI), the C locale, FOSSIL_COM1
    // "stdio". A caller who hangs up hangs the program up, and the door then
    // ends as for any lost carrier.
    CallerLine,
};

// Runs another program while the caller stays on line and waits for it.
// command is the program followed by its parameters, split into arguments
// at blanks (no shell sees it; "sh -c '...'" runs the quoted script), with
// the macros *B speed, *F and *L the caller's first and last name, *G 1 for
// ANSI, *N node, *P COM port, *T minutes left, *C the command interpreter,
// whose text is always data, one argument; *H keeps the line with the door
// while the program runs, *# clears the caller's wants-chat flag afterwards.
// The caller's record is written before and read again after the program,
// so a program may change it; the time it runs is not charged. It writes
// nothing itself (say what happens first); a program that cannot be started
// is one line on the sysop's screen and in the log.
void RunCommand(std::string_view command, RunOn where = RunOn::SysopTerminal);

}  // namespace zintrak
