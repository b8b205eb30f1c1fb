// The console's cells as one terminal shows them: a shadow copy of what the
// terminal has been sent, its cursor and attribute as far as known, and
// output it has not taken yet. A draw compares the cells with the shadow and
// sends only what changed (CP437 glyphs as UTF-8, the 16 PC colours and
// blink). The sysop's terminal has one; so has every console attached over
// the door's socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/crt.h"

namespace zt::platform {

struct TermView {
    int fd = -1;
    bool socket = false;        // written with send(): a console gone raises no SIGPIPE
    bool linuxConsole = false;  // intensity as bold rather than bright colours
    bool gone = false;          // a write failed: the terminal is drawn no more
    int cols = kScreenCols, rows = kScreenRows;
    bool needClear = false, redrawAll = false;
    // What the terminal shows, made at the first draw: a door that draws on
    // no terminal never has the pages.
    std::vector<uint8_t> shadow;
    int atRow = -1, atCol = -1;  // the terminal's cursor, -1 when unknown
    int sgr = -1;                // the attribute in effect, -1 when unknown
    std::string buf;
    std::string pending;  // output the terminal has not taken yet
};

// Writes what the view holds as far as the terminal takes it, waiting up to
// waitMs for room; true when nothing is held any more. Never blocks
// otherwise: a terminal that is not read keeps its update here, and no new
// one is made until it has drained, so what is held stays one update.
bool TermViewFlush(TermView& v, int waitMs = 0);
// Appends s to what the view holds and writes it out as far as it goes.
void TermViewWrite(TermView& v, const std::string& s, int waitMs = 0);
// Sends the cells that changed since the last draw (all of them after a
// clear), the cursor, and bells; false, sending nothing, while an earlier
// update is still held.
bool TermViewDraw(TermView& v, int bells = 0);
// The next draw starts from a cleared terminal and sends every cell.
inline void TermViewRedraw(TermView& v) { v.needClear = v.redrawAll = true; }
// The rows of the picture on the terminal: all 25, or one fewer on a small
// terminal, which keeps its last row for a notice.
int TermViewRows(const TermView& v);

// A cursor move (0-based) in terminal output.
void AppendCursorMove(std::string& s, int row, int col);

}  // namespace zt::platform
