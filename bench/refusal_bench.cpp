// A caller without ANSI who has already typed ENTER: the whole run of the
// door from start to exit, measured as a process (wall time, processor
// time, peak memory).
// The caller is on a socket handed over as fd:3; no sysop terminal.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "doorproc.h"
#include "tools/hosttree.h"

namespace {

void BM_RefusalRun(benchmark::State& state) {
    char dir[] = "/tmp/zt-bench-XXXXXX";
    if (!::mkdtemp(dir)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    zt::tools::HostTreeOptions o;
    o.dir = dir;
    o.ansi = false;
    o.speed = 2400;
    zt::tools::HostTree tree;
    if (!zt::tools::WriteHostTree(o, tree).empty()) {
        state.SkipWithError("cannot write the host tree");
        return;
    }
    long peakKb = 0;
    double cpuMs = 0;
    for (auto _ : state) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || ::write(sv[1], "\r", 1) != 1) {
            state.SkipWithError("socketpair failed");
            break;
        }
        double start = zt::bench::Seconds();
        pid_t pid = zt::bench::StartDoorOnSocket(dir, sv[0]);
        ::close(sv[0]);
        int status = 0;
        rusage ru{};
        // The caller reads what the door sends, so it never waits on a full socket.
        char sink[4096];
        while (::read(sv[1], sink, sizeof sink) > 0) {
        }
        ::close(sv[1]);
        ::wait4(pid, &status, 0, &ru);
        state.SetIterationTime(zt::bench::Seconds() - start);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the door did not end with exit code 0");
            break;
        }
        peakKb = std::max(peakKb, ru.ru_maxrss);
        cpuMs += static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-3;
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
    state.counters["peak_rss_kB"] = static_cast<double>(peakKb);
    std::filesystem::remove_all(dir);
}
// Under a tool (ZT_DOOR_TOOL) the door runs once, for the tool's counts.
BENCHMARK(BM_RefusalRun)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zt::bench::DoorTool() ? 1 : 50)
    ->Repetitions(zt::bench::DoorTool() ? 1 : 5);

}  // namespace

BENCHMARK_MAIN();
