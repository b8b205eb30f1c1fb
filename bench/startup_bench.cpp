// A short run of the real door for an ANSI caller on a socket (fd:3): start,
// host files, line, the gauge screen drawn from its display file; the caller
// hangs up at its first byte, and the door, which goes on with the screen
// until its next look at the line, ends on carrier loss.
// Measured as a process: time from the fork to the caller's first byte, the
// whole run, the door's processor time and its peak memory. The door as
// built and the same door linked against shared libraries run in turn, so
// both see the same load.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "doorproc.h"
#include "tools/hosttree.h"

namespace {

using zt::bench::Median;

void BM_ShortRun(benchmark::State& state) {
    char dir[] = "/tmp/zt-bench-XXXXXX";
    if (!::mkdtemp(dir)) return state.SkipWithError("mkdtemp failed");
    zt::tools::HostTreeOptions o;
    o.dir = dir;
    o.ansi = true;
    o.speed = 2400;
    zt::tools::HostTree tree;
    if (!zt::tools::WriteHostTree(o, tree).empty()) return state.SkipWithError("cannot write the host tree");

    std::vector<double> first[2], whole[2], cpu[2];
    long peak[2] = {0, 0};
    const char* programs[2] = {ZT_DOOR_BINARY, ZT_SHARED_DOOR_BINARY};
    for (auto _ : state) {
        // The door as built is timed; its shared twin runs right after it.
        for (int k = 0; k < 2; ++k) {
            zt::bench::FirstByteRun r = zt::bench::RunToFirstByte(dir, programs[k]);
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
// Under a tool (ZT_DOOR_TOOL) each door runs once, for the tool's counts.
BENCHMARK(BM_ShortRun)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zt::bench::DoorTool() ? 1 : 100);

}  // namespace

BENCHMARK_MAIN();
