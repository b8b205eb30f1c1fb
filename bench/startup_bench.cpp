// A short run of the real door for an ANSI caller on a socket (fd:3): start,
// host files, line, the gauge screen drawn from its display file; the caller
// hangs up at its first byte, and the door, which goes on with the screen
// until its next look at the line, ends on carrier loss.
// Measured as a process: time from the fork to the caller's first byte, the
// whole run, the door's processor time and its peak memory. The door as
// built and the same door linked against shared libraries run in turn, so
// both see the same load.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tools/hosttree.h"
#include "twinruns.h"

namespace {

void BM_ShortRun(benchmark::State& state) {
    char dir[] = "/tmp/zt-bench-XXXXXX";
    if (!::mkdtemp(dir)) return state.SkipWithError("mkdtemp failed");
    zt::tools::HostTreeOptions o;
    o.dir = dir;
    o.ansi = true;
    o.speed = 2400;
    zt::tools::HostTree tree;
    if (!zt::tools::WriteHostTree(o, tree).empty()) return state.SkipWithError("cannot write the host tree");
    const std::string programs[2] = {ZT_DOOR_BINARY, ZT_SHARED_DOOR_BINARY};
    zt::bench::RunTwins(state, dir, programs, false);
}
// Under a tool (ZT_DOOR_TOOL) each door runs once, for the tool's counts.
BENCHMARK(BM_ShortRun)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zt::bench::DoorTool() ? 1 : 100);

}  // namespace

BENCHMARK_MAIN();
