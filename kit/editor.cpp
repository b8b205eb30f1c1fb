// The message editor. The text is held as paragraphs (what ENTER ended) and
// wrapped into screen lines afresh after every key; the screen is composed
// whole from them and painted, so that the caller is sent only the cells
// that changed, the text scrolled by the terminal's command. A plain
// terminal gets numbered lines and dot commands.
#include "zintrak/editor.h"

#include <algorithm>
#include <exception>

#include "io/paint.h"
#include "io/screen.h"
#include "kit/typing.h"
#include "platform/crt.h"
#include "zintrak/input.h"
#include "zintrak/output.h"

namespace zintrak {

namespace {

namespace io = zt::io;
namespace platform = zt::platform;
using zt::kit::GetEditKey;
using zt::kit::WritePlain;

constexpr int ctrl(char c) { return c & 0x1F; }
constexpr int kTab = 9, kBackspace = 8, kLineFeed = 10;

// A screen line: characters [from, to) of its paragraph. The cursor belongs
// to it at offsets from to last: the line's end, or the space the line broke
// at, or (a word broken in two) the line's last character.
struct Row {
    int para = 0;
    int from = 0, to = 0, last = 0;
};

// The screen lines of text at width, appended to rows.
void wrap(const std::string& text, int para, int width, std::vector<Row>& rows) {
    const int len = static_cast<int>(text.size());
    int start = 0;
    for (;;) {
        if (len - start <= width) {
            rows.push_back({para, start, len, len});
            return;
        }
        int space = start + width;
        while (space > start && text[static_cast<std::size_t>(space)] != ' ') --space;
        if (space > start) {
            rows.push_back({para, start, space, space});
            start = space + 1;
        } else {
            rows.push_back({para, start, start + width, start + width - 1});
            start += width;
        }
    }
}

std::vector<std::string> wrapLines(const std::vector<std::string>& lines, int width) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        std::vector<Row> rows;
        wrap(l, 0, width, rows);
        for (const Row& r : rows)
            out.push_back(l.substr(static_cast<std::size_t>(r.from), static_cast<std::size_t>(r.to - r.from)));
    }
    return out;
}

// The message as saved: no spaces at the ends of lines, no empty lines at
// the end.
void tidy(std::vector<std::string>& lines) {
    for (auto& l : lines) l.erase(l.find_last_not_of(' ') + 1);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
}

void bell() { Write("\x07"); }

// ---- The full-screen editor ----

const char* const kHelp[] = {
    "Keys of the message editor",
    "",
    "Arrows, Home, End, PgUp, PgDn    move (also ^E ^X ^S ^D, ^R ^C)",
    "^A, ^F                           a word left, right",
    "BACKSPACE, Del                   take out a character",
    "^Y                               take out the line",
    "Ins (^V)                         insert or overwrite",
    "TAB                              spaces to the next tab stop",
    "^Q                               quote from the message replied to",
    "^L                               draw the screen again",
    "^Z                               save the message",
    "ESC                              the menu: save, abort, quote, help",
};

enum class Mode { Text, Quote, Help, Menu, Confirm };

struct FullEditor {
    const MessageEditor& ed;
    int width;
    std::vector<std::string> paras;
    int para = 0, off = 0;
    int column = -1;  // the column vertical moves keep to, -1: the cursor's
    bool overwrite = false;
    Mode mode = Mode::Text;
    std::string notice;  // on the bottom line until the next key
    std::vector<std::string> quote;
    int quoteSel = 0, quoteTop = 0;
    std::vector<Row> rows;
    int top = 0;

    // What the caller's screen shows of the text: its first line and how
    // many lines (-1: nothing known), and where the last paint left the
    // cursor.
    int shownTop = -1, shownRows = -1;
    int leftX = 0, leftY = 0;

    explicit FullEditor(const MessageEditor& e, int w) : ed(e), width(w), paras(e.lines) {
        if (paras.empty()) paras.emplace_back();
        para = static_cast<int>(paras.size()) - 1;
        off = static_cast<int>(paras.back().size());
        int qw = std::max(10, width - static_cast<int>(e.quotePrefix.size()));
        quote = wrapLines(e.quote, qw);
        rewrap();
    }

    std::string& text() { return paras[static_cast<std::size_t>(para)]; }
    int len() const { return static_cast<int>(paras[static_cast<std::size_t>(para)].size()); }

