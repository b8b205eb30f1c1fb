// The message editor: a full-screen text editor for a message, or numbered
// lines with dot commands on a plain terminal. Part of <zintrak/door.h>.
#pragma once

#include <string>
#include <vector>

#include "zintrak/window.h"

namespace zintrak {

struct MessageEditor {
    // The message, a line each: the text to start from, and what the caller
    // saved. Saved lines are as the editor wrapped them (none longer than
    // width), without the empty lines at the end.
    std::vector<std::string> lines;
    // Shown on the editor's top line ("To: All  Re: Hello"), cut to fit.
    std::string title;
    // A text the caller may quote from (the message replied to), a line
    // each; lines too long to fit after the prefix are wrapped first.
    std::vector<std::string> quote;
    // Put before each quoted line; lines that start with it are shown in
    // quoteAttribute.
    std::string quotePrefix = " > ";
    // The most lines the message may have (1-10000). Typing that would go
    // past it is refused with a bell.
    int maxLines = 100;
    // The longest line, 0 for the screen's width less one (79). At least 10.
    int width = 0;
    int textAttribute = MakeAttribute(7, 0);
    int quoteAttribute = MakeAttribute(11, 0);
    int titleAttribute = MakeAttribute(15, 1);  // the top line
    int helpAttribute = MakeAttribute(0, 7);    // the bottom line: keys, prompts, notices
};

// Lets the caller (or the sysop) write the message and returns true when
// they save it, with editor.lines replaced by the message; false when they
// abort, with editor.lines as they were.
//
// ANSI and AVATAR callers get a full-screen editor on the door's lines
// (GetScreenLines): the title on the top line, the keys on the bottom one,
// the text between. Typing inserts (or overwrites, after Ins), words wrap at
// width and paragraphs flow again as text is added or taken out; ENTER ends
// a paragraph. Keys:
//   arrows, Home, End, PgUp, PgDn  move the cursor (WordStar's ^E ^X ^S ^D
//                                  up, down, left, right; ^R ^C PgUp, PgDn)
//   ^A, ^F (Ctrl-Left, -Right)     a word left, right
//   BACKSPACE, Del (^G, DEL)       take out the character before, under the
//                                  cursor, joining lines at their ends
//   ^Y                             takes out the line
//   Ins (^V)                       insert or overwrite
//   TAB                            spaces to the next multiple of 8
//   ^Q                             the quote window: Up and Down choose a line
//                                  of editor.quote, ENTER puts it (prefixed)
//                                  above the cursor's line and goes on to the
//                                  next, ESC closes it
//   ^L                             draws the screen again
//   ^Z                             saves
//   ESC                            the menu on the bottom line: Save, Abort
//                                  (asks first), Quote, Help, Continue
// The sysop can type too; their Up and Down stay the minute hotkeys, so ^E
// and ^X move them up and down.
// Only what changed is sent: a typed character is one byte, an edited line
// its changed cells, and the text scrolls by the terminal's own command.
// When the editor returns, the door's screen is as it was before.
//
// A plain-terminal caller types numbered lines one after the other; words
// wrap to the next line at width. A line that is only one of these commands
// acts instead of being text:
//   .S  save              .A  abort              .L  list the lines
//   .D n (or .D n-m)  take out line n (to m)     .E n  type line n again
//   .I n  insert from line n on (.I alone: at the end again)
//   .Q  quote: the text is listed, then lines "n" or "n-m" are quoted
//   .H  these commands
// An idle editor sleeps between keys: it wakes at most once a tick.
bool EditMessage(MessageEditor& editor);

}  // namespace zintrak
