// Menus: a lightbar menu in a window, and hotkey menus from a text or a
// display file. Part of <zintrak/door.h>.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zintrak/window.h"

namespace zintrak {

// ---- Lightbar menus ----------------------------------------------------

struct Menu {
    // The items. An "&" marks the item's key ("&Read mail", "E&xit"; "&&"
    // is an "&"); an item without one has its first letter or digit.
    std::vector<std::string> items;
    // The window's top left corner; 0 centres it on the door's screen.
    int column = 0, line = 0;
    // The frame, the title, the colours of the window and of the items
    // (style.textAttribute), and the shadow.
    BoxStyle style;
    int keyAttribute = MakeAttribute(14, 1);     // an item's key letter
    int barAttribute = MakeAttribute(15, 3);     // the highlighted item
    int barKeyAttribute = MakeAttribute(14, 3);  // its key letter
    int start = 0;                               // the item highlighted first
};

// Shows the menu in a window and lets the caller (or the sysop) choose:
// Up and Down move the bar (round from the last to the first), Home and End
// go to the first and the last item, PgUp and PgDn a windowful, an item's
// key chooses it at once (letters in either case; when items share a key,
// it moves the bar to the next of them), ENTER chooses the highlighted
// item, ESC chooses none. Items that do not fit in the door's screen scroll
// through the window; items wider than the screen are cut. The window is
// closed (the screen restored) before it returns. Returns the index of the
// item chosen, or -1 for ESC or an empty menu.
// A plain-terminal caller gets a numbered list instead, the title first, and
// a prompt: the item's number (ENTER after it when a longer number could
// follow) or its key chooses, ESC chooses none.
// An idle menu sleeps between keys: it wakes at most once a tick.
int RunMenu(const Menu& menu);

// ---- Hotkey menus ------------------------------------------------------

// Writes text (Write's codes work in it) and waits for one of keys: a
// letter in either case, other characters as they are (ENTER as "\r").
// Other keys are ignored. Returns the key as keys holds it, or kNoKey for
// empty keys.
int RunHotkeyMenu(std::string_view text, std::string_view keys);

// Shows the display file name (DisplayFile's variants and places, without
// more prompts: a menu is one screen) and waits for one of keys as
// RunHotkeyMenu does. A key typed while the file is still being sent stops
// it and, when it is one of keys, is the choice. A missing file shows the
// keys instead, in brackets, so that the caller can still choose.
int RunHotkeyMenuFile(std::string_view name, std::string_view keys);

}  // namespace zintrak
