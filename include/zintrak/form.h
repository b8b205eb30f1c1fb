// Forms: fields at places on the screen, each of free text or with a format
// mask, edited one after another from either keyboard. Part of
// <zintrak/door.h>.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zintrak {

// A format mask: each of its characters is one column of the field.
//   9      a digit                  A  a letter (a-z, A-Z)
//   U      a letter, in upper case  X  any character
//   !      any character, letters in upper case
//   M D Y  the digits of a month, a day and a year: together a real date
//   \c     the character c itself (\9 shows a 9)
//   else   a literal, shown as it is; the cursor passes over it
// A masked field is typed over (no insert): BACKSPACE clears the position
// before the cursor, Del the one under it, ^Y all of them.
inline constexpr const char* kMaskDate = "MM-DD-YYYY";
inline constexpr const char* kMaskShortDate = "MM-DD-YY";
inline constexpr const char* kMaskPhone = "(999) 999-9999";

struct Field {
    int column = 1, line = 1;    // where it starts on the screen
    std::string mask;            // a format mask; empty: free text
    std::size_t maxLength = 20;  // free text: characters taken, 1-255
    int width = 0;               // free text: columns (0: maxLength; longer text scrolls)
    // The starting value; when the form ends, what the field holds. With a
    // mask: the text as shown, literals included, cut after the last
    // position typed (the mask's closing literals kept with its last
    // position), empty when none is; a starting value may leave the
    // literals out ("07042026" for a date).
    std::string value;
    std::string allowed;         // free text: only these characters (see LineOptions)
    bool upperCase = false;      // free text: letters in upper case
    bool hidden = false;         // free text: shown as '*'
    bool required = false;       // the form does not end while it is empty (a mask: not all typed)
};

struct Form {
    std::vector<Field> fields;
    int colour = -1;        // the fields' attribute (0-255); -1: the one in use when the form starts
    int activeColour = -1;  // the field being edited; -1: colour
    char blank = ' ';       // what a position not typed shows ('_' marks the fields on a plain terminal)
    std::size_t current = 0;  // the field edited first; when the form ends, the one edited last
};

// Draws every field, then edits them from form.current on. TAB, Down and
// ENTER go to the next field (TAB and Down from the last to the first),
// Shift-TAB and Up to the one before (the sysop's Up and Down keys change
// the caller's time, as everywhere: the sysop uses TAB and Shift-TAB).
// ENTER on the last field ends the form when every required field is
// filled and every date is a real one (else the first that is not is
// edited again, with a bell); ESC ends it at once. The free-text fields
// edit as ReadLine does. Fields end at column 79 at most and lie in the
// door's window (lines 1-23 while the status bar is shown); the cursor is
// left in the field edited last. A plain terminal's cursor cannot go back
// up: there each field is asked at the cursor on a line of its own, in
// order, and checked as it is left. Returns true when the form was ended
// with ENTER, false with ESC (or, in the exit hook, when the caller has
// gone); the fields hold what was typed either way,
// and the attribute is again the one in use before.
bool RunForm(Form& form);

}  // namespace zintrak
