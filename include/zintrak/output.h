// Text to the caller and the sysop's screen at once, screen operations,
// display files, the more prompt and language prompts. Part of
// <zintrak/door.h>.
#pragma once

#include <fmt/core.h>

#include <string>
#include <string_view>

namespace zintrak {

// ---- Text ------------------------------------------------------------------

// Writes text to the caller and to the sysop's screen. Backquote codes in the
// text, each ended by a colon:
//   `Fn:  foreground colour n (0-15)      `Bn:  background colour n (0-7)
//   `An:  attribute n (0-255)             `H:   bright   `L: dim
//   `Xn:  cursor to column n              `Yn:  cursor to line n (n may be +k or -k)
//   `Gx,y: cursor to column x, line y     `Dc,n: character code c, n times
//   `S:   clear the screen                `E:   clear to the end of the line
//   `C:   (first in a Write) centre it    ``    a backquote
// and control-character codes: ^K or ^F and a letter insert the caller's data
// (the letters of Remote Access's text macros), ^A waits for ENTER, ^L clears.
// ANSI and AVATAR sequences in the text are sent as they are and shown on the
// sysop's screen too. Output stops at a stop key when stop keys are armed
// (SetStopKeys). Writes poll the keyboards, so sysop hotkeys act meanwhile.
void Write(std::string_view text);
// Write, then CR LF.
void WriteLn(std::string_view text = {});

// Turns the interpretation of backquote codes and of control-character
// codes (^K, ^F, ^A ...) on or off; both are on at start.
void SetTextCodes(bool backquote_codes, bool control_codes);

// Text that came from a caller, or from any file the sysop did not write
// (names, one-liners, messages, typed lines): shown on both screens as the
// characters it holds, nothing in it acting. Backquote codes and ^K/^F
// macros are not read; ESC, ^V, ^Y, ^L, ^A and every other control byte and
// DEL are dropped, so no ANSI or AVATAR command reaches either screen; TAB
// shows as a blank; CR LF, a lone CR or a lone LF is one line end (CR LF),
// which only starts the next line and so cannot draw over what is shown.
// Stop keys stop it as they stop Write.
void WriteCallerText(std::string_view text);
// WriteCallerText, then CR LF.
void WriteCallerTextLn(std::string_view text);

// Bytes exactly as given, for a door that builds its own sequences: no
// backquote or control-character codes are read, while the ANSI and AVATAR
// sequences in them act on the caller's terminal and on the sysop's screen
// alike. Never give it caller text.
void WriteRaw(std::string_view bytes);

// Formatted output through the {fmt} library, checked against the
// arguments' types when the door is compiled (C++20):
//   zintrak::WriteFormatLn("`F14:{:<20}`F7: {:>6} points", caller.name, 1234);
// The format string is the door's own text, written as Write writes it
// (its codes act); every argument is shown as WriteCallerText shows text,
// so a name holding `S: or ESC [2J shows those characters. A width counts
// the argument's bytes before its control bytes are dropped.
// WriteFormatArgs is the work of both (line_end: then CR LF), for a door's
// own wrappers of them.
void WriteFormatArgs(fmt::string_view format, fmt::format_args args, bool line_end);
template <typename... Args>
void WriteFormat(fmt::format_string<Args...> format, Args&&... args) {
    WriteFormatArgs(format, fmt::make_format_args(args...), false);
}
// WriteFormat, then CR LF.
template <typename... Args>
void WriteFormatLn(fmt::format_string<Args...> format, Args&&... args) {
    WriteFormatArgs(format, fmt::make_format_args(args...), true);
}

// ---- Screen ----------------------------------------------------------------
// Each changes the sysop's screen and sends the caller the shortest command of
// their terminal (AVATAR, ANSI, or nothing for a plain terminal).

void ClearScreen();                  // clear the screen, cursor home
void ClearToEndOfLine();             // clear to the end of the line
void SetTextColor(int colour);       // foreground 0-15 (16 and up: blinking)
void SetTextBackground(int colour);  // background 0-7
void MoveCursor(int column, int line);
int GetCursorColumn();               // the cursor's column
int GetCursorLine();                 // the cursor's line

// ---- The caller's terminal -------------------------------------------------

// Where something the kit knows about the caller's terminal came from.
enum class Source {
    Default,   // nothing told the kit: its own assumption
    Record,    // the BBS's record of the caller (EXITINFO.BBS, the drop file)
    Line,      // the line: the telnet client's own answer (window size,
               // terminal type) or the sysop's binding of it (",utf8")
    Measured,  // the terminal's own answers to a measure of it
};

struct Terminal {
    bool ansi = false;     // ANSI sequences
    bool avatar = false;   // AVATAR commands (the kit then uses them first)
    bool utf8 = false;     // the line carries UTF-8 rather than CP437 bytes
    unsigned columns = 80;
    unsigned rows = 24;
    std::string type;      // the terminal's own name ("SyncTERM", "xterm" ...); empty: not known
    unsigned speed = 0;    // the line's speed in bps; 0: the sysop's local call
    bool speedAtLeast = false;  // measured: the line is at least this fast (a relay
                                // that moves data in steps hides its real rate)
    struct Sources {
        Source ansi = Source::Default, avatar = Source::Default, utf8 = Source::Default,
               columns = Source::Default, rows = Source::Default, type = Source::Default,
               speed = Source::Default;
    } from;                // where each of the above came from
};

// What the kit knows about the caller's terminal and line now (the kit
// draws on 80 columns and 25 lines whatever the terminal has). Before Start:
// the defaults.
Terminal GetTerminal();

// Measures the caller's terminal rather than believing the BBS's record
// (opt-in; a remote call only, else it just returns GetTerminal()): cursor
// position requests tell whether it speaks ANSI, its screen size, whether it
// shows UTF-8 and whether it follows AVATAR; blocks of growing size give the
// line's real speed (a lower bound, speedAtLeast, through a relay that moves
// data in steps); a telnet client is asked for its window and terminal types.
// About a second on an answering terminal, 2 s on a silent one, at most 3 s
// on a slow line. The probes leave nothing on the caller's screen, and what
// the caller types meanwhile stays queued in order. Afterwards the kit
// follows what was measured: ANSI when the terminal answered, AVATAR as
// found, UTF-8 switched on for a UTF-8 terminal on a CP437 line, animation
// paced to the measured speed; write_back also puts the answered ANSI and
// AVATAR flags into the caller's record for the BBS. One line goes to the
// system log. Returns GetTerminal(), its answers marked Source::Measured.
Terminal MeasureTerminal(bool write_back = false);

// ---- Display files and stop keys ------------------------------------------

// What DisplayFile returns, besides the key that ended the file.
enum : int {
    kDisplayEnded = 0,     // sent to its end
    kDisplayMissing = 1,   // no variant of the file could be opened
    kDisplayStopped = 2,   // the caller chose to stop at a more prompt
};

// Shows the display file `name` (no extension, up to 8 characters) in the
// variant that suits the caller: NAME.DKT for anyone, else NAME.AVT for
// AVATAR, NAME.ANS for ANSI, NAME.ASC for the rest (NAME.RIP for RIP in the
// language's directory); looked for in the language's text directory, the
// door's program directory, the current directory and the BBS's text
// directory. A name with a path or an extension is opened as it is.
// stop_keys cut the display short (empty: any key does); with paging, a more
// prompt (language prompt 68) waits after each screenful of the caller's
// screen length. Returns kDisplayEnded when the file was sent to its end,
// kDisplayMissing, kDisplayStopped, or else the key that cut it short.
int DisplayFile(std::string_view name, std::string_view stop_keys = "sS", bool paging = true);

// The more prompt as a display shows it: language prompt 68 (its first three
// characters are the keys for continue, stop and non-stop). Returns 1, 2 or
// 3 for the key chosen; ENTER counts as the first. The prompt is wiped again.
int ShowMorePrompt();

// Arms the keys that stop the output of Write from now on (empty: nothing
// stops it). While stopped, further writes are dropped until TakeStopKey.
void SetStopKeys(std::string_view keys);
// Whether output has been stopped (or a stop key is waiting).
bool IsOutputStopped();
// Waits for a stop key, takes it, drops what the line has not yet sent and
// disarms the stop keys; returns the key.
int TakeStopKey();

// ---- Language prompts ------------------------------------------------------

// The text of the caller's language's prompt number id (1-999), from the
// BBS's .RAL file, else a built-in English text, else empty. A prompt with a
// stored colour starts with its colour code, so Write shows it in colour.
std::string GetPromptText(int id);

}  // namespace zintrak
