// The sysop's terminal: the console's video memory drawn by comparing it with
// a shadow copy of what the terminal shows, keys read without blocking into a
// small queue.
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/signals.h"

namespace zt::platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long a lone ESC (or another unfinished prefix) waits for the rest of a
// sequence before it counts as a key of its own.
constexpr auto kPrefixWait = std::chrono::milliseconds(50);
constexpr int64_t kBusyKeyLookMs = 10;   // keys during busy output
constexpr int64_t kBusyRefreshMs = 55;   // drawing during busy output: once a tick
// Step of the wait for a key; stop requests are seen between steps.
constexpr int kKeyWaitStepMs = 100;
// Bells for the sysop: a burst of three rings at once, then one each quarter
// second at most, so a file full of bells cannot flood the terminal.
constexpr int kBellBurst = 3;
constexpr int64_t kBellGapMs = 250;

struct TermState {
    bool present = false;  // drawn on a terminal
    int outFd = -1;
    int keyFd = -1;  // -1: no keys (headless, or input is not a terminal)
    bool ownFd = false;
    bool taken = false;  // raw mode and our picture on the terminal
    bool haveSaved = false;
    termios saved{};
    bool linuxConsole = false;  // intensity as bold
    bool outGone = false;
    bool attached = false;
    bool finished = false;  // TerminalShutdown has run

    int cols = kScreenCols, rows = kScreenRows;
    bool needClear = false, redrawAll = false;
    int atRow = -1, atCol = -1;  // the terminal's cursor, -1 when unknown
    int sgr = -1;                // the attribute in effect, -1 when unknown
    std::string buf;

    KeyDecoder decoder;
    SteadyClock::time_point lastByte{};
    std::string pending;       // output the terminal has not taken yet
    uint32_t pumpEpoch = 0;    // wait count at the last look for keys
    int64_t nextPumpMs = 0;    // during busy output, look again from here
    int64_t nextRefreshMs = 0; // during busy output, draw again from here
    std::size_t qHead = 0, qLen = 0;  // of TB.queue
    bool keysGone = false;

    int bellsDue = 0;                          // rung with the next update
    int64_t bellCredit = kBellBurst * kBellGapMs;
    int64_t bellAt = 0;                        // when the credit was last counted
};
TermState T;
// What only a terminal that is drawn on uses, kept apart from the state that
// every door sets up: a headless door never writes these pages. A terminal
// is redrawn whole after it is attached, so the shadow needs no reset.
struct TermBuffers {
    uint8_t shadow[sizeof(CrtState::video)];  // what the terminal shows
    uint8_t queue[512];                       // keys read, not yet taken
};
TermBuffers TB;

volatile sig_atomic_t Resized = 0;
bool ExitHooksInstalled = false;
std::terminate_handler PreviousTerminate = nullptr;

void onWinch(int) { Resized = 1; }

void appendUtf8(std::string& s, char32_t u) {
    if (u < 0x80) {
        s += static_cast<char>(u);
    } else if (u < 0x800) {
        s += static_cast<char>(0xC0 | (u >> 6));
        s += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (u >> 12));
        s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (u & 0x3F));
    }
}

void appendNumber(std::string& s, int n) {
    char b[12];
    int len = std::snprintf(b, sizeof b, "%d", n);
    s.append(b, static_cast<std::size_t>(len));
}

void appendMove(std::string& s, int row, int col) {
    s += "\x1b[";
    appendNumber(s, row + 1);
    s += ';';
    appendNumber(s, col + 1);
    s += 'H';
}

// The PC's colour numbers in ANSI order (PC blue is ANSI 4, PC red ANSI 1...).
constexpr char kAnsiColour[8] = {'0', '4', '2', '6', '1', '5', '3', '7'};

