// A door and its twin linked against shared libraries, run in turn as
// processes for a caller on a socket (fd:3), so both see the same load:
// time from the fork to the caller's first byte, the whole run, the door's
// processor time and its peak memory, each the median of the runs.
#pragma once

#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "doorproc.h"

namespace zt::bench {

struct TwinRun {
    double firstByteMs = -1, wholeMs = -1, cpuMs = 0;
    long peakKb = 0;
    bool ok = false;
};

// One run of program in dir: the caller hangs up at the first byte, or
// (readToEnd) reads until the door closes the line.
inline TwinRun RunForCaller(const char* dir, const char* program, bool readToEnd) {
    TwinRun res;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return res;
    double start = Seconds();
    pid_t pid = StartDoorOnSocket(dir, sv[0], "", "fd:3", program);
    ::close(sv[0]);
    // Bounded: a door that sends nothing for 10 s has failed the run.
    pollfd p{sv[1], POLLIN, 0};
    char buf[8192];
    bool got = ::poll(&p, 1, 10000) == 1 && ::read(sv[1], buf, sizeof buf) > 0;
    res.firstByteMs = (Seconds() - start) * 1000;
    while (readToEnd && ::poll(&p, 1, 10000) == 1 && ::read(sv[1], buf, sizeof buf) > 0) {
    }
    ::close(sv[1]);
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    res.wholeMs = (Seconds() - start) * 1000;
    res.peakKb = ru.ru_maxrss;
    res.cpuMs = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
                static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-3;
    res.ok = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return res;
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The benchmark's loop: programs[0] is timed, programs[1] (its shared twin)
// runs right after it; dir is removed at the end.
inline void RunTwins(benchmark::State& state, const char* dir, const std::string programs[2], bool readToEnd) {
    std::vector<double> first[2], whole[2], cpu[2];
    long peak[2] = {0, 0};
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            TwinRun r = RunForCaller(dir, programs[k].c_str(), readToEnd);
            if (!r.ok) {
                state.SkipWithError("a run sent nothing or did not end with exit code 0");
                std::filesystem::remove_all(dir);
                return;
            }
            if (k == 0) state.SetIterationTime(r.firstByteMs / 1000);
            first[k].push_back(r.firstByteMs);
            whole[k].push_back(r.wholeMs);
            cpu[k].push_back(r.cpuMs);
            peak[k] = std::max(peak[k], r.peakKb);
        }
    }
    state.counters["first_byte_ms"] = Median(first[0]);
    state.counters["first_byte_ms_shared"] = Median(first[1]);
    state.counters["first_byte_ratio"] = Median(first[0]) / Median(first[1]);
    state.counters["run_ms"] = Median(whole[0]);
    state.counters["run_ms_shared"] = Median(whole[1]);
    state.counters["cpu_ms"] = Median(cpu[0]);
    state.counters["cpu_ms_shared"] = Median(cpu[1]);
    state.counters["peak_rss_kB"] = static_cast<double>(peak[0]);
    state.counters["peak_rss_kB_shared"] = static_cast<double>(peak[1]);
    std::filesystem::remove_all(dir);
}

}  // namespace zt::bench
