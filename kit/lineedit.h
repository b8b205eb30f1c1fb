// The line editor under ReadLine and the form's fields: a field of one line
// on both screens that sends only the cells that change, in the shortest
// cursor moves of the caller's terminal, and the keys that edit its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pstring.h"
#include "zintrak/input.h"

namespace zt::kit {

// The last column a field may use: a character in column 80 would move the
// caller's cursor to the next line (and at the foot, scroll the screen).
inline constexpr int kLastFieldColumn = 79;

struct FieldCell {
    uint8_t ch = ' ', attr = 7;
    bool operator==(const FieldCell&) const = default;
};

// A field's place on the screen and what its cells show.
struct FieldView {
    int x = 1, y = 1;  // its first cell, 1-based in the door's window
    int width = 1;
    uint8_t attr = 7;  // the attribute its text is drawn in
    int fill = -1;     // cells without text: this character in attr, or (-1) what was under them
    std::vector<FieldCell> under;  // what the screen showed there when the field opened
    std::vector<FieldCell> shown;  // what it shows now
};

// Opens the field at its place: what the local screen shows there (the
// caller's screen is the same) becomes what lies under it and what it shows.
void OpenField(FieldView& v);
// Takes what the local screen shows in the field again (something else drew
// there), so that the next draw puts the field back.
void RereadField(FieldView& v);
// Brings the field's cells to text (at most width glyphs, in the field's
// attribute, the rest as fill says) and the cursor to the cell at offset
// `at`, sending only the cells that differ. The attribute is then the
// field's.
void DrawField(FieldView& v, std::string_view text, int at);
// Whether the local cursor is where DrawField left it (at offset `at`).
bool CursorInField(const FieldView& v, int at);

// Text typed into a field of free text, and how it takes keys.
struct LineText {
    std::string value;
    std::size_t maxLength = 80;
    std::string allowed;  // empty: every glyph
    bool upperCase = false;
    bool hidden = false;
    char hiddenChar = '*';
    bool insert = true;
    std::size_t cursor = 0;  // 0 to value.size()
    std::size_t first = 0;   // the first character in view
};

// The character c as the text takes it, or 0 when it refuses it.
uint8_t TakenChar(const LineText& t, int c);
// The text's starting value made what typing could have made it; the
// cursor at its end.
void StartText(LineText& t);
// Acts on one editing key; false when the key is none of them.
bool EditKey(LineText& t, int key, bool fromCaller);
// The view of the text in a field of width columns: scrolled so that the
// cursor is in it. Returns the characters to show, sets at to the cursor's
// offset.
std::string TextInView(LineText& t, int width, int& at);

// A key from either side as the kit's calls give it (kExtended + scan for
// an extended key), and whether the caller typed it.
int NextKey(bool& fromCaller);

// Puts a field at the cursor, at most width columns and never past the last
// field column (on the next line when fewer than two are left), and opens it.
void PlaceAtCursor(FieldView& v, int width);

// While a field is edited no stop key may stop the output (the field would
// be left undrawn) or take the keys typed.
struct NoStopKeys {
    NoStopKeys();
    ~NoStopKeys();
    NoStopKeys(const NoStopKeys&) = delete;
    NoStopKeys& operator=(const NoStopKeys&) = delete;
    PString saved;
};

// What became of the screen under a field while a key was awaited (a hotkey
// or a warning wrote): null: the field moves to the cursor; else called to
// draw what the field belongs to again.
struct Disturbed {
    void (*redraw)(void* context) = nullptr;
    void* context = nullptr;
};

// Edits t (a LineText, or any text with TextInView and EditKey of its own)
// in the field until a key for which ends(key) is true, which it returns;
// kNoKey once no more keys can come (the caller has gone, in the exit).
template <typename Text>
int EditInField(FieldView& v, Text& t, bool (*ends)(int key), Disturbed disturbed = {}) {
    NoStopKeys noStop;
    int at = 0;
    auto draw = [&] {
        std::string view = TextInView(t, v.width, at);
        DrawField(v, view, at);
    };
    draw();
    for (;;) {
        bool fromCaller = false;
        int key = NextKey(fromCaller);
        if (key == zintrak::kNoKey) return key;
        if (!CursorInField(v, at)) {
            if (disturbed.redraw) {
                disturbed.redraw(disturbed.context);
            } else {
                PlaceAtCursor(v, v.width);
            }
            draw();
        }
        if (ends(key)) return key;
        if (EditKey(t, key, fromCaller)) draw();
    }
}

}  // namespace zt::kit
