// The screen saved and restored, boxes, and windows that open over what is
// there and close restoring it. Part of <zintrak/door.h>.
//
// The sysop's screen mirrors the caller's cell by cell, so the kit knows
// what the caller's screen shows. Everything here changes both screens and
// sends the caller only the cells that differ from what it shows now, in the
// shortest commands of its terminal (cursor moves where they are shorter
// than the cells between, colour changes only where the colour changes,
// AVATAR's repeat for runs, a clear to the end of the line for blank tails).
// A plain-terminal caller has no cursor control: the sysop's screen changes
// as for any caller, the caller is sent nothing, except the text written
// into windows, which reaches them as plain lines.
//
// Attributes are a foreground colour + 16 x a background colour (0-7),
// + 128 for blinking: MakeAttribute(14, 1) is yellow on blue.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zintrak {

// The attribute of foreground colour 0-15 on background colour 0-7.
constexpr int MakeAttribute(int foreground, int background) { return (foreground & 15) | (background & 7) << 4; }

// The door's screen: its columns (80), and its lines (25, or 23 while the
// sysop's status bar is shown). Lay windows out against these.
int GetScreenColumns();
int GetScreenLines();

// ---- Saving and restoring the screen -----------------------------------

// A saved rectangle of the screen: its cells (character and attribute,
// row by row) with the cursor and the colour at the time of saving.
struct SavedScreen {
    int column = 1, line = 1;  // the top left corner, 1-based
    int width = 0, height = 0;
    int cursorColumn = 1, cursorLine = 1;
    int attribute = 7;
    std::vector<unsigned char> cells;  // 2 bytes a cell: character, attribute
};

// The door's whole screen (every line but the status bar's).
SavedScreen SaveScreen();
// A rectangle of it; the part outside the door's screen is left out.
SavedScreen SaveScreenArea(int column, int line, int width, int height);

// Puts the saved cells back on both screens, then the cursor and the colour
// as they were saved. Only the cells that differ from what the caller's
// screen shows now are sent; restoring over an unchanged screen sends only
// the cursor's place. Lines that are no longer the door's (the status bar
// came up meanwhile) are left alone. The saved screen can be restored again.
void RestoreScreen(const SavedScreen& saved);

// ---- Boxes -------------------------------------------------------------

enum class Frame {
    Single,  // single lines
    Double,  // double lines
    Block,   // full blocks
    None,    // a border of spaces in the frame's attribute
};

struct BoxStyle {
    Frame frame = Frame::Single;
    int frameAttribute = MakeAttribute(15, 1);
    int textAttribute = MakeAttribute(7, 1);  // the inside, and text written into a window
    std::string title;                        // centred in the top line, cut to fit; empty: none
    int titleAttribute = MakeAttribute(14, 1);
    bool shadow = false;  // dims the cells one line below and two columns right of the box
};

// Draws a box of width x height cells (frame included, at least 2 x 2)
// with its top left corner at column, line: the frame, the title, the
// inside cleared, the shadow. The part outside the door's screen is cut
// off. The cursor and the colour are left as they were.
void DrawBox(int column, int line, int width, int height, const BoxStyle& style = {});

// ---- Windows -----------------------------------------------------------

// A box that remembers what it covers. Text written into it goes inside
// the frame: textWidth x textHeight cells from textLeft, textTop.
struct Window {
    int column = 0, line = 0, width = 0, height = 0;  // the box; 0: not open
    BoxStyle style;
    int textLeft = 0, textTop = 0, textWidth = 0, textHeight = 0;
    int cursorColumn = 1, cursorLine = 1;  // where text goes on, 1-based inside
    SavedScreen under;                     // what the box and its shadow cover
};

// Saves what the box (and its shadow) will cover, draws it (DrawBox) and
// puts the cursor at the start of its inside. Windows nest: close them in
// the reverse order of opening.
Window OpenWindow(int column, int line, int width, int height, const BoxStyle& style = {});

// Puts back what the window covered, with the cursor and the colour as they
// were when it opened. A window closed already is left alone.
void CloseWindow(Window& window);

// Writes text inside the window in its text attribute (window.style.
// textAttribute, which may be changed between writes): words wrap to the
// next line, a word longer than the line breaks at its end, and the inside
// scrolls up at its last line. CR goes to the line's start, LF to the next
// line, TAB to the next multiple of 8, BS one column back within the line
// (so "\b \b" rubs out what was typed); other control bytes are dropped, no
// codes are read (the text is shown as it is, so caller text is safe here).
// The cursor is left after the text.
void WriteInWindow(Window& window, std::string_view text);

// Clears the window's inside in its text attribute; the cursor to its start.
void ClearWindow(Window& window);

// Moves the window's cursor to column, line of its inside (kept inside).
void MoveInWindow(Window& window, int column, int line);

}  // namespace zintrak
