// Key to echo: a key typed on a loopback telnet line (telnet-fd:3) to the
// first byte of the door's answer, on the real door as a process. In line
// input (the refusal prompt of a caller without ANSI, ZT_ECHO_KEYS keys,
// default 1000, a letter and a backspace in turn) the answer is the key's
// echo; in the marquee's wait for ENTER (ZT_ECHO_MARQUEE_DOORS doors,
// default 30, one ENTER each) it is the closing banner's clear. Median, 99th
// percentile and the slowest. ZT_ECHO_LOAD_DOORS idle doors (default 0; say
// 1000) wait at their prompts beside, each on its own caller, as load.
// ZT_ECHO_DOOR names another build of the door to time instead.
// Goals: 1 ms median, 5 ms at the 99th percentile.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "doorproc.h"
#include "tools/hosttree.h"

namespace {

using zt::bench::Seconds;

int EnvInt(const char* name, int fallback) {
    const char* s = std::getenv(name);
    return s && *s ? std::max(0, std::atoi(s)) : fallback;
}

struct Door {
    std::string dir;
    int caller = -1;
    pid_t pid = -1;
    std::string got;
};

// Reads what has come; false when the line has closed.
bool ReadSome(Door& d, int timeoutMs) {
    pollfd p{d.caller, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return true;
    char buf[65536];
    ssize_t n = ::read(d.caller, buf, sizeof buf);
    if (n <= 0) return false;
    d.got.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool ReadUntil(Door& d, const std::string& needle, double seconds) {
    const double end = Seconds() + seconds;
    while (d.got.find(needle) == std::string::npos) {
        if (Seconds() > end || !ReadSome(d, 50)) return false;
    }
    return true;
}

// Sends keys and returns the milliseconds until needle arrives after them,
// or -1.
double TimeTo(Door& d, const std::string& keys, const std::string& needle) {
    while (ReadSome(d, 0) && !d.got.empty()) d.got.clear();  // whatever came before
    d.got.clear();
    const double t0 = Seconds();
    if (::send(d.caller, keys.data(), keys.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(keys.size())) return -1;
    for (;;) {
        pollfd p{d.caller, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return -1;
        char buf[4096];
        ssize_t n = ::read(d.caller, buf, sizeof buf);
        if (n <= 0) return -1;
        const double t = Seconds();
        d.got.append(buf, static_cast<std::size_t>(n));
        if (d.got.find(needle) != std::string::npos) return (t - t0) * 1000;
    }
}

bool StartDoors(std::vector<Door>& doors, const std::string& root, const char* prefix, bool ansi) {
    for (std::size_t i = 0; i < doors.size(); ++i) {
        Door& d = doors[i];
        d.dir = root + "/" + prefix + std::to_string(i);
        std::filesystem::create_directory(d.dir);
        zt::tools::HostTreeOptions o;
        o.dir = d.dir;
        o.ansi = ansi;
        o.speed = 57600;
        o.timeLeft = 120;
        zt::tools::HostTree tree;
        if (!zt::tools::WriteHostTree(o, tree).empty()) return false;
        int doorEnd = -1;
        if (!zt::bench::LoopbackTcpPair(d.caller, doorEnd)) return false;
        const char* program = std::getenv("ZT_ECHO_DOOR");
        d.pid = zt::bench::StartDoorOnSocket(d.dir.c_str(), doorEnd, "", "telnet-fd:3",
                                             program && *program ? program : ZT_DOOR_BINARY);
        ::close(doorEnd);
    }
    return true;
}

void EndDoors(std::vector<Door>& doors) {
    for (auto& d : doors) {
        if (d.caller >= 0) ::close(d.caller);
        d.caller = -1;
    }
    for (auto& d : doors) {
        int status = 0;
        if (d.pid > 0 && zt::bench::WaitForEnd(d.pid, 5, status) < 0) ::kill(d.pid, SIGKILL);
        d.pid = -1;
    }
}

struct Figures {
    double median = -1, p99 = -1, slowest = -1;
};

Figures Of(std::vector<double> ms) {
    Figures f;
    if (ms.empty()) return f;
    std::sort(ms.begin(), ms.end());
    f.median = ms[ms.size() / 2];
    f.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    f.slowest = ms.back();
    return f;
}

void BM_KeyToEcho(benchmark::State& state) {
    ::signal(SIGPIPE, SIG_IGN);
    const int keys = EnvInt("ZT_ECHO_KEYS", 1000);
    const int marqueeDoors = std::max(1, EnvInt("ZT_ECHO_MARQUEE_DOORS", 30));
    const int loadDoors = EnvInt("ZT_ECHO_LOAD_DOORS", 0);
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    const rlim_t need = static_cast<rlim_t>(2 * (loadDoors + marqueeDoors) + 64);
    if (lim.rlim_cur < need) {
        lim.rlim_cur = std::min(need, lim.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    for (auto _ : state) {
        char rootBuf[] = "/tmp/zt-echo-XXXXXX";
        if (!::mkdtemp(rootBuf)) return state.SkipWithError("mkdtemp failed");
        const std::string root = rootBuf;
        std::vector<Door> load(static_cast<std::size_t>(loadDoors)), line(1),
            marquee(static_cast<std::size_t>(marqueeDoors));
        auto fail = [&](const char* why) {
            EndDoors(load);
            EndDoors(line);
            EndDoors(marquee);
            std::filesystem::remove_all(root);
            state.SkipWithError(why);
        };
        if (!StartDoors(load, root, "load", false)) return fail("cannot start the load");
        for (auto& d : load)
            if (!ReadUntil(d, "Press <ENTER>", 60)) return fail("a door of the load did not reach its prompt");

        // Line input: the refusal prompt, a letter and a backspace in turn.
        if (!StartDoors(line, root, "line", false) || !ReadUntil(line[0], "Press <ENTER>", 30))
            return fail("the door did not reach its prompt");
        std::vector<double> lineMs;
        for (int i = 0; i < keys; ++i) {
            const bool letter = i % 2 == 0;
            double ms = TimeTo(line[0], letter ? "a" : "\b", letter ? "a" : "\b");
            if (ms < 0) return fail("a key had no echo");
            lineMs.push_back(ms);
        }

        // The marquee's wait for ENTER: the banner's clear answers it.
        if (!StartDoors(marquee, root, "marquee", true)) return fail("cannot start the marquee doors");
        std::vector<double> enterMs;
        for (auto& d : marquee) {
            if (!ReadUntil(d, "Yep, you're", 60)) return fail("a door's marquee did not run");
            double ms = TimeTo(d, "\r", "\x1b[2J");
            if (ms < 0) return fail("ENTER had no answer");
            enterMs.push_back(ms);
        }
        EndDoors(load);
        EndDoors(line);
        EndDoors(marquee);
        std::filesystem::remove_all(root);

        Figures l = Of(lineMs), m = Of(enterMs);
        state.counters["load_doors"] = loadDoors;
        state.counters["line_median_ms"] = l.median;
        state.counters["line_p99_ms"] = l.p99;
        state.counters["line_slowest_ms"] = l.slowest;
        state.counters["marquee_median_ms"] = m.median;
        state.counters["marquee_p99_ms"] = m.p99;
        state.counters["marquee_slowest_ms"] = m.slowest;
    }
}
BENCHMARK(BM_KeyToEcho)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
