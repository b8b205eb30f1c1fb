// An AVATAR terminal of the tests' own, written from the AVATAR/0+ command
// set and not from the door's interpreter, fed with the bytes an AVATAR
// caller received, to compare its picture with the door's local screen. It
// wraps at once after the last column, scrolling at the bottom, as the
// terminals of DOS did: what a door draws must not depend on that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt::test {

class AvatarScreen {
public:
    AvatarScreen(int rows, int cols);
    void feed(const std::string& bytes);
    uint8_t glyph(int row, int col) const { return cells_[index(row, col)]; }  // 0-based
    uint8_t attr(int row, int col) const { return cells_[index(row, col) + 1]; }
    int cursorRow() const { return row_; }  // 0-based
    int cursorCol() const { return col_; }

private:
    std::size_t index(int row, int col) const { return (static_cast<std::size_t>(row) * cols_ + col) * 2; }
    void put(uint8_t c, bool inserting);
    void lineFeed();
    void fill(int row0, int col0, int rows, int cols, uint8_t ch, uint8_t attr);
    void scrollUp(int n, int r1, int c1, int r2, int c2);
    void scrollDown(int n, int r1, int c1, int r2, int c2);
    void command();

    int rows_, cols_;
    std::vector<uint8_t> cells_;
    int row_ = 0, col_ = 0;
    uint8_t attr_ = 7;
    bool insert_ = false;
    std::string pending_;  // a command being collected
};

// Every cell and the cursor match the local screen (a cell never written
// counts as a space). Reports at most five differing cells.
void ExpectAvatarScreenMatches(const AvatarScreen& avt, int rows, int cols);

}  // namespace zt::test