    std::string rowText(const Row& r) const {
        return paras[static_cast<std::size_t>(r.para)].substr(static_cast<std::size_t>(r.from),
                                                              static_cast<std::size_t>(r.to - r.from));
    }
    void rewrap() {
        rows.clear();
        for (std::size_t p = 0; p < paras.size(); ++p) wrap(paras[p], static_cast<int>(p), width, rows);
    }
    int cursorRow() const {
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (rows[r].para == para && off >= rows[r].from && off <= rows[r].last) return static_cast<int>(r);
        return static_cast<int>(rows.size()) - 1;
    }
    void toRow(int r, int col) {
        r = std::clamp(r, 0, static_cast<int>(rows.size()) - 1);
        const Row& row = rows[static_cast<std::size_t>(r)];
        para = row.para;
        off = std::min(row.from + col - 1, row.last);
    }

    // The door's lines: the top one, the text, the bottom one; the quote
    // window takes the lower half of the text's lines.
    int screenRows() const { return io::DoorRows(); }
    int textRows() const {
        int t = std::max(1, screenRows() - 2);
        return mode == Mode::Quote ? std::max(1, t - t / 2) : t;
    }

    // ---- Editing ----

    void insert(const std::string& s) {
        if (overwrite && off < len()) {
            text().replace(static_cast<std::size_t>(off), std::min(s.size(), static_cast<std::size_t>(len() - off)), s);
        } else {
            text().insert(static_cast<std::size_t>(off), s);
        }
        off += static_cast<int>(s.size());
    }
    void split() {
        std::string rest = text().substr(static_cast<std::size_t>(off));
        text().resize(static_cast<std::size_t>(off));
        paras.insert(paras.begin() + para + 1, rest);
        ++para;
        off = 0;
    }
    void joinNext() {
        if (para + 1 >= static_cast<int>(paras.size())) return;
        text() += paras[static_cast<std::size_t>(para) + 1];
        paras.erase(paras.begin() + para + 1);
    }
    void backspace() {
        if (off > 0) {
            text().erase(static_cast<std::size_t>(--off), 1);
        } else if (para > 0) {
            --para;
            off = len();
            joinNext();
        }
    }
    void del() {
        if (off < len()) {
            text().erase(static_cast<std::size_t>(off), 1);
        } else {
            joinNext();
        }
    }
    // The line's characters and the space it broke at; the paragraph when
    // it is all of it.
    void deleteRow() {
        const Row row = rows[static_cast<std::size_t>(cursorRow())];
        int from = row.from;
        const int end = row.last == row.to && row.to < len() ? row.to + 1 : row.to;
        if (from == 0 && end >= len()) {
            if (paras.size() > 1) {
                paras.erase(paras.begin() + para);
                if (para >= static_cast<int>(paras.size())) para = static_cast<int>(paras.size()) - 1;
            } else {
                text().clear();
            }
            off = 0;
            return;
        }
        if (end >= len() && text()[static_cast<std::size_t>(from) - 1] == ' ') --from;
        text().erase(static_cast<std::size_t>(from), static_cast<std::size_t>(end - from));
        off = std::min(from, len());
    }
    void left() {
        if (off > 0) {
            --off;
        } else if (para > 0) {
            --para;
            off = len();
        }
    }
    void right() {
        if (off < len()) {
            ++off;
        } else if (para + 1 < static_cast<int>(paras.size())) {
            ++para;
            off = 0;
        }
    }
    bool wordChar(int at) const {
        return at >= 0 && at < len() && paras[static_cast<std::size_t>(para)][static_cast<std::size_t>(at)] != ' ';
    }
    void wordLeft() {
        if (off == 0) return left();
        while (off > 0 && !wordChar(off - 1)) --off;
        while (off > 0 && wordChar(off - 1)) --off;
    }
    void wordRight() {
        if (off == len()) return right();
        while (off < len() && wordChar(off)) ++off;
        while (off < len() && !wordChar(off)) ++off;
    }
    // A quoted line goes above the cursor's line, which is split from the
    // lines of its paragraph above it.
    void quoteLine(const std::string& line) {
        const Row row = rows[static_cast<std::size_t>(cursorRow())];
        if (row.from > 0) {
            std::string rest = text().substr(static_cast<std::size_t>(row.from));
            int from = row.from;
            if (text()[static_cast<std::size_t>(from) - 1] == ' ') --from;
            text().resize(static_cast<std::size_t>(from));
            paras.insert(paras.begin() + para + 1, rest);
            ++para;
            off -= row.from;
        }
        paras.insert(paras.begin() + para, ed.quotePrefix + line);
        ++para;
    }

