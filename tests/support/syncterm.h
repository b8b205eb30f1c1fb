// A stand-in for SyncTERM, the terminal most BBS callers use, at the far end
// of a socket and run by a thread of its own. At an emulated line rate it
// takes one byte every 10/rate seconds from the socket (the kernel queues
// the rest), and after a quiet spell the next byte as soon as it comes; it
// answers ESC [ 6 n in its turn, after the bytes before it, with the cursor
// clamped to its 80x25 screen; it speaks telnet, telling its terminal type
// ("syncterm", or its dialing entry's name) at every request and its window
// as 80x25; it shows the C0 bytes it does not act on as glyphs, and has no
// AVATAR and no UTF-8. It counts what it has taken and when it took the
// last byte, and can type keys.
#pragma once

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <libtelnet.h>
#include <mutex>
#include <string>
#include <thread>

#include "support/answerterm.h"

namespace zt::test {

struct SyncTermPeer {
    AnswerTerm term;
    int64_t bps = 0;               // the emulated rate, 10 bits a byte (0: as fast as bytes come)
    bool telnet = true;            // the line speaks telnet (a raw line only carries bytes)
    std::string name = "syncterm";  // the terminal type it tells
    // Told of every byte the terminal takes (telnet commands included), with
    // the moment in nanoseconds on the monotonic clock. From its thread.
    std::function<void(uint8_t b, int64_t atNs)> taken;

    std::atomic<long long> bytes{0};     // taken so far
    std::atomic<int64_t> lastNs{0};      // when the last of them was taken
    std::atomic<bool> ended{false};      // the door closed the line

    SyncTermPeer() {
        term.glyphs = true;
        term.avatar = term.utf8 = false;
        term.cols = 80;
        term.rows = 25;
    }
    void start(int socketFd) {
        fd = socketFd;
        term.reset();
        if (telnet) tn = telnet_init(kOptions, onEvent, 0, this);
        thread = std::thread([this] { run(); });
    }
    // Sends keys as the caller types them.
    void type(const std::string& keys) {
        std::lock_guard<std::mutex> hold(sending);
        if (tn)
            telnet_send(tn, keys.data(), keys.size());
        else
            sendRaw(keys.data(), keys.size());
    }
    void stopNow() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    ~SyncTermPeer() {
        stopNow();
        if (tn) telnet_free(tn);
    }

    static int64_t MonoNs() {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
    }

private:
    static constexpr telnet_telopt_t kOptions[] = {
        {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
        {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},   {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
        {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT}, {-1, 0, 0}};

    int fd = -1;
    telnet_t* tn = nullptr;
    std::atomic<bool> stop{false};
    std::thread thread;
    std::mutex sending;
    int64_t byteNs = 0;  // when the byte being taken was due

    void sendRaw(const char* p, std::size_t n) {
        while (n) {
            ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0) return;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    static void sleepUntil(int64_t ns) {
        timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
        }
    }
    // The terminal's side of a byte of data: shown, and answered at once.
    void show(const char* p, std::size_t n) {
        term.feed(std::string(p, n));
        if (term.answer.empty()) return;
        std::string answer;
        answer.swap(term.answer);
        if (tn)
            telnet_send(tn, answer.data(), answer.size());
        else
            sendRaw(answer.data(), answer.size());
    }
    static void onEvent(telnet_t* t, telnet_event_t* ev, void* user) {
        auto& s = *static_cast<SyncTermPeer*>(user);
        switch (ev->type) {
        case TELNET_EV_DATA: s.show(ev->data.buffer, ev->data.size); break;
        case TELNET_EV_SEND: s.sendRaw(ev->data.buffer, ev->data.size); break;
        case TELNET_EV_DO:
            if (ev->neg.telopt == TELNET_TELOPT_NAWS) {
                const char size[4] = {0, 80, 0, 25};
                telnet_subnegotiation(t, TELNET_TELOPT_NAWS, size, 4);
            }
            break;
        case TELNET_EV_TTYPE:
            if (ev->ttype.cmd == TELNET_TTYPE_SEND) telnet_ttype_is(t, s.name.c_str());
            break;
        default: break;
        }
    }
    void take(char c) {
        std::lock_guard<std::mutex> hold(sending);
        if (tn)
            telnet_recv(tn, &c, 1);
        else
            show(&c, 1);
    }
    void run() {
        ::prctl(PR_SET_TIMERSLACK, 1000);  // wake-ups within a microsecond of the line's pace
        char buf[65536];
        const int64_t period = bps > 0 ? 10'000'000'000 / bps : 0;
        int64_t next = 0;  // the next byte is not taken before this
        bool drained = true;  // the socket had nothing more at the last read
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            int64_t now = MonoNs();
            // After a quiet spell the line starts again; bytes that waited
            // keep its pace, however late this thread woke.
            if (drained && next < now) next = now;
            sleepUntil(next);
            // The bytes due by now, one a period, each taken at its moment.
            std::size_t want = sizeof buf;
            if (period) {
                now = MonoNs();
                want = static_cast<std::size_t>(std::min<int64_t>(1 + (now - next) / period, sizeof buf));
            }
            ssize_t n = ::recv(fd, buf, want, MSG_DONTWAIT);
            if (n == 0) {
                ended = true;
                return;
            }
            if (n < 0) continue;
            char more;
            drained = ::recv(fd, &more, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
            for (ssize_t i = 0; i < n; ++i) {
                byteNs = period ? next : MonoNs();
                if (period) {
                    sleepUntil(byteNs);
                    next += period;
                }
                take(buf[i]);
                bytes += 1;
                lastNs = byteNs;
                if (taken) taken(static_cast<uint8_t>(buf[i]), byteNs);
            }
        }
    }
};

}  // namespace zt::test
