// Built-in switches and texts of the door runtime. Nothing in the terminal
// test changes them; another door program may set them before it writes.
#pragma once

#include "platform/pstring.h"

namespace zt::text {

struct KitOptionsRec {
    // Language prompts.
    bool languageWarnings = true;             // fallback warnings are written
    bool promptColours = true;                // stored prompt colours become colour codes
    PString defaultLanguageFile{"ENGLISH.RAL"};  // the last-resort language file

    // Control codes in door text, and the display files they start.
    bool backquoteCodes = true;        // backquote codes are interpreted
    bool controlCodes = true;          // control-character codes, macros and collections are interpreted
    PString displayStopKeys{"sS"};     // stop keys of a display file started from door text
    bool displayPaging = true;         // paging of a display file started from door text

    // Status bar: the two lines of page 8 (blank unless a door fills them) and
    // the key help of page 9 (0x18 and 0x19 are CP437's up and down arrows).
    PString extraLine1;
    PString extraLine2;
    PString helpLine1{"ALT: [C]hat [E]dit [J]Dos shell [H]angup [L]ockOut [N]extOn [Q]uit to BBS"};
    PString helpLine2{"     [S]ecurity [O]verride Paging  \x18-Inc Time \x19-Dec Time  [F1]-[F7]=Extra Stats"};
};
extern KitOptionsRec KitOptions;

}  // namespace zt::text
