// Forms: every field a FieldView on the screen with its text, free (the
// line editor's LineText) or masked (MaskText below), edited in turn.
#include "zintrak/form.h"

#include <algorithm>
#include <memory>

#include "control/console.h"
#include "host/state.h"
#include "io/screen.h"
#include "kit/lineedit.h"
#include "platform/crt.h"
#include "platform/textio.h"
#include "zintrak/input.h"

namespace zt::kit {

namespace {

using host::Session;

constexpr uint8_t kCtrlY = 25;

// A masked field's text: a position per column of the mask, each a literal
// or a slot of a kind (the mask letter) that is empty (0) or holds a
// character.
struct MaskText {
    std::string kinds;  // per position: the mask letter, or 0 for a literal
    std::string chars;  // per position: the literal, the character typed, or 0
    char blank = ' ';
    std::size_t cursor = 0;  // a slot, or size(): past the last
};

bool isSlotKind(char c) {
    return c == '9' || c == 'A' || c == 'U' || c == 'X' || c == '!' || c == 'M' || c == 'D' || c == 'Y';
}

bool isLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The character a slot of this kind takes for key c, or 0.
char slotTakes(char kind, int c) {
    if (c < 0x20 || c > 0xFF || c == 0x7F) return 0;
    auto ch = static_cast<uint8_t>(c);
    const bool upper = kind == 'U' || kind == '!';
    if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 'a' + 'A');
    switch (kind) {
        case '9': case 'M': case 'D': case 'Y': return isDigit(ch) ? static_cast<char>(ch) : 0;
        case 'A': case 'U': return isLetter(ch) ? static_cast<char>(ch) : 0;
        default: return static_cast<char>(ch);
    }
}

MaskText makeMask(const std::string& mask, char blank) {
    MaskText m;
    m.blank = blank;
    for (std::size_t i = 0; i < mask.size() && m.kinds.size() < kLastFieldColumn; ++i) {
        char c = mask[i];
        if (c == '\\' && i + 1 < mask.size()) c = mask[++i];
        else if (isSlotKind(c)) {
            m.kinds += c;
            m.chars += '\0';
            continue;
        }
        if (control::kCallerBytes[static_cast<uint8_t>(c)] != control::CallerByte::Glyph) c = ' ';
        m.kinds += '\0';
        m.chars += c;
    }
    return m;
}

bool isSlot(const MaskText& m, std::size_t i) { return i < m.kinds.size() && m.kinds[i] != 0; }

std::size_t nextSlot(const MaskText& m, std::size_t i) {
    while (i < m.kinds.size() && !isSlot(m, i)) ++i;
    return i;
}

// The slot before i, or i when there is none.
std::size_t slotBefore(const MaskText& m, std::size_t i) {
    for (std::size_t j = i; j-- > 0;)
        if (isSlot(m, j)) return j;
    return i;
}

std::size_t firstSlot(const MaskText& m) { return nextSlot(m, 0); }

// The slot after the last one typed (the first when none is).
std::size_t afterLastTyped(const MaskText& m) {
    std::size_t after = firstSlot(m);
    for (std::size_t i = 0; i < m.kinds.size(); ++i)
        if (isSlot(m, i) && m.chars[i]) after = nextSlot(m, i + 1);
    return after;
}

// The starting value into the slots in order; a literal of the mask in the
// value where the mask has it is passed over, a character no slot takes is
// dropped.
void startMask(MaskText& m, const std::string& value) {
    std::size_t pos = 0;
    for (char c : value) {
        if (pos < m.kinds.size() && !isSlot(m, pos) && c == m.chars[pos]) {
            ++pos;
            continue;
        }
        pos = nextSlot(m, pos);
        if (pos >= m.kinds.size()) break;
        if (char taken = slotTakes(m.kinds[pos], static_cast<uint8_t>(c))) {
            m.chars[pos++] = taken;
        } else if (c == ' ') {
            ++pos;
        }
    }
    m.cursor = afterLastTyped(m);
}

std::string maskValue(const MaskText& m) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < m.kinds.size(); ++i)
        if (isSlot(m, i) && m.chars[i]) end = i + 1;
    // The mask's closing literals go with its last position.
    if (end && nextSlot(m, end) == m.kinds.size()) end = m.kinds.size();
    std::string v = m.chars.substr(0, end);
    std::replace(v.begin(), v.end(), '\0', ' ');
    return v;
}

bool maskEmpty(const MaskText& m) {
    for (std::size_t i = 0; i < m.kinds.size(); ++i)
        if (isSlot(m, i) && m.chars[i]) return false;
    return true;
}

bool maskFull(const MaskText& m) {
    for (std::size_t i = 0; i < m.kinds.size(); ++i)
        if (isSlot(m, i) && !m.chars[i]) return false;
    return true;
}

