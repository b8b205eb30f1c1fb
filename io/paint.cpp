#include "io/paint.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "host/state.h"
#include "io/port.h"
#include "io/screen.h"
#include "platform/cp437.h"
#include "platform/crt.h"
#include "platform/fossil.h"

namespace zt::io {

using host::Session;
using platform::Crt;

namespace {

constexpr uint8_t kCtrlV = 0x16, kRepeat = 0x19, kEsc = 0x1B;

// A space, or the zero of a cell never written: both show as nothing.
bool blank(uint8_t c) { return c == ' ' || c == 0; }

// Bytes a caller's terminal acts on rather than shows: bell, backspace, tab,
// line feed, form feed, carriage return, escape and the starts of AVATAR's
// commands. A cell holding one goes to the caller as a space.
constexpr std::array<bool, 256> kActs = [] {
    std::array<bool, 256> t{};
    for (uint8_t b : {0, 7, 8, 9, 10, 12, 13, 0x16, 0x19, 0x1B}) t[b] = true;
    return t;
}();

uint8_t shown(uint8_t c) { return kActs[c] ? ' ' : c; }

bool sameCell(const uint8_t* a, const uint8_t* b) {
    return a[1] == b[1] && (a[0] == b[0] || (blank(a[0]) && blank(b[0])));
}

const uint8_t* localCell(int x, int y) { return &platform::CellChar(x - 1, y - 1); }

// The bytes for the caller, with what its terminal is known to show: its
// cursor (0, 0 when not known: after a write in the last column a terminal
// either waits there or has gone on) and its attribute.
struct Painter {
    bool avatar = false;
    bool utf8 = false;
    int cols = 0;
    int bottom = 0;  // the screen's last row, whose last cell could scroll it
    std::string out;
    int cx = 0, cy = 0;
    uint8_t attr = 7;
    bool insert = false;  // AVATAR insert mode, switched on for the last cell

    static constexpr std::size_t kNever = 1u << 20;

    std::size_t glyphCost(uint8_t c) const {
        if (!utf8 || (c >= 0x20 && c < 0x80)) return 1;
        char32_t u = platform::Cp437ToUnicode(shown(c));
        return u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    }
    std::size_t colourCost(uint8_t a) const {
        if (a == attr) return 0;
        if (avatar) return ((a ^ attr) & 0x7F) == 0 && (a & 0x80) ? 2 : (a & 0x80) ? 5 : 3;
        uint8_t seq[16];
        return AnsiColourCommand(a, attr, seq);
    }
    std::size_t moveCost(int x, int y, int fromX, int fromY) const {
        if (x == fromX && y == fromY) return 0;
        if (avatar) {
            bool step = fromX && ((x == fromX && (y == fromY + 1 || y == fromY - 1)) ||
                                  (y == fromY && (x == fromX + 1 || x == fromX - 1)));
            return step ? 2 : 4;
        }
        return ShortestAnsiMove(x, y, fromX, fromY).size();
    }

    void command(std::initializer_list<uint8_t> bytes) {
        out.append(bytes.begin(), bytes.end());
        insert = false;
    }
    void colour(uint8_t a) {
        if (a == attr) return;
        if (avatar) {
            if (((a ^ attr) & 0x7F) == 0 && (a & 0x80)) {
                command({kCtrlV, 0x02});
            } else {
                command({kCtrlV, 0x01, static_cast<uint8_t>(a & 0x7F)});
                if (a & 0x80) command({kCtrlV, 0x02});
            }
        } else {
            uint8_t seq[16];
            out.append(seq, seq + AnsiColourCommand(a, attr, seq));
        }
        attr = a;
    }
    void move(int x, int y) {
        if (x == cx && y == cy) return;
        if (!avatar) {
            PString s = ShortestAnsiMove(x, y, cx, cy);
            out.append(s.view());
        } else if (cx && x == cx && y == cy + 1) {
            command({kCtrlV, 0x04});
        } else if (cx && x == cx && y == cy - 1) {
            command({kCtrlV, 0x03});
        } else if (cx && y == cy && x == cx + 1) {
            command({kCtrlV, 0x06});
        } else if (cx && y == cy && x == cx - 1) {
            command({kCtrlV, 0x05});
        } else {
            command({kCtrlV, 0x08, static_cast<uint8_t>(y), static_cast<uint8_t>(x)});
        }
        cx = x;
        cy = y;
    }
    // n cells written from the cursor on.
    void advance(int n) {
        cx += n;
        if (cx > cols) cx = cy = 0;
    }
    void put(uint8_t c) {
        out.push_back(static_cast<char>(shown(c)));
        advance(1);
    }

