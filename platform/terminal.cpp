#include "platform/terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/cp437.h"

namespace zt::platform {

TerminalState Terminal;

namespace {

void showText(const uint8_t* p, std::size_t n) {
    std::string utf8 = Cp437ToUtf8(p, n);
    TerminalWriteRaw(utf8.data(), utf8.size());
}

void showCleared() {
    if (Terminal.outIsTty) TerminalWriteRaw("\x1b[H\x1b[2J", 7);
}

// Refills the pending bytes; false when the terminal has no more input.
bool fill() {
    if (Terminal.pendingPos < Terminal.pendingEnd) return true;
    if (Terminal.inEof) return false;
    ssize_t n;
    do {
        n = ::read(Terminal.inFd, Terminal.pending, sizeof Terminal.pending);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        Terminal.inEof = true;
        return false;
    }
    Terminal.pendingPos = 0;
    Terminal.pendingEnd = static_cast<std::size_t>(n);
    return true;
}

bool keyPressed() {
    if (Terminal.pendingPos < Terminal.pendingEnd) return true;
    if (Terminal.inEof) return false;
    pollfd p{Terminal.inFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// With no more input a key read gives ENTER, so no wait can hang on a
// terminal that has gone.
uint8_t readKey() { return fill() ? Terminal.pending[Terminal.pendingPos++] : 13; }

std::size_t readLine(uint8_t* buf, std::size_t cap, bool& eof) {
    std::size_t n = 0;
    eof = false;
    while (fill()) {
        uint8_t c = Terminal.pending[Terminal.pendingPos++];
        if (c == '\n') return n;
        if (c != '\r' && n < cap) buf[n++] = c;
    }
    eof = true;
    return n;
}

}  // namespace

void TerminalWriteRaw(const char* p, std::size_t n) {
    while (n) {
        ssize_t w = ::write(Terminal.outFd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // the terminal has gone; the door carries on without it
        p += w;
        n -= static_cast<std::size_t>(w);
    }
}

void TerminalAttach(CrtHooks& hooks) {
    Terminal = TerminalState{};
    Terminal.outIsTty = ::isatty(Terminal.outFd) == 1;
    hooks.text = showText;
    hooks.cleared = showCleared;
    hooks.keyPressed = keyPressed;
    hooks.readKey = readKey;
    hooks.readLine = readLine;
}

}  // namespace zt::platform