// The number the slots of one kind hold together, or -1 when the mask has
// none of them.
int slotNumber(const MaskText& m, char kind, int& digits) {
    int n = 0;
    digits = 0;
    for (std::size_t i = 0; i < m.kinds.size(); ++i) {
        if (m.kinds[i] != kind) continue;
        n = n * 10 + (m.chars[i] ? m.chars[i] - '0' : 0);
        ++digits;
    }
    return digits ? n : -1;
}

// A date mask that is typed at all must make a real date.
bool dateValid(const MaskText& m) {
    int md = 0, dd = 0, yd = 0;
    int month = slotNumber(m, 'M', md), day = slotNumber(m, 'D', dd), year = slotNumber(m, 'Y', yd);
    if (md == 0 && dd == 0 && yd == 0) return true;
    if (maskEmpty(m)) return true;
    if (!maskFull(m)) return false;
    if (md && (month < 1 || month > 12)) return false;
    if (dd) {
        static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int most = md ? kDays[month - 1] : 31;
        if (md && month == 2 && yd) {
            // Two digits of a year: of this century's years, as the BBS's dates are.
            bool leap = year % 4 == 0 && (yd <= 2 || year % 100 != 0 || year % 400 == 0);
            if (!leap) most = 28;
        }
        if (day < 1 || day > most) return false;
    }
    return true;
}

// The line editor's interface for a masked text (EditInField finds it by
// the argument's type).
std::string TextInView(MaskText& m, int width, int& at) {
    std::string view(m.chars);
    for (std::size_t i = 0; i < view.size(); ++i)
        if (isSlot(m, i) && !view[i]) view[i] = m.blank;
    // Past the last slot the cursor shows on it.
    std::size_t pos = m.cursor < m.kinds.size() ? m.cursor : slotBefore(m, m.kinds.size());
    at = static_cast<int>(std::min<std::size_t>(pos, static_cast<std::size_t>(std::max(width - 1, 0))));
    return view.substr(0, static_cast<std::size_t>(width));
}

bool EditKey(MaskText& m, int key, bool /*fromCaller*/) {
    const std::size_t end = m.kinds.size();
    std::size_t& c = m.cursor;
    switch (key) {
        case zintrak::kKeyLeft: c = slotBefore(m, c); return true;
        case zintrak::kKeyRight: c = c < end ? nextSlot(m, c + 1) : c; return true;
        case zintrak::kKeyHome: c = firstSlot(m); return true;
        case zintrak::kKeyEnd: c = afterLastTyped(m); return true;
        case zintrak::kKeyBackspace: {
            std::size_t before = slotBefore(m, c);
            if (before != c) {
                c = before;
                m.chars[c] = 0;
            }
            return true;
        }
        case zintrak::kKeyDel:
            if (c < end) m.chars[c] = 0;
            return true;
        case kCtrlY:
            for (std::size_t i = 0; i < end; ++i)
                if (isSlot(m, i)) m.chars[i] = 0;
            c = firstSlot(m);
            return true;
        default: break;
    }
    if (key < 0x20 || key > 0xFF || key == 0x7F) return false;
    if (c >= end) return true;  // past the last slot: nothing more goes in
    if (char taken = slotTakes(m.kinds[c], key)) {
        m.chars[c] = taken;
        c = nextSlot(m, c + 1);
    }
    return true;
}

// One field of the running form: its place and its text, free or masked.
struct FormField {
    FieldView view;
    bool masked = false;
    LineText line;
    MaskText mask;
};

struct FormRun {
    zintrak::Form* form = nullptr;
    std::vector<FormField> fields;
    uint8_t attr = 7, active = 7;
};

void drawOne(FormField& f) {
    int at = 0;
    std::string view = f.masked ? TextInView(f.mask, f.view.width, at) : TextInView(f.line, f.view.width, at);
    DrawField(f.view, view, at);
}

// Something wrote over the form: every field is put back.
void redrawAll(void* context) {
    auto& run = *static_cast<FormRun*>(context);
    for (auto& f : run.fields) {
        RereadField(f.view);
        drawOne(f);
    }
}

bool endsField(int key) {
    return key == zintrak::kKeyEnter || key == zintrak::kKeyTab || key == zintrak::kKeyShiftTab ||
           key == zintrak::kKeyUp || key == zintrak::kKeyDown || key == zintrak::kKeyEscape;
}

bool fieldComplete(const FormField& f, const zintrak::Field& asked) {
    if (f.masked) return dateValid(f.mask) && (!asked.required || maskFull(f.mask));
    return !asked.required || !f.line.value.empty();
}