void appendSgr(std::string& s, uint8_t a) {
    s += "\x1b[0;";
    if (a & 8)
        s += T.linuxConsole ? "1;3" : "9";
    else
        s += '3';
    s += kAnsiColour[a & 7];
    s += ";4";
    s += kAnsiColour[(a >> 4) & 7];
    if (a & 0x80) s += ";5";
    s += 'm';
}

// Output the terminal has not taken yet. Writes never wait: a terminal that
// is not read (scrolled back, stopped, a slow link) holds its update here and
// the door goes on; no new update is made until it has drained, so what is
// held never grows beyond one update.
bool flushPending(int waitMs = 0) {
    std::string& p = T.pending;
    while (!p.empty()) {
        ssize_t n = ::write(T.outFd, p.data(), p.size());
        if (n > 0) {
            p.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd q{T.outFd, POLLOUT, 0};
            if (waitMs > 0 && ::poll(&q, 1, waitMs) > 0) continue;
            return false;
        }
        T.outGone = true;  // the terminal has gone (EIO, hang-up): drawn no more
        p.clear();
        return false;
    }
    return true;
}

void writeAll(const std::string& s, int waitMs = 0) {
    T.pending += s;
    flushPending(waitMs);
}

void querySize() {
    winsize ws{};
    if (::ioctl(T.outFd, TIOCGWINSZ, &ws) == 0 && ws.ws_col && ws.ws_row) {
        T.cols = ws.ws_col;
        T.rows = ws.ws_row;
    } else {
        T.cols = kScreenCols;
        T.rows = kScreenRows;
    }
}

bool terminalTooSmall() { return T.cols < kScreenCols || T.rows < kScreenRows; }

// The rows of the picture on the terminal; a small one keeps its last row
// for the notice.
int visibleRows() {
    if (!terminalTooSmall()) return kScreenRows;
    return std::min(kScreenRows, T.rows - 1);
}

void appendNotice(std::string& s) {
    std::string full = "Terminal is " + std::to_string(T.cols) + "x" + std::to_string(T.rows) +
                       "; the door's screen is 80x25: showing the top-left part.";
    std::string brief = "Terminal " + std::to_string(T.cols) + "x" + std::to_string(T.rows) +
                        " < 80x25: top-left part shown";
    std::string text = static_cast<int>(full.size()) <= T.cols ? full : brief;
    if (static_cast<int>(text.size()) > T.cols) text.resize(static_cast<std::size_t>(T.cols));
    appendMove(s, T.rows - 1, 0);
    s += "\x1b[0;7m";
    s += text;
    T.sgr = -1;
    T.atRow = T.rows - 1;
    T.atCol = static_cast<int>(text.size()) < T.cols ? static_cast<int>(text.size()) : -1;
}

// Whether the unchanged cells [from, to) of row r are few and all in the
// attribute in effect on the terminal.
bool sameAttrGap(int r, int from, int to) {
    constexpr int kMaxGap = 4;
    if (to - from > kMaxGap) return false;
    for (int c = from; c < to; ++c)
        if (CellAttr(c, r) != T.sgr) return false;
    return true;
}

void enterRaw() {
    if (!T.haveSaved) return;
    termios t = T.saved;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
    t.c_lflag |= ISIG;  // Ctrl-C still raises SIGINT: the runtime ends cleanly
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    t.c_cc[VQUIT] = _POSIX_VDISABLE;  // SIGQUIT would end without restoring
    ::tcsetattr(T.keyFd, TCSANOW, &t);
}

// ---- keys ----

void pushKeys(const uint8_t* k, std::size_t n) {
    if (T.qLen + n > sizeof TB.queue) return;
    for (std::size_t i = 0; i < n; ++i) TB.queue[(T.qHead + T.qLen++) % sizeof TB.queue] = k[i];
}

uint8_t popKey() {
    uint8_t k = TB.queue[T.qHead];
    T.qHead = (T.qHead + 1) % sizeof TB.queue;
    --T.qLen;
    return k;
}