    // Runs an edit; one that would take the message past its line limit is
    // taken back with a bell.
    template <typename Edit>
    void edit(Edit e) {
        const std::vector<std::string> before = paras;
        const int p = para, o = off;
        const std::size_t had = rows.size();
        e();
        rewrap();
        if (static_cast<int>(rows.size()) > ed.maxLines && rows.size() > had) {
            paras = before;
            para = p;
            off = o;
            rewrap();
            notice = "The message can have " + std::to_string(ed.maxLines) + " lines at most.";
            bell();
        }
    }

    // ---- Keys ----

    // A key of the text.
    void textKey(int k) {
        const int cr = cursorRow();
        const int col = off - rows[static_cast<std::size_t>(cr)].from + 1;
        const bool vertical = k == kKeyUp || k == ctrl('E') || k == kKeyDown || k == ctrl('X') || k == kKeyPgUp ||
                              k == ctrl('R') || k == kKeyPgDn || k == ctrl('C');
        const int keep = column > 0 ? column : col;
        const int page = std::max(1, textRows() - 1);
        if (zt::kit::IsText(k)) {
            edit([&] { insert(std::string(1, static_cast<char>(k))); });
        } else if (k == kKeyEnter) {
            edit([&] { split(); });
        } else if (k == kTab) {
            edit([&] { insert(std::string(static_cast<std::size_t>(8 - (col - 1) % 8), ' ')); });
        } else if (k == kBackspace) {
            edit([&] { backspace(); });
        } else if (k == kKeyDel || k == ctrl('G')) {
            edit([&] { del(); });
        } else if (k == ctrl('Y')) {
            edit([&] { deleteRow(); });
        } else if (k == kKeyIns || k == ctrl('V')) {
            overwrite = !overwrite;
        } else if (k == kKeyLeft || k == ctrl('S')) {
            left();
        } else if (k == kKeyRight || k == ctrl('D')) {
            right();
        } else if (k == zt::kit::kKeyCtrlLeft || k == ctrl('A')) {
            wordLeft();
        } else if (k == zt::kit::kKeyCtrlRight || k == ctrl('F')) {
            wordRight();
        } else if (k == kKeyHome) {
            off = rows[static_cast<std::size_t>(cr)].from;
        } else if (k == kKeyEnd) {
            off = rows[static_cast<std::size_t>(cr)].last;
        } else if (k == kKeyUp || k == ctrl('E')) {
            toRow(cr - 1, keep);
        } else if (k == kKeyDown || k == ctrl('X')) {
            toRow(cr + 1, keep);
        } else if (k == kKeyPgUp || k == ctrl('R')) {
            top = std::max(0, top - page);
            toRow(cr - page, keep);
        } else if (k == kKeyPgDn || k == ctrl('C')) {
            top = std::min(std::max(0, static_cast<int>(rows.size()) - textRows()), top + page);
            toRow(cr + page, keep);
        }
        column = vertical ? keep : -1;
    }

    void quoteKey(int k) {
        const int n = static_cast<int>(quote.size());
        const int page = std::max(1, quoteRows());
        if (k == kKeyEscape || k == ctrl('Q')) {
            mode = Mode::Text;
        } else if (k == kKeyEnter) {
            edit([&] { quoteLine(quote[static_cast<std::size_t>(quoteSel)]); });
            if (notice.empty() && quoteSel + 1 < n) ++quoteSel;
        } else if (k == kKeyUp || k == ctrl('E')) {
            quoteSel = std::max(0, quoteSel - 1);
        } else if (k == kKeyDown || k == ctrl('X')) {
            quoteSel = std::min(n - 1, quoteSel + 1);
        } else if (k == kKeyPgUp || k == ctrl('R')) {
            quoteSel = std::max(0, quoteSel - page);
        } else if (k == kKeyPgDn || k == ctrl('C')) {
            quoteSel = std::min(n - 1, quoteSel + page);
        } else if (k == kKeyHome) {
            quoteSel = 0;
        } else if (k == kKeyEnd) {
            quoteSel = n - 1;
        }
    }

