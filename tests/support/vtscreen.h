// An independent terminal emulator (libvterm) fed with bytes a terminal or a
// caller received, to compare its picture with the door's local screen.
#pragma once

#include <vterm.h>

#include <string>

namespace zt::test {

class VtScreen {
public:
    VtScreen(int rows, int cols);
    ~VtScreen();
    VtScreen(const VtScreen&) = delete;
    VtScreen& operator=(const VtScreen&) = delete;

    void feed(const std::string& s);
    VTermScreenCell cell(int row, int col) const;
    VTermPos cursor() const;
    // The row's printable ASCII, other cells as spaces.
    std::string row(int r, int cols = 80) const;

private:
    VTerm* vt_;
    VTermScreen* screen_;
};

// The colour index a cell shows: the terminal's default colours are light
// grey on black, and bold on one of the eight colours shows its bright form.
int ShownFg(const VTermScreenCell& c);
int ShownBg(const VTermScreenCell& c);

// Every cell of rows x cols matches the local screen: glyph, colours, blink.
// Reports at most five differing cells.
void ExpectScreenMatches(const VtScreen& emu, int rows, int cols);

// An 80 x 25 ANSI terminal fed every CP437 byte the caller's line carried
// shows what the local screen shows, the cursor where the local one is.
void ExpectCallerSeesLocalScreen(const std::string& sent, const std::string& why = "");

}  // namespace zt::test