void flushDecoder() {
    uint8_t k[16];
    pushKeys(k, KeyDecoderTimeout(T.decoder, k, sizeof k));
}

// Takes what the terminal has sent, without waiting, into the key queue.
void pump() {
    if (T.keyFd < 0 || T.keysGone) return;
    // Read only what the queue surely takes; the rest waits in the kernel.
    constexpr std::size_t kMaxKeysPerByte = 8;
    for (int round = 0; round < 8; ++round) {
        std::size_t room = (sizeof TB.queue - T.qLen) / kMaxKeysPerByte;
        if (!room) break;
        pollfd p{T.keyFd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) break;
        uint8_t in[64];
        ssize_t n = ::read(T.keyFd, in, std::min(room, sizeof in));
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                uint8_t k[16];
                pushKeys(k, KeyDecoderFeed(T.decoder, in[i], k, sizeof k));
            }
            T.lastByte = SteadyClock::now();
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // End of input or the terminal has gone: no more keys.
        flushDecoder();
        T.keysGone = true;
        return;
    }
    if (T.decoder.len && SteadyClock::now() - T.lastByte >= kPrefixWait) flushDecoder();
}

// Asked once per piece of output: the terminal is looked at after any wait,
// and during busy output every few milliseconds, not with a system call per
// piece.
bool keyPressedHook() {
    // With no key source pump() reads nothing: the clock is not looked at.
    bool source = T.keyFd >= 0 && !T.keysGone;
    if (!T.qLen && source && (T.pumpEpoch != WaitEpoch() || CoarseMonoMs() >= T.nextPumpMs)) {
        pump();
        T.pumpEpoch = WaitEpoch();
        T.nextPumpMs = CoarseMonoMs() + kBusyKeyLookMs;
    }
    return T.qLen > 0;
}

uint8_t readKeyHook() {
    for (bool drawn = false;;) {
        pump();
        if (T.qLen) return popKey();
        if (T.keyFd < 0 || T.keysGone || StopSignalled || HangupSignalled) return 13;
        if (!drawn) {  // about to wait: show what the door has drawn
            TerminalRefresh();
            drawn = true;
        }
        int wait = kKeyWaitStepMs;
        if (T.decoder.len) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                kPrefixWait - (SteadyClock::now() - T.lastByte));
            wait = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, kKeyWaitStepMs));
        }
        pollfd p{T.keyFd, POLLIN, 0};
        ::poll(&p, 1, wait);
    }
}

bool keysGoneHook() {
    return !T.qLen && (T.keyFd < 0 || T.keysGone || StopSignalled || HangupSignalled);
}

// Drawing needs no bookkeeping: a refresh compares the whole buffer with what
// the terminal shows (cells also change without a hook: ClrEol, InsLine,
// direct writes), so the text hook is left unset and text costs no call.
void clearedHook() {}

void bellHook() {
    if (!T.present) return;
    int64_t now = CoarseMonoMs();
    T.bellCredit = std::min(kBellBurst * kBellGapMs, T.bellCredit + std::max<int64_t>(0, now - T.bellAt));
    T.bellAt = now;
    if (T.bellCredit < kBellGapMs) return;
    T.bellCredit -= kBellGapMs;
    if (T.bellsDue < kBellBurst) ++T.bellsDue;
}

// The lowest row of the picture that shows anything: a character or a
// background colour. -1 when the picture is blank.
int lowestUsedRow(int rows) {
    for (int r = rows - 1; r >= 0; --r)
        for (int c = 0; c < kScreenCols; ++c) {
            uint8_t ch = CellChar(c, r);
            if ((ch != ' ' && ch != 0) || (CellAttr(c, r) & 0x70)) return r;
        }
    return -1;
}

// ---- ends ----

void atExit() {
    if (T.attached && !T.finished) TerminalShutdown();
}

void onTerminate() {
    TerminalRelease();
    if (PreviousTerminate) PreviousTerminate();
    std::abort();
}