    void openQuote() {
        if (quote.empty()) {
            notice = "There is no text to quote.";
            return;
        }
        mode = Mode::Quote;
    }

    // ---- The screen ----

    int quoteRows() const {
        int t = std::max(1, screenRows() - 2);
        return t / 2 - 1;  // below the quote window's own top line
    }

    std::string footer() const {
        switch (mode) {
            case Mode::Menu: return "Save, Abort, Quote, Help or Continue? (S/A/Q/H/C) ";
            case Mode::Confirm: return "Throw the message away? (Y/N) ";
            case Mode::Help: return "Any key goes back to the message. ";
            case Mode::Quote: return "Up/Down choose a line, ENTER quotes it, ESC goes back to the message.";
            case Mode::Text: break;
        }
        if (!notice.empty()) return notice;
        return quote.empty() ? "ESC menu  ^Z save  ^Y take out the line  Ins insert/overwrite  ESC H help"
                             : "ESC menu  ^Z save  ^Q quote  ^Y take out the line  Ins insert/overwrite";
    }

    // The door's lines as they should be, and the cursor on them.
    io::CellArea compose(int& cx, int& cy) {
        const int cols = io::ScreenColumns(), last = screenRows();
        io::CellArea a;
        a.x = a.y = 1;
        a.w = cols;
        a.h = last;
        a.cells.resize(static_cast<std::size_t>(a.w) * a.h * 2);
        auto fill = [&](int y, uint8_t attr) {
            for (int x = 0; x < cols; ++x) {
                a.at(x, y - 1)[0] = ' ';
                a.at(x, y - 1)[1] = attr;
            }
        };
        auto put = [&](int x, int y, std::string_view s, uint8_t attr) {
            for (std::size_t i = 0; i < s.size() && x + static_cast<int>(i) <= cols; ++i) {
                a.at(x - 1 + static_cast<int>(i), y - 1)[0] = static_cast<uint8_t>(s[i]);
                a.at(x - 1 + static_cast<int>(i), y - 1)[1] = attr;
            }
        };
        const uint8_t textAttr = zt::kit::AttrByte(ed.textAttribute);
        for (int y = 1; y <= last; ++y) fill(y, textAttr);

        // The top line: the title, the mode and the line limit (not the
        // lines used, which would cost a trip there for every line typed).
        const uint8_t titleAttr = zt::kit::AttrByte(ed.titleAttribute);
        fill(1, titleAttr);
        std::string right = std::string(overwrite ? "Ovr" : "Ins") + "  " + std::to_string(ed.maxLines) +
                            " lines at most ";
        int room = cols - static_cast<int>(right.size()) - 2;
        put(2, 1, ed.title.substr(0, static_cast<std::size_t>(std::max(0, room))), titleAttr);
        put(cols - static_cast<int>(right.size()) + 1, 1, right, titleAttr);

        const int text = textRows();
        const int cr = cursorRow();
        if (cr < top) top = cr;
        if (cr >= top + text) top = cr - text + 1;
        top = std::clamp(top, 0, std::max(0, static_cast<int>(rows.size()) - 1));
        if (mode == Mode::Help) {
            int y = 2;
            for (const char* h : kHelp) {
                if (y > 1 + text) break;
                put(3, y++, h, textAttr);
            }
        } else {
            const uint8_t quoteAttr = zt::kit::AttrByte(ed.quoteAttribute);
            for (int i = 0; i < text && top + i < static_cast<int>(rows.size()); ++i) {
                const Row& r = rows[static_cast<std::size_t>(top + i)];
                const std::string& p = paras[static_cast<std::size_t>(r.para)];
                bool quoted = !ed.quotePrefix.empty() && p.starts_with(ed.quotePrefix);
                put(1, 2 + i, rowText(r), quoted ? quoteAttr : textAttr);
            }
        }
        if (mode == Mode::Quote) {
            // The quote window: its top line, then the lines with the bar.
            const int y0 = 2 + text;
            const uint8_t titleAttr2 = zt::kit::AttrByte(ed.titleAttribute);
            fill(y0, titleAttr2);
            put(2, y0, "Quote", titleAttr2);
            const int shown = quoteRows();
            if (quoteSel < quoteTop) quoteTop = quoteSel;
            if (quoteSel >= quoteTop + shown) quoteTop = quoteSel - shown + 1;
            for (int i = 0; i < shown && quoteTop + i < static_cast<int>(quote.size()); ++i) {
                bool bar = quoteTop + i == quoteSel;
                uint8_t attr = bar ? titleAttr2 : zt::kit::AttrByte(ed.quoteAttribute);
                if (bar) fill(y0 + 1 + i, attr);
                put(1, y0 + 1 + i, ed.quotePrefix + quote[static_cast<std::size_t>(quoteTop + i)], attr);
            }
        }

        const uint8_t helpAttr = zt::kit::AttrByte(ed.helpAttribute);
        fill(last, helpAttr);
        std::string foot = footer();
        put(2, last, foot, helpAttr);
        if (mode == Mode::Text || mode == Mode::Quote) {
            const Row& r = rows[static_cast<std::size_t>(cr)];
            cx = off - r.from + 1;
            cy = 2 + cr - top;
        } else {
            cx = std::min(cols - 1, 2 + static_cast<int>(foot.size()));
            cy = last;
        }
        return a;
    }

