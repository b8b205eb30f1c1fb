// What the line benchmarks share: the sample lines they send and a caller on
// a loopback TCP connection whose door side is handed over as telnet-fd:N.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "control/console.h"
#include "host/state.h"
#include "io/port.h"
#include "platform/crt.h"
#include "platform/fossil.h"
#include "session/session.h"

namespace zt::bench {

inline std::string plainLine() { return std::string(78, 'x') + "\r\n"; }

inline std::string ansiLine() {
    std::string s;
    for (int i = 0; i < 13; ++i) s += "\x1b[1;3" + std::to_string(i % 8) + "mab\x1b[0;44mcd";
    return s + "\x1b[K\r\n";
}

// Text with the door's colour codes: a foreground and a background code
// every two characters.
inline std::string codeLine() {
    std::string s;
    for (int i = 0; i < 13; ++i) s += "`F" + std::to_string(9 + i % 7) + ":ab`B" + std::to_string(i % 8) + ":cd";
    return s + "\r\n";
}

// Lines of text, in turn and again, into one block of at most 64 KiB (the
// size of the door's line writes).
inline std::string BlockOf(const std::vector<std::string>& lines) {
    std::string block;
    for (std::size_t i = 0; block.size() + lines[i].size() <= 65536; i = (i + 1) % lines.size()) block += lines[i];
    return block;
}

// A caller on a loopback TCP connection; the door's side is handed over as
// telnet-fd:N. The reader counts and throws away what arrives.
struct Caller {
    int doorFd = -1, callerFd = -1;
    std::atomic<bool> stop{false};
    std::atomic<long long> received{0};
    std::thread reader;

    bool connect() {
        int ls = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 1) != 0 ||
            ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        callerFd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(callerFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        doorFd = ::accept(ls, nullptr, nullptr);
        ::close(ls);
        reader = std::thread([this] {
            char buf[65536];
            while (!stop) {
                pollfd p{callerFd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                ssize_t n = ::read(callerFd, buf, sizeof buf);
                if (n <= 0) break;
                received += n;
            }
        });
        return doorFd >= 0;
    }
    // Until the reader has total bytes, or for 10 s at most.
    void waitFor(long long total) const {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (received < total && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    }
    ~Caller() {
        stop = true;
        if (reader.joinable()) reader.join();
        if (callerFd >= 0) ::close(callerFd);
    }
};

// The plain write loop measured in turn with the door, round for round, on
// a connection of its own: the machine's load moves both alike, so their
// ratio holds still where each rate alone moves by a third.
struct LoopBeside {
    Caller caller;
    long long sent = 0;
    double loopSeconds = 0, doorSeconds = 0;
    bool connect() { return caller.connect(); }
    // One round of the loop: bytes of block, again and again, until total
    // are out and the reader has them all; false when a write failed.
    bool round(const std::string& block, long long total) {
        auto start = std::chrono::steady_clock::now();
        for (long long done = 0; done < total;) {
            ssize_t w = ::write(caller.doorFd, block.data(), block.size());
            if (w <= 0) return false;
            done += w;
        }
        sent += total;
        caller.waitFor(sent);
        loopSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return true;
    }
    // The door's time for the same bytes, in that round.
    void door(double seconds) { doorSeconds += seconds; }
    double ratio() const { return doorSeconds > 0 ? loopSeconds / doorSeconds : 0; }
    double loopRate() const { return loopSeconds > 0 ? static_cast<double>(sent) / loopSeconds : 0; }
    ~LoopBeside() {
        if (caller.doorFd >= 0) ::close(caller.doorFd);
    }
};

// A started ANSI session whose caller is on doorFd (telnet-fd:N), the door
// console installed. The watch is off: the benchmarks measure output alone.
inline void StartSession(int doorFd) {
    ::setenv("FOSSIL_COM1", ("telnet-fd:" + std::to_string(doorFd)).c_str(), 1);
    platform::CrtInit();
    platform::FossilReset();
    session::InstallHooks();
    auto& s = host::Session;
    s = host::SessionState{};
    s.exitInfo.set(host::exitinfo::userName, PString("Bench Caller"));
    s.exitInfo.set(host::exitinfo::statusPage, 10);
    s.comPort = 1;
    s.started = true;
    s.hotkeyReady = true;
    s.ansi = true;
    s.exiting = true;
    io::ComStart();
    control::ConsoleInstall();
}

}  // namespace zt::bench