void installExitHooks() {
    if (ExitHooksInstalled) return;
    ExitHooksInstalled = true;
    std::atexit(atExit);
    PreviousTerminate = std::set_terminate(onTerminate);
}

void installWinch() {
    struct sigaction sa {};
    sa.sa_handler = onWinch;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(SIGWINCH, &sa, nullptr);
}

// Gives back a terminal attached before.
void detach() {
    TerminalRelease();
    if (T.ownFd && T.outFd >= 0) ::close(T.outFd);
    T.present = false;
    T.outFd = T.keyFd = -1;
    T.ownFd = false;
}

}  // namespace

void TerminalAttach(CrtHooks& hooks, bool lineOnStdio) {
    detach();
    T = TermState();
    T.attached = true;
    hooks.text = nullptr;
    hooks.cleared = clearedHook;
    hooks.bell = bellHook;
    hooks.keyPressed = keyPressedHook;
    hooks.readKey = readKeyHook;
    hooks.keysGone = keysGoneHook;
    installExitHooks();

    const char* path = std::getenv("DOOR_CONSOLE");
    if (path && *path) {
        int fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
        int err = errno;
        if (fd >= 0 && !::isatty(fd)) {
            ::close(fd);
            fd = -1;
            err = ENOTTY;
        }
        if (fd < 0) {
            if (!lineOnStdio)
                std::fprintf(stderr, "zintrak: local console %s: %s; running without it\n", path, std::strerror(err));
            return;
        }
        // Our own descriptor may be non-blocking: a stalled terminal then
        // costs a bounded wait in writeAll instead of holding the door.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        T.outFd = T.keyFd = fd;
        T.ownFd = true;
    } else if (!lineOnStdio && ::isatty(STDOUT_FILENO)) {
        // A descriptor of our own on the same terminal, non-blocking, so the
        // shell's standard output keeps its mode.
        std::string self = "/proc/self/fd/" + std::to_string(STDOUT_FILENO);
        int fd = ::open(self.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            T.outFd = fd;
            T.ownFd = true;
        } else {
            T.outFd = STDOUT_FILENO;
        }
        T.keyFd = ::isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
    } else {
        return;  // headless
    }
    T.present = true;
    const char* term = std::getenv("TERM");
    T.linuxConsole = term && std::strcmp(term, "linux") == 0;
    if (T.keyFd >= 0 && ::tcgetattr(T.keyFd, &T.saved) == 0) T.haveSaved = true;
    installWinch();
    Resized = 0;
    TerminalResume();
}

bool TerminalKeyPending() { return T.decoder.len > 0; }

void TerminalRefreshDue() {
    if (!T.present || CoarseMonoMs() < T.nextRefreshMs) return;
    TerminalRefresh();
}

