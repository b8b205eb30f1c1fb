// What the line benchmarks share: the sample lines they send, a caller on
// a loopback TCP connection whose door side is handed over as telnet-fd:N,
// a sysop's terminal on a pseudo-terminal, sessions for ANSI and AVATAR
// callers, and the measure of a door idly waiting for a key.
#pragma once

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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

// The sysop's terminal: a pseudo-terminal whose far side is drained.
struct SysopTerminal {
    int master = -1;
    std::atomic<bool> stop{false};
    std::thread reader;
    bool open() {
        int slave;
        char name[64];
        winsize ws{25, 80, 0, 0};
        if (::openpty(&master, &slave, name, nullptr, &ws) != 0) return false;
        ::close(slave);
        ::setenv("DOOR_CONSOLE", name, 1);
        reader = std::thread([this] {
            char buf[65536];
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0 && ::read(master, buf, sizeof buf) <= 0) break;
            }
        });
        return true;
    }
    ~SysopTerminal() {
        stop = true;
        if (reader.joinable()) reader.join();
        if (master >= 0) ::close(master);
    }
};

// A started ANSI session on the line binding names (as FOSSIL_COM1 would),
// or, with an empty binding, on the line attach binds once the driver is
// reset; the door console installed. The watch is off: the benchmarks
// measure output alone.
inline void StartSession(const std::string& binding, void (*attach)() = nullptr) {
    if (!binding.empty()) ::setenv("FOSSIL_COM1", binding.c_str(), 1);
    platform::CrtInit();
    platform::FossilReset();
    if (attach) attach();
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
// The same for a caller on doorFd (telnet-fd:N).
inline void StartSession(int doorFd) { StartSession("telnet-fd:" + std::to_string(doorFd)); }

// A started session for an ANSI or AVATAR caller (status bar hidden) on the
// line binding names, or, with an empty binding, on a fresh scripted line of
// port 0 (its bytes UTF-8 when utf8), which it returns.
inline platform::ScriptLine* StartCallerSession(const std::string& binding, bool avatar, bool utf8 = false) {
    static platform::ScriptLine* script;
    static bool scriptUtf8;
    script = nullptr;
    scriptUtf8 = utf8;
    StartSession(binding, binding.empty() ? +[] {
        script = &platform::FossilAttachScript(0);
        script->utf8 = scriptUtf8;
    } : nullptr);
    host::Session.ansi = !avatar;
    host::Session.avatar = avatar;
    return script;
}

// A door waiting for its caller's key on a socket pair (fd:N), on the real
// clock: start(binding) starts the session on the door's side, wait() runs
// the door's wait and says whether it ended as the caller's key, which the
// caller (draining what it is sent) types after seconds. The waiting
// thread's voluntary context switches and processor time per second.
struct IdleFigures {
    bool ok = false;
    double wakesPerSecond = 0, cpuPercent = 0;
};
template <typename Start, typename Wait>
IdleFigures MeasureIdleWait(double seconds, const char* key, Start start, Wait wait) {
    IdleFigures f;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return f;
    start("fd:" + std::to_string(sv[0]));
    std::atomic<bool> done{false};
    std::thread caller([&] {
        char buf[4096];
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{sv[1], POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) (void)!::read(sv[1], buf, sizeof buf);
        }
        done = true;
        (void)!::write(sv[1], key, std::char_traits<char>::length(key));
    });
    rusage before{}, after{};
    ::getrusage(RUSAGE_THREAD, &before);
    auto from = std::chrono::steady_clock::now();
    bool ended = wait();
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    ::getrusage(RUSAGE_THREAD, &after);
    caller.join();
    control::ConsoleRestore();
    platform::FossilShutdown();
    ::close(sv[1]);
    auto secondsOf = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    f.ok = ended && done;
    f.wakesPerSecond = static_cast<double>(after.ru_nvcsw - before.ru_nvcsw) / waited;
    f.cpuPercent = 100 *
                   (secondsOf(after.ru_utime) - secondsOf(before.ru_utime) + secondsOf(after.ru_stime) -
                    secondsOf(before.ru_stime)) /
                   waited;
    return f;
}

// The figures as the benchmark's counters and label; an error when the wait
// did not end on the key or woke more than once a tick.
inline void ReportIdle(benchmark::State& state, const IdleFigures& f, const char* what) {
    if (!f.ok) return state.SkipWithError((std::string("the idle ") + what + " did not take the caller's key").c_str());
    state.counters["wakeups_per_second"] = f.wakesPerSecond;
    state.counters["cpu_percent"] = f.cpuPercent;
    char label[120];
    std::snprintf(label, sizeof label, "%.1f wake-ups a second (%s one a tick), %.4f %% of a core", f.wakesPerSecond,
                  f.wakesPerSecond <= 18.3 ? "at most" : "MORE THAN", f.cpuPercent);
    state.SetLabel(label);
    if (f.wakesPerSecond > 18.3)
        state.SkipWithError((std::string("the idle ") + what + " woke more than once a tick").c_str());
}

}  // namespace zt::bench
