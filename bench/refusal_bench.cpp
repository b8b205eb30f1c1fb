// A caller without ANSI who has already typed ENTER: the whole run of the
// door from start to exit, measured as a process (wall time, peak memory).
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
    for (auto _ : state) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0 || ::write(sv[1], "\r", 1) != 1) {
            state.SkipWithError("socketpair failed");
            break;
        }
        double start = zt::bench::Seconds();
        pid_t pid = zt::bench::StartDoorOnSocket(dir, sv[0], sv[1]);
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
    }
    state.counters["peak_rss_kB"] = static_cast<double>(peakKb);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RefusalRun)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