void TerminalRefresh() {
    if (!T.present || !T.taken || T.outGone) return;
    T.nextRefreshMs = CoarseMonoMs() + kBusyRefreshMs;
    if (!flushPending()) return;  // the last update is still on its way
    if (Resized) {
        Resized = 0;
        querySize();
        T.needClear = T.redrawAll = true;
    }
    std::string& s = T.buf;
    s.clear();
    if (T.needClear) {
        s += "\x1b[0m\x1b[H\x1b[2J";
        T.sgr = -1;
        T.atRow = T.atCol = 0;
        T.needClear = false;
    }
    bool all = T.redrawAll;
    if (all && terminalTooSmall()) appendNotice(s);

    const uint8_t* video = CrtVideo();
    int rows = visibleRows(), cols = std::min(kScreenCols, T.cols);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            std::size_t i = static_cast<std::size_t>(r * kScreenCols + c) * 2;
            uint8_t ch = video[i], attr = video[i + 1];
            if (!all && TB.shadow[i] == ch && TB.shadow[i + 1] == attr) continue;
            if (T.atRow == r && T.atCol >= 0 && T.atCol < c && sameAttrGap(r, T.atCol, c)) {
                // A short gap in the current colours: its cells again are
                // cheaper than a cursor move, and keep a line's text in one run.
                for (int g = T.atCol; g < c; ++g) appendUtf8(s, Cp437ToUnicode(CellChar(g, r)));
            } else if (T.atRow != r || T.atCol != c) {
                appendMove(s, r, c);
            }
            if (T.sgr != attr) {
                appendSgr(s, attr);
                T.sgr = attr;
            }
            appendUtf8(s, Cp437ToUnicode(ch));
            T.atRow = r;
            // Past the terminal's last column the cursor waits to wrap.
            T.atCol = c + 1 < T.cols ? c + 1 : -1;
        }
    }
    if (Crt.curY < rows && Crt.curX < cols && (T.atRow != Crt.curY || T.atCol != Crt.curX)) {
        appendMove(s, Crt.curY, Crt.curX);
        T.atRow = Crt.curY;
        T.atCol = Crt.curX;
    }
    std::memcpy(TB.shadow, video, sizeof TB.shadow);
    T.redrawAll = false;
    s.append(static_cast<std::size_t>(T.bellsDue), '\a');
    T.bellsDue = 0;
    if (!s.empty()) writeAll(s);
}

void TerminalRelease() {
    if (!T.taken) return;
    T.taken = false;
    if (T.present && !T.outGone) {
        // The prompt goes to the line after the lowest row the door used
        // (or after its cursor): nothing scrolls unless the picture took
        // every row of the terminal, and then only one line.
        std::string s = "\x1b[0m\x1b[?25h";
        int rows = visibleRows();
        int below = std::max(lowestUsedRow(rows), std::min<int>(Crt.curY, rows - 1)) + 1;
        if (below < T.rows) {
            appendMove(s, below, 0);
        } else {
            appendMove(s, T.rows - 1, 0);
            s += '\n';
        }
        // The last picture is worth a short wait; a terminal that takes
        // nothing for half a second is left as it is.
        writeAll(s, 500);
        T.pending.clear();
    }
    if (T.haveSaved) ::tcsetattr(T.keyFd, TCSANOW, &T.saved);
    T.atRow = T.atCol = -1;
    T.sgr = -1;
}

void TerminalResume() {
    if (!T.present) return;
    if (!T.taken) {
        enterRaw();
        T.taken = true;
    }
    querySize();
    T.needClear = T.redrawAll = true;
    TerminalRefresh();
}

int TerminalOutputFd() { return T.present && !T.outGone ? T.outFd : -1; }

int TerminalInputFd() { return T.keysGone ? -1 : T.keyFd; }

bool TerminalPresent() { return T.present; }

void TerminalDumpScreen() {
    const char* path = std::getenv("DOOR_SCREEN_DUMP");
    if (!path || !*path) return;
    std::string s;
    for (int r = 0; r < kScreenRows; ++r) {
        std::size_t lineStart = s.size(), keep = s.size();
        for (int c = 0; c < kScreenCols; ++c) {
            uint8_t ch = CellChar(c, r);
            appendUtf8(s, Cp437ToUnicode(ch));
            if (ch != 0 && ch != ' ') keep = s.size();
        }
        s.resize(std::max(keep, lineStart));
        s += '\n';
    }
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::write(fd, s.data() + off, s.size() - off);
        if (n > 0)
            off += static_cast<std::size_t>(n);
        else if (!(n < 0 && errno == EINTR))
            break;
    }
    ::close(fd);
}

void TerminalShutdown() {
    // The final picture: what is still on its way, then the last changes.
    if (T.present && !T.outGone && flushPending(500)) TerminalRefresh();
    if (T.present && !T.outGone) flushPending(500);
    TerminalDumpScreen();
    TerminalRelease();
    T.finished = true;
}

}  // namespace zt::platform
