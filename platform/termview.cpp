#include "platform/termview.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/cp437.h"

namespace zt::platform {

namespace {

void appendNumber(std::string& s, int n) {
    char b[12];
    int len = std::snprintf(b, sizeof b, "%d", n);
    s.append(b, static_cast<std::size_t>(len));
}

// The PC's colour numbers in ANSI order (PC blue is ANSI 4, PC red ANSI 1...).
constexpr char kAnsiColour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

void appendSgr(const TermView& v, std::string& s, uint8_t a) {
    s += "\x1b[0;";
    if (a & 8)
        s += v.linuxConsole ? "1;3" : "9";
    else
        s += '3';
    s += kAnsiColour[a & 7];
    s += ";4";
    s += kAnsiColour[(a >> 4) & 7];
    if (a & 0x80) s += ";5";
    s += 'm';
}

bool tooSmall(const TermView& v) { return v.cols < kScreenCols || v.rows < kScreenRows; }

void appendNotice(TermView& v, std::string& s) {
    std::string full = "Terminal is " + std::to_string(v.cols) + "x" + std::to_string(v.rows) +
                       "; the door's screen is 80x25: showing the top-left part.";
    std::string brief = "Terminal " + std::to_string(v.cols) + "x" + std::to_string(v.rows) +
                        " < 80x25: top-left part shown";
    std::string text = static_cast<int>(full.size()) <= v.cols ? full : brief;
    if (static_cast<int>(text.size()) > v.cols) text.resize(static_cast<std::size_t>(v.cols));
    AppendCursorMove(s, v.rows - 1, 0);
    s += "\x1b[0;7m";
    s += text;
    v.sgr = -1;
    v.atRow = v.rows - 1;
    v.atCol = static_cast<int>(text.size()) < v.cols ? static_cast<int>(text.size()) : -1;
}

// Whether the unchanged cells [from, to) of row r are few and all in the
// attribute in effect on the terminal.
bool sameAttrGap(const TermView& v, int r, int from, int to) {
    constexpr int kMaxGap = 4;
    if (to - from > kMaxGap) return false;
    for (int c = from; c < to; ++c)
        if (CellAttr(c, r) != v.sgr) return false;
    return true;
}

}  // namespace

void AppendCursorMove(std::string& s, int row, int col) {
    s += "\x1b[";
    appendNumber(s, row + 1);
    s += ';';
    appendNumber(s, col + 1);
    s += 'H';
}

bool TermViewFlush(TermView& v, int waitMs) {
    std::string& p = v.pending;
    while (!p.empty()) {
        ssize_t n = v.socket ? ::send(v.fd, p.data(), p.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                             : ::write(v.fd, p.data(), p.size());
        if (n > 0) {
            p.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd q{v.fd, POLLOUT, 0};
            if (waitMs > 0 && ::poll(&q, 1, waitMs) > 0) continue;
            return false;
        }
        v.gone = true;  // the terminal has gone (EIO, hang-up, a closed socket)
        p.clear();
        return false;
    }
    return true;
}

void TermViewWrite(TermView& v, const std::string& s, int waitMs) {
    v.pending += s;
    TermViewFlush(v, waitMs);
}

int TermViewRows(const TermView& v) {
    if (!tooSmall(v)) return kScreenRows;
    return std::min(kScreenRows, v.rows - 1);
}

bool TermViewDraw(TermView& v, int bells) {
    if (v.gone || !TermViewFlush(v)) return false;  // the last update is still on its way
    std::string& s = v.buf;
    s.clear();
    if (v.needClear) {
        s += "\x1b[0m\x1b[H\x1b[2J";
        v.sgr = -1;
        v.atRow = v.atCol = 0;
        v.needClear = false;
    }
    if (v.shadow.size() != sizeof(CrtState::video)) {
        v.shadow.assign(sizeof(CrtState::video), 0);
        v.redrawAll = true;
    }
    bool all = v.redrawAll;
    if (all && tooSmall(v)) appendNotice(v, s);

    const uint8_t* video = CrtVideo();
    int rows = TermViewRows(v), cols = std::min(kScreenCols, v.cols);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            std::size_t i = static_cast<std::size_t>(r * kScreenCols + c) * 2;
            uint8_t ch = video[i], attr = video[i + 1];
            if (!all && v.shadow[i] == ch && v.shadow[i + 1] == attr) continue;
            if (v.atRow == r && v.atCol >= 0 && v.atCol < c && sameAttrGap(v, r, v.atCol, c)) {
                // A short gap in the current colours: its cells again are
                // cheaper than a cursor move, and keep a line's text in one run.
                for (int g = v.atCol; g < c; ++g) AppendUtf8(s, Cp437ToUnicode(CellChar(g, r)));
            } else if (v.atRow != r || v.atCol != c) {
                AppendCursorMove(s, r, c);
            }
            if (v.sgr != attr) {
                appendSgr(v, s, attr);
                v.sgr = attr;
            }
            AppendUtf8(s, Cp437ToUnicode(ch));
            v.atRow = r;
            // Past the terminal's last column the cursor waits to wrap.
            v.atCol = c + 1 < v.cols ? c + 1 : -1;
        }
    }
    if (Crt.curY < rows && Crt.curX < cols && (v.atRow != Crt.curY || v.atCol != Crt.curX)) {
        AppendCursorMove(s, Crt.curY, Crt.curX);
        v.atRow = Crt.curY;
        v.atCol = Crt.curX;
    }
    std::memcpy(v.shadow.data(), video, v.shadow.size());
    v.redrawAll = false;
    s.append(static_cast<std::size_t>(std::max(bells, 0)), '\a');
    if (!s.empty()) TermViewWrite(v, s);
    return true;
}

}  // namespace zt::platform
