// Cells painted on both screens at once. The local screen mirrors the
// caller's cell by cell, so what the caller shows now is known: painting a
// rectangle sends the caller only the cells that differ from it, in the
// shortest commands of the caller's emulation (cursor moves only where
// rewriting the cells between costs more, colour changes only where the
// colour changes, AVATAR's repeat for runs, a clear to the line's end for a
// blank tail), then sets the local cells. A plain-terminal caller has no
// cursor control to put cells back with and is sent nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zt::io {

// A rectangle of the screen with its cells: 1-based corner, width and
// height, two bytes a cell (character, attribute), row by row, as in video
// memory.
struct CellArea {
    int x = 1, y = 1, w = 0, h = 0;
    std::vector<uint8_t> cells;
    // The cell at 0-based column col and row row of the rectangle.
    uint8_t* at(int col, int row) { return &cells[(static_cast<std::size_t>(row) * w + col) * 2]; }
    const uint8_t* at(int col, int row) const { return &cells[(static_cast<std::size_t>(row) * w + col) * 2]; }
};

// The local screen's cells of the rectangle, the rectangle first cut to the
// screen's columns and the door's rows (none left: an empty area).
CellArea CopyCells(int x, int y, int w, int h);

// Makes both screens show the cells of area, then leaves the cursor at
// (cursorX, cursorY) and the colour at attr on both. Rows and columns of the
// area outside the door's rows or the screen are left alone. With scroll
// (1 to the area's height - 1 lines up, -1 to -(height - 1) down), the
// caller's area is first scrolled where its terminal can do so by a command
// (AVATAR's scroll of an area; ANSI's line delete and insert when the area
// spans the screen's width), the new lines blank in scrollFill, so that the
// cells still shown after a scroll are not sent again; where it cannot, the
// cells are sent. With cursorKnown the caller's cursor is taken to stand
// where the local one does (the caller has been sent nothing since a paint
// left it there), so the first move can be a short one; otherwise it is an
// absolute move.
void PaintCells(const CellArea& area, int cursorX, int cursorY, uint8_t attr, int scroll = 0,
                uint8_t scrollFill = 7, bool cursorKnown = false);

// Whether the caller's terminal can be painted: ANSI or AVATAR.
bool CallerHasScreen();

}  // namespace zt::io