    // The part of area from line y on, h lines.
    static io::CellArea band(const io::CellArea& a, int y, int h) {
        io::CellArea b;
        b.x = a.x;
        b.y = y;
        b.w = a.w;
        b.h = std::max(0, h);
        b.cells.assign(a.cells.begin() + static_cast<std::ptrdiff_t>((y - a.y) * a.w * 2),
                       a.cells.begin() + static_cast<std::ptrdiff_t>((y - a.y + b.h) * a.w * 2));
        return b;
    }

    void paint() {
        int cx = 1, cy = 1;
        io::CellArea a = compose(cx, cy);
        const uint8_t textAttr = zt::kit::AttrByte(ed.textAttribute);
        const int text = textRows();
        bool known = shownRows >= 0 && platform::Crt.curX + 1 == leftX && platform::Crt.curY + 1 == leftY;
        const bool textShown = mode != Mode::Help;
        const int by = top - shownTop;
        if (textShown && shownRows == text && by != 0 && by > -text && by < text) {
            // The text's lines scroll; then the lines above and below it.
            io::PaintCells(band(a, 2, text), cx, cy, textAttr, by, textAttr, known);
            io::PaintCells(band(a, 1, 1), cx, cy, textAttr, 0, 7, true);
            io::PaintCells(band(a, 2 + text, a.h - 1 - text), cx, cy, textAttr, 0, 7, true);
        } else {
            io::PaintCells(a, cx, cy, textAttr, 0, 7, known);
        }
        shownTop = textShown ? top : -1;
        shownRows = textShown ? text : -1;
        leftX = cx;
        leftY = cy;
    }

    // Runs until the caller saves (true) or aborts.
    bool run() {
        for (;;) {
            paint();
            int k = GetEditKey();
            if (k == kNoKey) continue;
            notice.clear();
            switch (mode) {
                case Mode::Help:
                    mode = Mode::Text;
                    continue;
                case Mode::Menu: {
                    int c = k > 0 && k < 256 ? (k | 0x20) : 0;
                    mode = Mode::Text;
                    if (c == 's') return true;
                    if (c == 'a') mode = Mode::Confirm;
                    if (c == 'q') openQuote();
                    if (c == 'h') mode = Mode::Help;
                    continue;
                }
                case Mode::Confirm:
                    if (k == 'y' || k == 'Y') return false;
                    mode = Mode::Text;
                    continue;
                case Mode::Quote:
                    quoteKey(k);
                    continue;
                case Mode::Text: break;
            }
            if (k == ctrl('Z')) return true;
            if (k == kKeyEscape) {
                mode = Mode::Menu;
            } else if (k == ctrl('Q')) {
                openQuote();
            } else if (k == ctrl('L')) {
                io::DoorClrScr();
                shownRows = -1;
            } else if (k != kLineFeed) {
                textKey(k);
            }
        }
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const Row& r : rows) out.push_back(rowText(r));
        tidy(out);
        return out;
    }
};

// ---- The plain terminal's numbered lines ----

struct PlainEditor {
    const MessageEditor& ed;
    int width;
    std::vector<std::string> lines;
    int insertAt = 0;    // where the next line goes
    int replaceAt = -1;  // >= 0: the next line replaces this one (.E)