    // The final move to (x, y): a step of a few cells right along the row
    // writes the cells passed over again where that is shorter than the
    // move (a typed space is a byte, not a cursor command).
    void stepTo(int x, int y, const CellArea& a) {
        if (cx && y == cy && x > cx && static_cast<std::size_t>(x - cx) < moveCost(x, y, cx, cy)) {
            std::string cells;
            for (int c = cx; c < x; ++c) {
                bool inside = c >= a.x && c < a.x + a.w && y >= a.y && y < a.y + a.h;
                const uint8_t* t = inside ? a.at(c - a.x, y - a.y) : localCell(c, y);
                if (t[1] != attr || (t[0] != 0 && kActs[t[0]]) || glyphCost(t[0]) != 1) return move(x, y);
                cells.push_back(static_cast<char>(shown(t[0])));
            }
            out += cells;
            advance(x - cx);
            return;
        }
        move(x, y);
    }

    void paintRow(const CellArea& a, int row, int x0, int x1);
    void corner(const CellArea& a, int row, int x0);
    void scroll(const CellArea& a, int n, uint8_t fill);
};

// The screen's last cell: a terminal that wraps at once would scroll on
// writing it. It is written one column to the left and pushed into place by
// inserting the cell that belongs there before it (ANSI's insert character,
// AVATAR's insert mode).
void Painter::corner(const CellArea& a, int row, int x0) {
    int y = a.y + row;
    const uint8_t* last = a.at(cols - a.x, row);
    const uint8_t* before = cols - 1 >= x0 ? a.at(cols - 1 - a.x, row) : localCell(cols - 1, y);
    move(cols - 1, y);
    colour(last[1]);
    put(last[0]);
    if (avatar) {
        colour(before[1]);
        command({kCtrlV, 0x05});
        out.append({static_cast<char>(kCtrlV), 0x09});
        insert = true;
    } else {
        out.append("\x1b[D\x1b[@");
        colour(before[1]);
    }
    cx = cols - 1;
    put(before[0]);
}

void Painter::paintRow(const CellArea& a, int row, int x0, int x1) {
    const int y = a.y + row;
    auto target = [&](int x) { return a.at(x - a.x, row); };
    auto differs = [&](int x) { return !sameCell(target(x), localCell(x, y)); };
    int first = x0, lastDiff = x1;
    while (first <= x1 && !differs(first)) ++first;
    if (first > x1) return;
    while (!differs(lastDiff)) --lastDiff;
    // Where the row's blank tail starts: from there to the screen's edge
    // every cell is blank in one attribute, which a clear to the line's end
    // draws in a command (the terminal clears in its current colour).
    int tail = x1 + 1;
    uint8_t tailAttr = 0;
    // ANSI terminals clear in their colours but not all of them blink, so a
    // blinking tail is written out.
    if (x1 == cols && blank(target(x1)[0]) && (avatar || !(target(x1)[1] & 0x80))) {
        tailAttr = target(x1)[1];
        tail = x1;
        while (tail > x0 && blank(target(tail - 1)[0]) && target(tail - 1)[1] == tailAttr) --tail;
    }
    const bool lastRow = y == bottom;
    int c = first;
    while (c <= lastDiff) {
        if (c >= tail && (lastDiff - c + 1 > (avatar ? 2 : 3) || (lastRow && lastDiff == cols))) {
            move(c, y);
            colour(tailAttr);
            if (avatar) {
                command({kCtrlV, 0x07});
            } else {
                out.append("\x1b[K");
            }
            return;
        }
        // The stretch written in one go: the unchanged cells up to the next
        // difference are written again where that costs less than a move.
        int e = c;
        for (;;) {
            int n = e + 1;
            while (n <= lastDiff && !differs(n)) ++n;
            if (n > lastDiff || n >= tail) break;
            std::size_t gap = 0;
            uint8_t at = target(e)[1];
            for (int g = e + 1; g < n && gap < kNever; ++g) {
                const uint8_t* t = target(g);
                if (kActs[t[0]] && !blank(t[0])) gap = kNever;
                if (t[1] != at) {
                    uint8_t seq[16];
                    gap += avatar ? 3 : AnsiColourCommand(t[1], at, seq);
                    at = t[1];
                }
                gap += glyphCost(t[0]);
            }
            if (gap > moveCost(n, y, e + 1, y)) break;
            e = n;
        }
        move(c, y);
        for (int i = c; i <= e;) {
            const uint8_t* t = target(i);
            if (lastRow && i == cols && cols > 1) {
                corner(a, row, x0);
                ++i;
                continue;
            }
            if (avatar) {
                int run = 1;
                while (i + run <= e && run < 255 && sameCell(target(i + run), t)) ++run;
                if (lastRow && i + run - 1 == cols) --run;  // the last cell goes its own way
                if (run >= 4) {
                    colour(t[1]);
                    out.append({static_cast<char>(kRepeat), static_cast<char>(shown(t[0])), static_cast<char>(run)});
                    advance(run);
                    i += run;
                    continue;
                }
            }
            colour(t[1]);
            put(t[0]);
            ++i;
        }
        c = e + 1;
        while (c <= lastDiff && !differs(c)) ++c;
    }
}

// Scrolls the caller's area up n lines (down for a negative n) by a command
// where its terminal has one, and the local cells with it, so that the rows'
// comparison sees what the caller shows after it. The new lines are blank
// in fill.
void Painter::scroll(const CellArea& a, int n, uint8_t fill) {
    const int last = a.y + a.h - 1, count = n < 0 ? -n : n;
    if (avatar) {
        colour(fill);
        command({kCtrlV, static_cast<uint8_t>(n > 0 ? 0x0A : 0x0B), static_cast<uint8_t>(count),
                 static_cast<uint8_t>(a.y), static_cast<uint8_t>(a.x), static_cast<uint8_t>(last),
                 static_cast<uint8_t>(a.x + a.w - 1)});
    } else if (a.x == 1 && a.w == cols) {
        // Up: lines deleted at the top move everything below up, lines
        // inserted above the area's end move what is below it back down.
        // Down: the same the other way round, deleted at the end first.
        colour(fill);
        std::string digits = count > 1 ? std::to_string(count) : std::string();
        move(1, n > 0 ? a.y : last - count + 1);
        out.append("\x1b[" + digits + "M");
        move(1, n > 0 ? last - count + 1 : a.y);
        out.append("\x1b[" + digits + "L");
    } else {
        return;
    }
    auto rowAt = [&](int y) {
        for (int x = a.x; x < a.x + a.w; ++x) {
            uint8_t* cell = &platform::CellChar(x - 1, y - 1);
            int from = y + n;
            if (from >= a.y && from <= last) {
                std::memcpy(cell, localCell(x, from), 2);
            } else {
                cell[0] = ' ';
                cell[1] = fill;
            }
        }
    };
    if (n > 0) {
        for (int y = a.y; y <= last; ++y) rowAt(y);
    } else {
        for (int y = last; y >= a.y; --y) rowAt(y);
    }
}

}  // namespace

bool CallerHasScreen() { return Session.avatar || Session.ansi; }

CellArea CopyCells(int x, int y, int w, int h) {
    CellArea a;
    int x1 = std::min(x + w - 1, ScreenColumns()), y1 = std::min(y + h - 1, DoorRows());
    a.x = std::max(x, 1);
    a.y = std::max(y, 1);
    a.w = std::max(x1 - a.x + 1, 0);
    a.h = std::max(y1 - a.y + 1, 0);
    if (a.w == 0 || a.h == 0) a.w = a.h = 0;
    a.cells.resize(static_cast<std::size_t>(a.w) * a.h * 2);
    for (int r = 0; r < a.h; ++r) std::memcpy(a.at(0, r), localCell(a.x, a.y + r), static_cast<std::size_t>(a.w) * 2);
    return a;
}

void PaintCells(const CellArea& area, int cursorX, int cursorY, uint8_t attr, int scroll, uint8_t scrollFill,
                bool cursorKnown) {
    const int cols = ScreenColumns(), rows = DoorRows();
    const int x0 = std::max(area.x, 1), x1 = std::min(area.x + area.w - 1, cols);
    const int y0 = std::max(area.y, 1), y1 = std::min(area.y + area.h - 1, rows);
    auto& s = Session;
    if (s.started && CallerHasScreen()) {
        Painter p;
        p.avatar = s.avatar;
        p.utf8 = s.fossilPort != kNoPort && platform::FossilUtf8(s.fossilPort);
        p.cols = cols;
        p.bottom = ScreenRows();
        p.attr = s.remoteAttr;
        if (cursorKnown) {
            p.cx = Crt.curX + 1;
            p.cy = Crt.curY + 1;
        }
        // Only an area wholly on the door's screen is scrolled as one.
        const int lines = scroll < 0 ? -scroll : scroll;
        if (lines > 0 && lines < area.h && x0 == area.x && x1 == area.x + area.w - 1 && y0 == area.y &&
            y1 == area.y + area.h - 1)
            p.scroll(area, scroll, scrollFill);
        for (int y = y0; y <= y1; ++y) p.paintRow(area, y - area.y, x0, x1);
        p.stepTo(cursorX, cursorY, area);
        p.colour(attr);
        // A caller left in insert mode is taken out of it by any command.
        if (p.insert) p.command({kCtrlV, 0x08, static_cast<uint8_t>(cursorY), static_cast<uint8_t>(cursorX)});
        ComSendBytes(reinterpret_cast<const uint8_t*>(p.out.data()), p.out.size());
        s.remoteAttr = attr;
        s.avatarInsert = false;
    }
    for (int y = y0; y <= y1; ++y) {
        if (x1 >= x0)
            std::memcpy(&platform::CellChar(x0 - 1, y - 1), area.at(x0 - area.x, y - area.y),
                        static_cast<std::size_t>(x1 - x0 + 1) * 2);
    }
    Crt.textAttr = attr;
    platform::GotoXY(cursorX, cursorY);
}

}  // namespace zt::io
