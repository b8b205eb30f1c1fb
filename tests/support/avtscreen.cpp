#include "support/avtscreen.h"

#include <gtest/gtest.h>

#include "platform/crt.h"

namespace zt::test {

AvatarScreen::AvatarScreen(int rows, int cols)
    : rows_(rows), cols_(cols), cells_(static_cast<std::size_t>(rows) * cols * 2, 0) {
    for (std::size_t i = 1; i < cells_.size(); i += 2) {
        cells_[i - 1] = ' ';
        cells_[i] = 7;
    }
}

void AvatarScreen::lineFeed() {
    if (row_ < rows_ - 1) {
        ++row_;
    } else {
        scrollUp(1, 1, 1, rows_, cols_);
    }
}

void AvatarScreen::put(uint8_t c, bool inserting) {
    if (inserting) {
        for (int x = cols_ - 1; x > col_; --x) {
            cells_[index(row_, x)] = cells_[index(row_, x - 1)];
            cells_[index(row_, x) + 1] = cells_[index(row_, x - 1) + 1];
        }
    }
    cells_[index(row_, col_)] = c;
    cells_[index(row_, col_) + 1] = attr_;
    if (++col_ == cols_) {
        col_ = 0;
        lineFeed();
    }
}

void AvatarScreen::fill(int row0, int col0, int rows, int cols, uint8_t ch, uint8_t attr) {
    for (int r = row0; r < row0 + rows && r < rows_; ++r) {
        for (int c = col0; c < col0 + cols && c < cols_; ++c) {
            cells_[index(r, c)] = ch;
            cells_[index(r, c) + 1] = attr;
        }
    }
}

// 1-based corners; n of 0 clears the area.
void AvatarScreen::scrollUp(int n, int r1, int c1, int r2, int c2) {
    for (int r = r1 - 1; r < r2; ++r) {
        for (int c = c1 - 1; c < c2; ++c) {
            bool from = n > 0 && r + n < r2;
            cells_[index(r, c)] = from ? cells_[index(r + n, c)] : ' ';
            cells_[index(r, c) + 1] = from ? cells_[index(r + n, c) + 1] : attr_;
        }
    }
}

void AvatarScreen::scrollDown(int n, int r1, int c1, int r2, int c2) {
    for (int r = r2 - 1; r >= r1 - 1; --r) {
        for (int c = c1 - 1; c < c2; ++c) {
            bool from = n > 0 && r - n >= r1 - 1;
            cells_[index(r, c)] = from ? cells_[index(r - n, c)] : ' ';
            cells_[index(r, c) + 1] = from ? cells_[index(r - n, c) + 1] : attr_;
        }
    }
}

// Carries out pending_ once it is complete.
void AvatarScreen::command() {
    const auto& p = pending_;
    auto b = [&p](std::size_t i) { return static_cast<uint8_t>(p[i]); };
    if (b(0) == 0x19) {
        if (p.size() < 3) return;
        for (int i = 0; i < b(2); ++i) put(b(1), false);
    } else {
        if (p.size() < 2) return;
        static const std::size_t kLength[] = {0, 3, 2, 2, 2, 2, 2, 2, 4, 2, 7, 7, 5, 6, 2};
        uint8_t op = b(1);
        if (op == 0x19) {
            if (p.size() < 3 || p.size() < b(2) + 4u) return;
            std::string pattern = p.substr(3, b(2));
            for (int i = 0; i < b(3 + b(2)); ++i)
                for (char c : pattern) put(static_cast<uint8_t>(c), insert_);
            pending_.clear();
            return;
        }
        if (op == 0 || op > 14) {
            ADD_FAILURE() << "not an AVATAR command: ^V " << int(op);
            pending_.clear();
            return;
        }
        if (p.size() < kLength[op]) return;
        insert_ = false;
        switch (op) {
            case 1: attr_ = b(2) & 0x7F; break;
            case 2: attr_ |= 0x80; break;
            case 3: if (row_ > 0) --row_; break;
            case 4: if (row_ < rows_ - 1) ++row_; break;
            case 5: if (col_ > 0) --col_; break;
            case 6: if (col_ < cols_ - 1) ++col_; break;
            case 7: fill(row_, col_, 1, cols_, ' ', attr_); break;
            case 8:
                row_ = std::min(std::max(b(2), uint8_t{1}), static_cast<uint8_t>(rows_)) - 1;
                col_ = std::min(std::max(b(3), uint8_t{1}), static_cast<uint8_t>(cols_)) - 1;
                break;
            case 9: insert_ = true; break;
            case 10: scrollUp(b(2), b(3), b(4), b(5), b(6)); break;
            case 11: scrollDown(b(2), b(3), b(4), b(5), b(6)); break;
            case 12: attr_ = b(2) & 0x7F; fill(row_, col_, b(3), b(4), ' ', attr_); break;
            case 13: attr_ = b(2); fill(row_, col_, b(4), b(5), b(3), attr_); break;
            case 14:
                for (int x = col_; x < cols_ - 1; ++x) {
                    cells_[index(row_, x)] = cells_[index(row_, x + 1)];
                    cells_[index(row_, x) + 1] = cells_[index(row_, x + 1) + 1];
                }
                cells_[index(row_, cols_ - 1)] = ' ';
                break;
        }
    }
    pending_.clear();
}

void AvatarScreen::feed(const std::string& bytes) {
    for (char ch : bytes) {
        auto c = static_cast<uint8_t>(ch);
        if (!pending_.empty()) {
            pending_ += ch;
            command();
            continue;
        }
        switch (c) {
            case 0x0C:
                attr_ = 3;
                insert_ = false;
                fill(0, 0, rows_, cols_, ' ', attr_);
                row_ = col_ = 0;
                break;
            case 0x16:
            case 0x19: pending_ += ch; break;
            case 7: break;
            case 8: if (col_ > 0) --col_; break;
            case 10: lineFeed(); break;
            case 13: col_ = 0; break;
            default: put(c, insert_); break;
        }
    }
}

void ExpectAvatarScreenMatches(const AvatarScreen& avt, int rows, int cols) {
    int bad = 0;
    for (int r = 0; r < rows && bad < 5; ++r) {
        for (int c = 0; c < cols && bad < 5; ++c) {
            uint8_t ch = platform::CellChar(c, r), a = platform::CellAttr(c, r);
            if (ch == 0) ch = ' ';
            if (avt.glyph(r, c) != ch || avt.attr(r, c) != a) {
                ++bad;
                ADD_FAILURE() << "cell row " << r << " col " << c << ": byte " << int(ch) << " attr " << int(a)
                              << " shows byte " << int(avt.glyph(r, c)) << " attr " << int(avt.attr(r, c));
            }
        }
    }
    EXPECT_EQ(avt.cursorCol(), platform::Crt.curX);
    EXPECT_EQ(avt.cursorRow(), platform::Crt.curY);
}

}  // namespace zt::test