    PlainEditor(const MessageEditor& e, int w) : ed(e), width(w), lines(wrapLines(e.lines, w)) {
        tidy(lines);
        insertAt = static_cast<int>(lines.size());
    }

    static std::string number(int n) {
        std::string s = std::to_string(n);
        return std::string(s.size() < 3 ? 3 - s.size() : 0, ' ') + s + ": ";
    }

    void say(const std::string& s) {
        WritePlain(s);
        WriteLn();
    }

    void list(const std::vector<std::string>& what, const std::string& prefix = {}) {
        for (std::size_t i = 0; i < what.size(); ++i) say(number(static_cast<int>(i) + 1) + prefix + what[i]);
    }

    // One line typed at the prompt, starting with carried. Words wrap: the
    // one that does not fit goes into carried for the next line (when
    // mayWrap; otherwise the key is refused). ENTER ends the line.
    std::string typeLine(std::string& carried, bool mayWrap) {
        std::string line = carried;
        carried.clear();
        WritePlain(line);
        for (;;) {
            int k = GetEditKey();
            if (k == kKeyEnter) {
                WriteLn();
                return line;
            }
            if (k == kBackspace || k == kKeyDel) {
                if (!line.empty()) {
                    line.pop_back();
                    Write("\b \b");
                }
                continue;
            }
            if (k == kTab) k = ' ';
            if (!zt::kit::IsText(k)) continue;
            if (static_cast<int>(line.size()) < width) {
                line += static_cast<char>(k);
                WritePlain(std::string(1, static_cast<char>(k)));
                continue;
            }
            if (!mayWrap) {
                bell();
                continue;
            }
            std::string longer = line + static_cast<char>(k);
            carried = zt::kit::CarryWord(longer, static_cast<std::size_t>(width));
            for (std::size_t i = longer.size(); i < line.size(); ++i) Write("\b \b");
            WriteLn();
            return longer;
        }
    }

    // Line numbers "n" or "n-m" (1-based, within 1..count): false when arg
    // is none.
    static bool range(const std::string& arg, int count, int& from, int& to) {
        std::size_t dash = arg.find('-');
        auto num = [](const std::string& s, int& v) {
            if (s.empty() || s.size() > 6 || s.find_first_not_of("0123456789") != std::string::npos) return false;
            v = std::stoi(s);
            return true;
        };
        if (!num(arg.substr(0, dash), from)) return false;
        to = from;
        if (dash != std::string::npos && !num(arg.substr(dash + 1), to)) return false;
        return from >= 1 && from <= to && to <= count;
    }

    void help() {
        say("Commands, each on a line of its own:");
        say("  .S save        .A abort        .L list the lines   .H these commands");
        say("  .D n  take out line n (.D n-m: lines n to m)   .E n  type line n again");
        say("  .I n  insert from line n on (.I: at the end)   .Q  quote");
    }

    void quote() {
        const int qw = std::max(10, width - static_cast<int>(ed.quotePrefix.size()));
        std::vector<std::string> q = wrapLines(ed.quote, qw);
        if (q.empty()) return say("There is no text to quote.");
        list(q, ed.quotePrefix);
        WritePlain("Quote which lines (n or n-m, ENTER for none)? ");
        std::string carried;
        std::string answer = typeLine(carried, false);
        int from = 0, to = 0;
        if (answer.empty()) return;
        if (!range(answer, static_cast<int>(q.size()), from, to))
            return say("There are lines 1 to " + std::to_string(q.size()) + " to quote.");
        for (int i = from; i <= to; ++i) {
            if (static_cast<int>(lines.size()) >= ed.maxLines) return full();
            lines.insert(lines.begin() + insertAt++, ed.quotePrefix + q[static_cast<std::size_t>(i) - 1]);
        }
    }

    void full() {
        say("The message has its " + std::to_string(ed.maxLines) + " lines: .S saves it, .D takes lines out.");
    }