FormField makeField(const zintrak::Field& asked, char blank, uint8_t attr) {
    FormField f;
    f.view.attr = attr;
    f.view.fill = static_cast<uint8_t>(blank);
    f.masked = !asked.mask.empty();
    int width;
    if (f.masked) {
        f.mask = makeMask(asked.mask, blank);
        startMask(f.mask, asked.value);
        width = static_cast<int>(f.mask.kinds.size());
    } else {
        f.line.value = asked.value;
        f.line.maxLength = asked.maxLength;
        f.line.allowed = asked.allowed;
        f.line.upperCase = asked.upperCase;
        f.line.hidden = asked.hidden;
        StartText(f.line);
        width = asked.width > 0 ? asked.width : static_cast<int>(f.line.maxLength);
    }
    // Within the door's window: above the status bar while it is shown.
    const int rows = platform::Crt.windMaxY - platform::Crt.windMinY + 1;
    f.view.x = std::clamp(asked.column, 1, kLastFieldColumn);
    f.view.y = std::clamp(asked.line, 1, rows);
    f.view.width = std::max(1, std::min(width, kLastFieldColumn - f.view.x + 1));
    return f;
}

int editOne(FormRun& run, FormField& f) {
    Disturbed disturbed{redrawAll, &run};
    return f.masked ? EditInField(f.view, f.mask, endsField, disturbed)
                    : EditInField(f.view, f.line, endsField, disturbed);
}

void bell() {
    static const uint8_t kBell = 7;
    control::ConsoleWriteRaw(&kBell, 1);
}

void giveBack(FormRun& run) {
    for (std::size_t i = 0; i < run.fields.size(); ++i) {
        const FormField& f = run.fields[i];
        run.form->fields[i].value = f.masked ? maskValue(f.mask) : f.line.value;
    }
}

// A plain terminal: each field at the cursor on a line of its own, in
// order, each checked as it is left.
bool runInOrder(FormRun& run, zintrak::Form& form) {
    for (std::size_t i = form.current; i < run.fields.size(); ++i) {
        form.current = i;
        FormField& f = run.fields[i];
        if (platform::WhereX() != 1) platform::WriteLn(platform::Output);
        PlaceAtCursor(f.view, f.view.width);
        for (;;) {
            int key = f.masked ? EditInField(f.view, f.mask, endsField) : EditInField(f.view, f.line, endsField);
            if (key == zintrak::kKeyEscape || key == zintrak::kNoKey) return false;
            if (key == zintrak::kKeyShiftTab || key == zintrak::kKeyUp) continue;
            if (fieldComplete(f, form.fields[i])) break;
            bell();
        }
    }
    platform::WriteLn(platform::Output);
    return true;
}

bool runOnScreen(FormRun& run, zintrak::Form& form) {
    for (auto& f : run.fields) {
        OpenField(f.view);
        drawOne(f);
    }
    const std::size_t n = run.fields.size();
    std::size_t& i = form.current;
    for (;;) {
        FormField& f = run.fields[i];
        f.view.attr = run.active;
        int key = editOne(run, f);
        f.view.attr = run.attr;
        if (run.active != run.attr) drawOne(f);
        switch (key) {
            case zintrak::kNoKey:  // no more keys can come: the caller has gone
            case zintrak::kKeyEscape: return false;
            case zintrak::kKeyShiftTab:
            case zintrak::kKeyUp: i = (i + n - 1) % n; break;
            case zintrak::kKeyEnter:
                if (i + 1 == n) {
                    std::size_t bad = 0;
                    while (bad < n && fieldComplete(run.fields[bad], form.fields[bad])) ++bad;
                    if (bad == n) return true;
                    i = bad;
                    bell();
                    break;
                }
                [[fallthrough]];
            default: i = (i + 1) % n; break;
        }
    }
}

}  // namespace

}  // namespace zt::kit

namespace zintrak {

bool RunForm(Form& form) {
    using namespace zt::kit;
    if (form.fields.empty()) return true;
    FormRun run;
    run.form = &form;
    const uint8_t before = zt::platform::Crt.textAttr;
    auto attrOr = [](int colour, uint8_t otherwise) {
        return colour >= 0 && colour <= 255 ? static_cast<uint8_t>(colour) : otherwise;
    };
    run.attr = attrOr(form.colour, before);
    run.active = attrOr(form.activeColour, run.attr);
    const bool glyph = zt::control::kCallerBytes[static_cast<uint8_t>(form.blank)] == zt::control::CallerByte::Glyph;
    const char blank = glyph ? form.blank : ' ';
    for (const Field& asked : form.fields) run.fields.push_back(makeField(asked, blank, run.attr));
    if (form.current >= form.fields.size()) form.current = 0;

    // The values go back however the form ends (the program too).
    struct Done {
        FormRun& run;
        ~Done() { giveBack(run); }
    } done{run};
    const bool plain = !zt::host::Session.ansi && !zt::host::Session.avatar;
    const bool ended = plain ? runInOrder(run, form) : runOnScreen(run, form);
    zt::platform::Crt.textAttr = before;
    zt::io::SyncRemoteAttr();
    return ended;
}

}  // namespace zintrak
