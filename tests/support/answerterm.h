// A caller's terminal reduced to what a probe of it can see: a screen of
// characters, a cursor, ANSI cursor moves and position answers, AVATAR's
// moves, UTF-8 or 8-bit characters. Each feature can be switched off, and a
// terminal may interpret ANSI yet never answer a position request.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zt::test {

struct AnswerTerm {
    bool ansi = true;     // interprets ESC [ sequences
    bool answers = true;  // answers ESC [ 6 n
    bool avatar = false;  // interprets ^V commands
    bool utf8 = false;    // a multi-byte UTF-8 character takes one cell
    bool glyphs = false;  // control codes it does not act on are shown as glyphs ('%')
    int cols = 80, rows = 25;

    int row = 1, col = 1;  // col may be cols + 1: the next character wraps
    std::vector<std::string> screen;
    std::string answer;  // what the terminal has to say back, taken by its owner

    void reset() {
        screen.assign(static_cast<std::size_t>(rows), std::string(static_cast<std::size_t>(cols), ' '));
        row = col = 1;
        state = Text;
    }
    // What row r (1-based) shows, blanks at the end removed.
    std::string text(int r) const {
        std::string s = screen.at(static_cast<std::size_t>(r - 1));
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    bool blank() const {
        for (int r = 1; r <= rows; ++r)
            if (!text(r).empty()) return false;
        return true;
    }

    void feed(const std::string& bytes) {
        for (unsigned char b : bytes) feed(b);
    }

    void feed(uint8_t b) {
        if (screen.empty()) reset();
        switch (state) {
        case Text: show(b); return;
        case Esc:
            state = b == '[' ? Csi : Text;
            params.clear();
            return;
        case Csi:
            if (b >= 0x30 && b <= 0x3F) {
                params.push_back(static_cast<char>(b));
                return;
            }
            state = Text;
            csi(b);
            return;
        case AvCommand:
            avCmd = b;
            avArgs.clear();
            avNeed = b == 0x01 ? 1 : b == 0x08 ? 2 : 0;
            state = avNeed ? AvArgs : Text;
            if (!avNeed) avatarMove(b);
            return;
        case AvArgs:
            avArgs.push_back(static_cast<char>(b));
            if (static_cast<int>(avArgs.size()) < avNeed) return;
            state = Text;
            if (avCmd == 0x08) moveTo(static_cast<uint8_t>(avArgs[0]), static_cast<uint8_t>(avArgs[1]));
            return;
        }
    }

private:
    enum State { Text, Esc, Csi, AvCommand, AvArgs } state = Text;
    std::string params, avArgs;
    uint8_t avCmd = 0;
    int avNeed = 0;
    int utf8Need = 0;

    static int clampTo(int v, int hi) { return std::max(1, std::min(v, hi)); }
    void moveTo(int r, int c) {
        row = clampTo(r, rows);
        col = clampTo(c, cols);
    }
    void lineFeed() {
        if (row < rows) {
            ++row;
            return;
        }
        screen.erase(screen.begin());
        screen.push_back(std::string(static_cast<std::size_t>(cols), ' '));
    }
    void clear() {
        for (auto& line : screen) line.assign(static_cast<std::size_t>(cols), ' ');
    }
    void put(char shown) {
        if (col > cols) {
            col = 1;
            lineFeed();
        }
        screen[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)] = shown;
        ++col;
    }
    void show(uint8_t b) {
        if (b == 0x1B && ansi) {
            state = Esc;
        } else if (b == 0x16 && avatar) {
            state = AvCommand;
        } else if (b == '\r') {
            col = 1;
        } else if (b == '\n') {
            lineFeed();
        } else if (b == 0x08) {
            col = std::max(1, std::min(col, cols) - 1);
        } else if (b == 0x0C && (ansi || avatar)) {
            clear();
            row = col = 1;
        } else if (b == 0x1B) {
            put('<');  // a terminal without ANSI shows ESC as a glyph
        } else if (b < 0x20 || b == 0x7F) {
            // other control codes do nothing here, or show as a glyph
            if (glyphs && b != 0 && b != 0x07) put('%');
        } else if (b >= 0x80 && utf8) {
            if ((b & 0xC0) == 0x80) {
                if (utf8Need > 0 && --utf8Need == 0) put('#');
            } else {
                utf8Need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
            }
        } else {
            put(b >= 0x80 ? '#' : static_cast<char>(b));
        }
    }
    std::vector<int> numbers() const {
        std::vector<int> v{0};
        for (char c : params) {
            if (c == ';')
                v.push_back(0);
            else if (c >= '0' && c <= '9')
                v.back() = v.back() * 10 + (c - '0');
        }
        return v;
    }
    void csi(uint8_t final) {
        auto n = numbers();
        auto arg = [&](std::size_t i) { return i < n.size() && n[i] > 0 ? n[i] : 1; };
        switch (final) {
        case 'n':
            if (n[0] == 6 && answers)
                answer += "\x1b[" + std::to_string(row) + ";" + std::to_string(std::min(col, cols)) + "R";
            break;
        case 'H':
        case 'f': moveTo(arg(0), arg(1)); break;
        case 'A': moveTo(row - arg(0), col); break;
        case 'B': moveTo(row + arg(0), col); break;
        case 'C': moveTo(row, col + arg(0)); break;
        case 'D': moveTo(row, std::min(col, cols) - arg(0)); break;
        case 'G': moveTo(row, arg(0)); break;
        case 'J':
            if (n[0] == 2) clear();
            break;
        default: break;
        }
    }
    void avatarMove(uint8_t cmd) {
        if (cmd == 0x03) moveTo(row - 1, col);
        if (cmd == 0x04) moveTo(row + 1, col);
        if (cmd == 0x05) moveTo(row, std::min(col, cols) - 1);
        if (cmd == 0x06) moveTo(row, col + 1);
    }
};

