// Saved screens, boxes and windows: each builds the cells it wants in a copy
// of the rectangle it changes and paints the copy, so that the caller is
// sent only what differs from what their screen shows.
#include "zintrak/window.h"

#include <algorithm>
#include <cstring>

#include "host/state.h"
#include "io/paint.h"
#include "io/port.h"
#include "io/screen.h"
#include "platform/crt.h"

namespace zintrak {

namespace {

using zt::host::Session;
using zt::io::CellArea;
namespace io = zt::io;
namespace platform = zt::platform;

uint8_t attrByte(int a) { return static_cast<uint8_t>(a & 0xFF); }

CellArea areaOf(const SavedScreen& s) {
    CellArea a;
    a.x = s.column;
    a.y = s.line;
    a.w = s.width;
    a.h = s.height;
    a.cells.assign(s.cells.begin(), s.cells.end());
    return a;
}

// The glyphs of each frame: corners top left, top right, bottom left,
// bottom right, then the horizontal and the vertical line.
struct FrameGlyphs {
    uint8_t tl, tr, bl, br, h, v;
};
constexpr FrameGlyphs kFrames[] = {
    {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},  // Single
    {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},  // Double
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB},  // Block
    {' ', ' ', ' ', ' ', ' ', ' '},        // None
};

// The rectangle the box covers, its shadow included.
struct Extent {
    int x, y, w, h;
};
Extent extentOf(int column, int line, int width, int height, const BoxStyle& style) {
    return {column, line, width + (style.shadow ? 2 : 0), height + (style.shadow ? 1 : 0)};
}

// Draws the box into a, which covers it; cells a does not hold are cut off.
void drawBox(CellArea& a, int column, int line, int width, int height, const BoxStyle& style) {
    auto cell = [&a](int x, int y) -> uint8_t* {
        if (x < a.x || y < a.y || x >= a.x + a.w || y >= a.y + a.h) return nullptr;
        return a.at(x - a.x, y - a.y);
    };
    auto set = [&cell](int x, int y, uint8_t ch, uint8_t attr) {
        if (uint8_t* c = cell(x, y)) {
            c[0] = ch;
            c[1] = attr;
        }
    };
    const FrameGlyphs& g = kFrames[static_cast<int>(style.frame) & 3];
    const uint8_t frame = attrByte(style.frameAttribute), inside = attrByte(style.textAttribute);
    const int right = column + width - 1, bottom = line + height - 1;
    for (int y = line; y <= bottom; ++y) {
        for (int x = column; x <= right; ++x) {
            bool top = y == line, foot = y == bottom, left = x == column, last = x == right;
            uint8_t ch = top ? (left ? g.tl : last ? g.tr : g.h)
                         : foot ? (left ? g.bl : last ? g.br : g.h)
                                : (left || last ? g.v : ' ');
            set(x, y, ch, top || foot || left || last ? frame : inside);
        }
    }
    // The title between the top corners, a space either side.
    if (!style.title.empty() && width >= 5) {
        std::string t = " " + style.title.substr(0, static_cast<std::size_t>(width - 4)) + " ";
        int from = column + (width - static_cast<int>(t.size())) / 2;
        for (std::size_t i = 0; i < t.size(); ++i)
            set(from + static_cast<int>(i), line, static_cast<uint8_t>(t[i]), attrByte(style.titleAttribute));
    }
    if (style.shadow) {
        // Dark grey on black over what is there, its characters kept.
        auto dim = [&cell](int x, int y) {
            if (uint8_t* c = cell(x, y)) c[1] = 0x08;
        };
        for (int y = line + 1; y <= bottom + 1; ++y) {
            dim(right + 1, y);
            dim(right + 2, y);
        }
        for (int x = column + 2; x <= right; ++x) dim(x, bottom + 1);
    }
}

int cursorColumn() { return platform::WhereX(); }
int cursorLine() { return platform::WhereY(); }

// The plain-terminal caller's share of text written into a window.
void sendPlain(const std::string& bytes) {
    if (Session.started && !io::CallerHasScreen())
        io::ComSendBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int GetScreenColumns() { return io::ScreenColumns(); }
int GetScreenLines() { return io::DoorRows(); }

// ---- Saving and restoring ----

SavedScreen SaveScreen() { return SaveScreenArea(1, 1, io::ScreenColumns(), io::DoorRows()); }

SavedScreen SaveScreenArea(int column, int line, int width, int height) {
    CellArea a = io::CopyCells(column, line, width, height);
    SavedScreen s;
    s.column = a.x;
    s.line = a.y;
    s.width = a.w;
    s.height = a.h;
    s.cursorColumn = cursorColumn();
    s.cursorLine = cursorLine();
    s.attribute = platform::Crt.textAttr;
    s.cells.assign(a.cells.begin(), a.cells.end());
    return s;
}

void RestoreScreen(const SavedScreen& saved) {
    if (saved.width < 0 || saved.height < 0 ||
        saved.cells.size() != static_cast<std::size_t>(saved.width) * saved.height * 2)
        return;
    io::PaintCells(areaOf(saved), std::clamp(saved.cursorColumn, 1, io::ScreenColumns()),
                   std::clamp(saved.cursorLine, 1, io::DoorRows()), attrByte(saved.attribute));
}

// ---- Boxes and windows ----

void DrawBox(int column, int line, int width, int height, const BoxStyle& style) {
    if (width < 2 || height < 2) return;
    Extent e = extentOf(column, line, width, height, style);
    CellArea a = io::CopyCells(e.x, e.y, e.w, e.h);
    drawBox(a, column, line, width, height, style);
    io::PaintCells(a, cursorColumn(), cursorLine(), platform::Crt.textAttr);
}

Window OpenWindow(int column, int line, int width, int height, const BoxStyle& style) {
    Window w;
    if (width < 2 || height < 2) return w;
    Extent e = extentOf(column, line, width, height, style);
    w.under = SaveScreenArea(e.x, e.y, e.w, e.h);
    w.column = column;
    w.line = line;
    w.width = width;
    w.height = height;
    w.style = style;
    w.textLeft = column + 1;
    w.textTop = line + 1;
    w.textWidth = width - 2;
    w.textHeight = height - 2;
    CellArea a = areaOf(w.under);
    drawBox(a, column, line, width, height, style);
    int x = std::clamp(w.textLeft, 1, io::ScreenColumns()), y = std::clamp(w.textTop, 1, io::DoorRows());
    io::PaintCells(a, x, y, platform::Crt.textAttr);
    return w;
}

void CloseWindow(Window& window) {
    if (window.width == 0) return;
    RestoreScreen(window.under);
    window.width = window.height = 0;
}

void WriteInWindow(Window& window, std::string_view text) {
    if (window.width == 0) return;
    CellArea a = io::CopyCells(window.textLeft, window.textTop, window.textWidth, window.textHeight);
    if (a.w == 0) return;
    const uint8_t attr = attrByte(window.style.textAttribute);
    // The cursor may stand just past the last column: the next character
    // goes to the next line.
    int tx = std::clamp(window.cursorColumn, 1, a.w + 1), ty = std::clamp(window.cursorLine, 1, a.h);
    int scrolled = 0;
    std::string plain;
    auto newLine = [&] {
        tx = 1;
        plain += "\r\n";
        if (ty < a.h) {
            ++ty;
            return;
        }
        ++scrolled;
        std::memmove(a.at(0, 0), a.at(0, 1), static_cast<std::size_t>(a.h - 1) * a.w * 2);
        for (int x = 0; x < a.w; ++x) {
            a.at(x, a.h - 1)[0] = ' ';
            a.at(x, a.h - 1)[1] = attr;
        }
    };
    auto put = [&](uint8_t c) {
        if (tx > a.w) newLine();
        a.at(tx - 1, ty - 1)[0] = c;
        a.at(tx - 1, ty - 1)[1] = attr;
        ++tx;
        plain += static_cast<char>(c);
    };
    auto inWord = [](uint8_t c) { return c > ' ' && c != 0x7F; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<uint8_t>(text[i]);
        if (c == '\r') {
            tx = 1;
            plain += '\r';
        } else if (c == 8) {
            if (tx > 1) --tx;
            if (tx > a.w) tx = a.w;
            plain += '\b';
        } else if (c == '\n') {
            newLine();
        } else if (c == '\t') {
            do put(' ');
            while ((tx - 1) % 8 != 0 && tx <= a.w);
        } else if (c == ' ') {
            if (tx > a.w) {
                newLine();  // the space the line broke at
            } else {
                put(' ');
            }
        } else if (inWord(c)) {
            // A word goes to the next line whole when it fits on one.
            std::size_t end = i;
            while (end < text.size() && inWord(static_cast<uint8_t>(text[end]))) ++end;
            int len = static_cast<int>(end - i);
            if (tx > 1 && len <= a.w && tx + len - 1 > a.w) newLine();
            for (; i < end; ++i) put(static_cast<uint8_t>(text[i]));
            --i;
        }
    }
    window.cursorColumn = tx;
    window.cursorLine = ty;
    int scroll = scrolled < a.h ? scrolled : 0;
    io::PaintCells(a, a.x + std::min(tx, a.w) - 1, a.y + ty - 1, platform::Crt.textAttr, scroll, attr);
    sendPlain(plain);
}

void ClearWindow(Window& window) {
    if (window.width == 0) return;
    CellArea a = io::CopyCells(window.textLeft, window.textTop, window.textWidth, window.textHeight);
    if (a.w == 0) return;
    for (int y = 0; y < a.h; ++y) {
        for (int x = 0; x < a.w; ++x) {
            a.at(x, y)[0] = ' ';
            a.at(x, y)[1] = attrByte(window.style.textAttribute);
        }
    }
    window.cursorColumn = window.cursorLine = 1;
    io::PaintCells(a, a.x, a.y, platform::Crt.textAttr);
}

void MoveInWindow(Window& window, int column, int line) {
    if (window.width == 0 || window.textWidth < 1 || window.textHeight < 1) return;
    window.cursorColumn = std::clamp(column, 1, window.textWidth);
    window.cursorLine = std::clamp(line, 1, window.textHeight);
    int x = window.textLeft + window.cursorColumn - 1, y = window.textTop + window.cursorLine - 1;
    if (x >= 1 && y >= 1 && x <= io::ScreenColumns() && y <= io::DoorRows())
        io::DoorGotoXY(static_cast<uint8_t>(x), static_cast<uint8_t>(y));
}

}  // namespace zintrak
