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

// The benchmark's loop: programs[0] is timed, programs[1] (its shared twin)
// runs right after it; dir is removed at the end.
inline void RunTwins(benchmark::State& state, const char* dir, const std::string programs[2], bool readToEnd) {
    std::vector<double> first[2], whole[2], cpu[2];
    long peak[2] = {0, 0};
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            FirstByteRun r = RunToFirstByte(dir, programs[k].c_str(), {}, readToEnd);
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