// An AnswerTerm at the far end of a socket, run by a thread of its own: it
// takes the door's bytes at bps (10 bits a byte; 0: as fast as they come),
// skips telnet commands without answering them, and answers at once.
struct AnsweringPeer {
    AnswerTerm term;
    int64_t bps = 0;
    int fd = -1;

    void start(int socketFd) {
        fd = socketFd;
        term.reset();
        reader = std::thread([this] { run(); });
    }
    void stopNow() {
        stop = true;
        if (reader.joinable()) reader.join();
    }
    ~AnsweringPeer() { stopNow(); }

private:
    std::atomic<bool> stop{false};
    std::thread reader;
    enum { Data, AfterIac, Option, Sub, SubIac } tn = Data;

    static int64_t monoNs() {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
    }
    static void sleepUntil(int64_t ns) {
        timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
        }
    }
    // True when b belongs to a telnet command (skipped); 0xFF doubled is data.
    bool telnetCommand(uint8_t b) {
        switch (tn) {
        case Data:
            if (b != 0xFF) return false;
            tn = AfterIac;
            return true;
        case AfterIac:
            tn = b >= 0xFB && b <= 0xFE ? Option : b == 0xFA ? Sub : Data;
            return b != 0xFF;
        case Option: tn = Data; return true;
        case Sub: tn = b == 0xFF ? SubIac : Sub; return true;
        case SubIac: tn = b == 0xF0 ? Data : Sub; return true;
        }
        return false;
    }
    void run() {
        char buf[4096];
        int64_t lineFree = monoNs();
        // A small read at a time when throttled, so the pace is kept finely.
        std::size_t chunk = bps > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(bps / 10 / 500)) : sizeof buf;
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            // Bytes already waiting continue the line's pace; after a quiet
            // spell the line starts again from now (a late wake-up is not idle time).
            if (::poll(&p, 1, 0) <= 0) {
                if (::poll(&p, 1, 20) <= 0) continue;
                lineFree = std::max(lineFree, monoNs());
            }
            ssize_t n = ::read(fd, buf, std::min(chunk, sizeof buf));
            if (n <= 0) return;
            for (ssize_t i = 0; i < n; ++i) {
                auto b = static_cast<uint8_t>(buf[i]);
                if (bps > 0) lineFree += 10'000'000'000 / bps;
                if (telnetCommand(b)) continue;
                term.feed(b);
                if (term.answer.empty()) continue;
                if (bps > 0) sleepUntil(lineFree);
                if (::send(fd, term.answer.data(), term.answer.size(), MSG_NOSIGNAL) < 0) return;
                term.answer.clear();
            }
            if (bps > 0) sleepUntil(lineFree);
        }
    }
};

}  // namespace zt::test
