// The sysop's terminal: the console's video memory drawn by comparing it with
// a shadow copy of what the terminal shows, keys read without blocking into a
// small queue.
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>

#include "platform/clock.h"
#include "platform/consoleserver.h"
#include "platform/cp437.h"
#include "platform/signals.h"
#include "platform/termview.h"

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
    TermView view;         // the terminal's picture: its descriptor, size, shadow and held output
    int keyFd = -1;  // -1: no keys (headless, or input is not a terminal)
    bool ownFd = false;
    bool taken = false;  // raw mode and our picture on the terminal
    bool haveSaved = false;
    termios saved{};
    bool attached = false;
    bool finished = false;  // TerminalShutdown has run

    KeyDecoder decoder;
    SteadyClock::time_point lastByte{};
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
// What only a terminal that is read uses, kept apart from the state that
// every door sets up: a headless door never writes these pages.
struct TermBuffers {
    uint8_t queue[512];  // keys read, not yet taken
};
TermBuffers TB;

volatile sig_atomic_t Resized = 0;
bool ExitHooksInstalled = false;
std::terminate_handler PreviousTerminate = nullptr;

void onWinch(int) { Resized = 1; }

void querySize() {
    winsize ws{};
    if (::ioctl(T.view.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col && ws.ws_row) {
        T.view.cols = ws.ws_col;
        T.view.rows = ws.ws_row;
    } else {
        T.view.cols = kScreenCols;
        T.view.rows = kScreenRows;
    }
}

// A picture is drawn on the sysop's terminal, or on a console attached
// over the door's socket.
bool drawn() { return T.present || ConsoleServerAttached(); }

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

// Takes what the terminal and the attached consoles have sent, without
// waiting, into the key queue.
void pump() {
    if (ConsoleServerAttached()) ConsoleServerService(pushKeys, true);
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
// The sysop's terminal gives keys, or a console attached over the socket.
bool keySource() { return (T.keyFd >= 0 && !T.keysGone) || ConsoleServerAttached(); }

bool keyPressedHook() {
    // With no key source pump() reads nothing: the clock is not looked at.
    bool source = keySource();
    if (!T.qLen && source && (T.pumpEpoch != WaitEpoch() || CoarseMonoMs() >= T.nextPumpMs)) {
        pump();
        T.pumpEpoch = WaitEpoch();
        T.nextPumpMs = CoarseMonoMs() + kBusyKeyLookMs;
    }
    return T.qLen > 0;
}

uint8_t readKeyHook() {
    for (bool shown = false;;) {
        pump();
        if (T.qLen) return popKey();
        if (!keySource() || StopSignalled || HangupSignalled) return 13;
        if (!shown) {  // about to wait: show what the door has drawn
            TerminalRefresh();
            shown = true;
        }
        int wait = kKeyWaitStepMs;
        if (T.decoder.len || ConsoleServerKeyPending()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                kPrefixWait - (SteadyClock::now() - T.lastByte));
            wait = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, kKeyWaitStepMs));
        }
        // The terminal's keys and the consoles' (a new console too).
        WaitFd fds[1 + 1 + kConsoleMaxAttached];
        int n = 0;
        if (T.keyFd >= 0 && !T.keysGone) fds[n++] = WaitFd{T.keyFd, POLLIN};
        n += ConsoleServerWaitFds(fds + n, static_cast<int>(std::size(fds)) - n);
        pollfd p[std::size(fds)];
        for (int i = 0; i < n; ++i) p[i] = pollfd{fds[i].fd, fds[i].events, 0};
        ::poll(p, static_cast<nfds_t>(n), wait);
        ConsoleServerService(pushKeys, true);
    }
}

bool keysGoneHook() { return !T.qLen && (!keySource() || StopSignalled || HangupSignalled); }

// Drawing needs no bookkeeping: a refresh compares the whole buffer with what
// the terminal shows (cells also change without a hook: ClrEol, InsLine,
// direct writes), so the text hook is left unset and text costs no call.
void clearedHook() {}

void bellHook() {
    if (!drawn()) return;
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

bool sameTerminal(int a, int b) {
    struct stat sa, sb;
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) &&
           sa.st_rdev == sb.st_rdev;
}

