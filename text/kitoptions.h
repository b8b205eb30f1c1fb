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
};
extern KitOptionsRec KitOptions;

}  // namespace zt::text
