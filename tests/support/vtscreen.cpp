#include "support/vtscreen.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/cp437.h"
#include "platform/crt.h"

namespace zt::test {

using platform::CellAttr;
using platform::CellChar;

VtScreen::VtScreen(int rows, int cols) : vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
}

VtScreen::~VtScreen() { vterm_free(vt_); }

void VtScreen::feed(const std::string& s) { vterm_input_write(vt_, s.data(), s.size()); }

VTermScreenCell VtScreen::cell(int row, int col) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row, col}, &c);
    return c;
}

VTermPos VtScreen::cursor() const {
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p;
}

std::string VtScreen::row(int r, int cols) const {
    std::string s;
    for (int c = 0; c < cols; ++c) {
        uint32_t u = cell(r, c).chars[0];
        s += u >= 0x20 && u < 0x7F ? static_cast<char>(u) : ' ';
    }
    return s;
}

namespace {
// ANSI colour index of each PC colour number.
constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

int ShownFg(const VTermScreenCell& c) {
    int idx = VTERM_COLOR_IS_INDEXED(&c.fg) ? c.fg.indexed.idx : VTERM_COLOR_IS_DEFAULT_FG(&c.fg) ? 7 : -1;
    return c.attrs.bold && idx >= 0 && idx < 8 ? idx + 8 : idx;
}
int ShownBg(const VTermScreenCell& c) {
    return VTERM_COLOR_IS_INDEXED(&c.bg) ? c.bg.indexed.idx : VTERM_COLOR_IS_DEFAULT_BG(&c.bg) ? 0 : -1;
}

void ExpectScreenMatches(const VtScreen& emu, int rows, int cols) {
    int bad = 0;
    for (int r = 0; r < rows && bad < 5; ++r) {
        for (int c = 0; c < cols && bad < 5; ++c) {
            uint8_t ch = CellChar(c, r), a = CellAttr(c, r);
            VTermScreenCell cell = emu.cell(r, c);
            char32_t want = ch == 0 ? U' ' : platform::Cp437ToUnicode(ch);
            uint32_t shown = cell.chars[0] ? cell.chars[0] : U' ';
            int fg = kAnsiOfPc[a & 7] + (a & 8), bg = kAnsiOfPc[(a >> 4) & 7];
            if (cell.attrs.reverse) std::swap(fg, bg);
            bool ok = shown == want && ShownFg(cell) == fg && ShownBg(cell) == bg && cell.attrs.blink == (a >> 7);
            if (!ok) {
                ++bad;
                ADD_FAILURE() << "cell row " << r << " col " << c << ": byte " << int(ch) << " attr " << int(a)
                              << " shows U+" << std::hex << shown << " fg " << std::dec << ShownFg(cell) << " bg "
                              << ShownBg(cell) << " blink " << cell.attrs.blink;
            }
        }
    }
}

void ExpectCallerSeesLocalScreen(const std::string& sent, const std::string& why) {
    VtScreen caller(25, 80);
    caller.feed(platform::Cp437ToUtf8Text(sent));
    ExpectScreenMatches(caller, 25, 80);
    EXPECT_EQ(caller.cursor().col + 1, platform::WhereX()) << why;
    EXPECT_EQ(caller.cursor().row + 1, platform::WhereY()) << why;
}

}  // namespace zt::test
