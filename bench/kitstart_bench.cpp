// A door on the kit started by a Linux BBS: DOOR32.SYS for a caller on a
// socket (fd:3); the door reads it, writes its private host tree, greets the
// caller, takes five minutes off the call and ends, the tree removed. As a
// process: time from the fork to the caller's first byte, the whole run,
// the door's processor time and its peak memory. The door as the kit builds
// it (static PIE) and the same door linked against shared libraries run in
// turn, so both see the same load. ZT_KITDOOR and ZT_KITDOOR_SHARED name
// other builds of the two (the README's pkg-config lines, say).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "twinruns.h"

namespace {

std::string Program(const char* env, const char* built) {
    const char* p = std::getenv(env);
    return p && *p ? p : built;
}

void BM_KitDoorRun(benchmark::State& state) {
    char dir[] = "/tmp/zt-bench-XXXXXX";
    if (!::mkdtemp(dir)) return state.SkipWithError("mkdtemp failed");
    std::ofstream(std::string(dir) + "/DOOR32.SYS")
        << "1\r\n3\r\n38400\r\nSampleBBS 1.0\r\n1\r\nBench Caller\r\nBench\r\n80\r\n60\r\n1\r\n1\r\n";
    // Each door in a directory of its own: its log goes beside it.
    const std::string built[2] = {Program("ZT_KITDOOR", ZT_KITDOOR_BINARY),
                                  Program("ZT_KITDOOR_SHARED", ZT_SHARED_KITDOOR_BINARY)};
    std::string programs[2];
    for (int k = 0; k < 2; ++k) {
        std::string home = std::string(dir) + (k ? "/shared" : "/static");
        std::filesystem::create_directory(home);
        programs[k] = home + "/kitdoor";
        std::filesystem::copy_file(built[k], programs[k]);
    }
    zt::bench::RunTwins(state, dir, programs, true);
}
// Under a tool (ZT_DOOR_TOOL) each door runs once, for the tool's counts.
BENCHMARK(BM_KitDoorRun)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zt::bench::DoorTool() ? 1 : 100);

}  // namespace

BENCHMARK_MAIN();