// Gives back a terminal attached before.
void detach() {
    TerminalRelease();
    if (T.ownFd && T.view.fd >= 0) ::close(T.view.fd);
    T.present = false;
    T.view.fd = T.keyFd = -1;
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
        // The caller's own terminal (DOOR_CONSOLE=/dev/tty under a BBS that
        // runs the door on a pty) is never the sysop's.
        if (fd >= 0 && lineOnStdio && (sameTerminal(fd, STDIN_FILENO) || sameTerminal(fd, STDOUT_FILENO))) {
            ::close(fd);
            fd = -1;
        }
        if (fd < 0) {
            if (!lineOnStdio)
                std::fprintf(stderr, "%s: local console %s: %s; running without it\n", program_invocation_short_name,
                             path, std::strerror(err));
            return;
        }
        // Our own descriptor may be non-blocking: a stalled terminal then
        // costs a bounded wait instead of holding the door.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        T.view.fd = T.keyFd = fd;
        T.ownFd = true;
    } else if (!lineOnStdio && ::isatty(STDOUT_FILENO)) {
        // A descriptor of our own on the same terminal, non-blocking, so the
        // shell's standard output keeps its mode.
        std::string self = "/proc/self/fd/" + std::to_string(STDOUT_FILENO);
        int fd = ::open(self.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            T.view.fd = fd;
            T.ownFd = true;
        } else {
            T.view.fd = STDOUT_FILENO;
        }
        T.keyFd = ::isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
    } else {
        return;  // headless
    }
    T.present = true;
    const char* term = std::getenv("TERM");
    T.view.linuxConsole = term && std::strcmp(term, "linux") == 0;
    if (T.keyFd >= 0 && ::tcgetattr(T.keyFd, &T.saved) == 0) T.haveSaved = true;
    installWinch();
    Resized = 0;
    TerminalResume();
}

bool TerminalKeyPending() { return T.decoder.len > 0 || ConsoleServerKeyPending(); }

void TerminalRefreshDue() {
    if (!drawn() || CoarseMonoMs() < T.nextRefreshMs) return;
    TerminalRefresh();
}

void TerminalRefresh() {
    // A console that came, or what the consoles sent, as the last idle wait
    // found them.
    ConsoleServerService(pushKeys, false);
    const bool terminal = T.present && T.taken && !T.view.gone;
    if (!terminal && !ConsoleServerAttached()) return;
    T.nextRefreshMs = CoarseMonoMs() + kBusyRefreshMs;
    bool rang = !terminal;
    if (terminal) {
        if (Resized) {
            Resized = 0;
            querySize();
            TermViewRedraw(T.view);
        }
        rang = TermViewDraw(T.view, T.bellsDue);
    }
    ConsoleServerDraw(T.bellsDue);
    if (rang) T.bellsDue = 0;
}

void TerminalRelease() {
    if (!T.taken) return;
    T.taken = false;
    if (T.present && !T.view.gone) {
        // The prompt goes to the line after the lowest row the door used
        // (or after its cursor): nothing scrolls unless the picture took
        // every row of the terminal, and then only one line.
        std::string s = "\x1b[0m\x1b[?25h";
        int rows = TermViewRows(T.view);
        int below = std::max(lowestUsedRow(rows), std::min<int>(Crt.curY, rows - 1)) + 1;
        if (below < T.view.rows) {
            AppendCursorMove(s, below, 0);
        } else {
            AppendCursorMove(s, T.view.rows - 1, 0);
            s += '\n';
        }
        // The last picture is worth a short wait; a terminal that takes
        // nothing for half a second is left as it is.
        TermViewWrite(T.view, s, 500);
        T.view.pending.clear();
    }
    if (T.haveSaved) ::tcsetattr(T.keyFd, TCSANOW, &T.saved);
    T.view.atRow = T.view.atCol = -1;
    T.view.sgr = -1;
}

void TerminalResume() {
    if (!T.present) return;
    if (!T.taken) {
        enterRaw();
        T.taken = true;
    }
    querySize();
    TermViewRedraw(T.view);
    TerminalRefresh();
}

int TerminalOutputFd() { return T.present && !T.view.gone ? T.view.fd : -1; }

int TerminalInputFd() { return T.keysGone ? -1 : T.keyFd; }

bool TerminalPresent() { return T.present; }

void TerminalDumpScreen() {
    const char* path = std::getenv("DOOR_SCREEN_DUMP");
    if (!path || !*path) return;
    std::string s;
    const std::size_t pathLength = std::strlen(path);
    if (pathLength >= 4 && ::strcasecmp(path + pathLength - 4, ".bin") == 0) {
        // The cells as a PC's video memory holds them, character and
        // attribute, row after row: the binary text that art tools read.
        for (int r = 0; r < kScreenRows; ++r)
            s.append(reinterpret_cast<const char*>(&CellChar(0, r)), 2 * kScreenCols);
    } else {
        for (int r = 0; r < kScreenRows; ++r) {
            std::size_t lineStart = s.size(), keep = s.size();
            for (int c = 0; c < kScreenCols; ++c) {
                uint8_t ch = CellChar(c, r);
                AppendUtf8(s, Cp437ToUnicode(ch));
                if (ch != 0 && ch != ' ') keep = s.size();
            }
            s.resize(std::max(keep, lineStart));
            s += '\n';
        }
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
    // The final picture: what is still on its way, then the last changes;
    // the consoles get theirs as far as they take it, and are let go.
    if (!T.present || T.view.gone || TermViewFlush(T.view, 500)) TerminalRefresh();
    if (T.present && !T.view.gone) TermViewFlush(T.view, 500);
    ConsoleServerClose();
    TerminalDumpScreen();
    TerminalRelease();
    T.finished = true;
}

}  // namespace zt::platform