    // A line that is a command: acts on it and returns true; 0 for save,
    // 1 for abort, 2 for going on in done.
    bool command(const std::string& line, int& done) {
        std::string t = line;
        while (!t.empty() && t.back() == ' ') t.pop_back();
        std::size_t start = t.find_first_not_of(' ');
        if (start == std::string::npos || t[start] != '.' || t.size() < start + 2) return false;
        const char c = static_cast<char>(t[start + 1] | 0x20);
        if (std::string("sadeilqh").find(c) == std::string::npos) return false;
        if (t.size() > start + 2 && t[start + 2] != ' ') return false;
        std::string arg = t.size() > start + 3 ? t.substr(t.find_first_not_of(' ', start + 2)) : std::string();
        const int count = static_cast<int>(lines.size());
        int from = 0, to = 0;
        done = 2;
        switch (c) {
            case 's': done = 0; break;
            case 'a': {
                WritePlain("Throw the message away? (Y/N) ");
                int k = GetKey();
                WriteLn();
                if (k == 'y' || k == 'Y') done = 1;
                break;
            }
            case 'l': list(lines); break;
            case 'h': help(); break;
            case 'q': quote(); break;
            case 'd':
                if (!range(arg, count, from, to)) {
                    say(count ? "Which lines? .D n or .D n-m, from 1 to " + std::to_string(count) + "."
                              : "There are no lines yet.");
                    break;
                }
                lines.erase(lines.begin() + from - 1, lines.begin() + to);
                replaceAt = -1;
                if (insertAt >= to) {
                    insertAt -= to - from + 1;
                } else if (insertAt >= from) {
                    insertAt = from - 1;
                }
                say(from == to ? "Line " + std::to_string(from) + " taken out."
                               : "Lines " + std::to_string(from) + " to " + std::to_string(to) + " taken out.");
                break;
            case 'e':
                if (!range(arg, count, from, to) || from != to) {
                    say(count ? "Which line? .E n, from 1 to " + std::to_string(count) + "."
                              : "There are no lines yet.");
                    break;
                }
                replaceAt = from - 1;
                say("It was: " + lines[static_cast<std::size_t>(replaceAt)]);
                break;
            case 'i':
                if (arg.empty()) {
                    insertAt = count;
                } else if (range(arg, count, from, to) && from == to) {
                    insertAt = from - 1;
                } else {
                    say("Where? .I n, from 1 to " + std::to_string(count) + ", or .I for the end.");
                }
                break;
        }
        return true;
    }

    bool run() {
        WriteLn();
        say("Type the message, " + std::to_string(ed.maxLines) + " lines at most; .S on a line of its own saves it,");
        say(".A aborts, .H lists the other commands.");
        if (!ed.title.empty()) say(ed.title);
        list(lines);
        std::string carried;
        for (;;) {
            const bool isFull = replaceAt < 0 && static_cast<int>(lines.size()) >= ed.maxLines;
            if (isFull) {
                full();
                carried.clear();
            }
            const int n = replaceAt >= 0 ? replaceAt + 1 : insertAt + 1;
            WritePlain(isFull ? std::string("   > ") : number(n));
            const bool mayWrap = replaceAt < 0 && static_cast<int>(lines.size()) + 1 < ed.maxLines;
            const bool wrapped = !carried.empty();
            std::string line = typeLine(carried, mayWrap);
            int done = 2;
            if (!wrapped && carried.empty() && command(line, done)) {
                if (done < 2) return done == 0;
                continue;
            }
            if (isFull) continue;
            if (replaceAt >= 0) {
                lines[static_cast<std::size_t>(replaceAt)] = line;
                replaceAt = -1;
            } else {
                lines.insert(lines.begin() + insertAt++, line);
            }
        }
    }
};

}  // namespace

bool EditMessage(MessageEditor& editor) {
    MessageEditor ed = editor;
    const int cols = io::ScreenColumns();
    const int width = editor.width <= 0 ? cols - 1 : std::clamp(editor.width, 10, cols - 1);
    ed.maxLines = std::clamp(editor.maxLines, 1, 10000);
    if (!io::CallerHasScreen()) {
        PlainEditor plain(ed, width);
        if (!plain.run()) return false;
        tidy(plain.lines);
        editor.lines = plain.lines;
        return true;
    }
    // The door's screen comes back however the editor returns; not when the
    // program is ending (carrier lost, time up) through it.
    const SavedScreen before = SaveScreen();
    struct Restore {
        const SavedScreen& s;
        int unwinding = std::uncaught_exceptions();
        ~Restore() {
            if (std::uncaught_exceptions() == unwinding) RestoreScreen(s);
        }
    } restore{before};
    FullEditor full(ed, width);
    if (!full.run()) return false;
    editor.lines = full.lines();
    return true;
}

}  // namespace zintrak
