// A caller without ANSI who has already typed ENTER: the whole run of the
// door from start to exit, measured as a process (wall time, peak memory).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tools/hosttree.h"

namespace {

double seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_RefusalRun(benchmark::State& state) {
    char dir[] = "/tmp/zt-bench-XXXXXX";
    if (!::mkdtemp(dir)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    zt::tools::HostTreeOptions o;
    o.dir = dir;
    o.ansi = false;
    zt::tools::HostTree tree;
    if (!zt::tools::WriteHostTree(o, tree).empty()) {
        state.SkipWithError("cannot write the host tree");
        return;
    }
    long peakKb = 0;
    for (auto _ : state) {
        int in[2];
        if (::pipe(in) != 0 || ::write(in[1], "\n", 1) != 1) {
            state.SkipWithError("pipe failed");
            break;
        }
        ::close(in[1]);
        double start = seconds();
        pid_t pid = ::fork();
        if (pid == 0) {
            int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(in[0], 0);
            ::dup2(devnull, 1);
            if (::chdir(dir) != 0) _exit(127);
            ::execl(ZT_DOOR_BINARY, ZT_DOOR_BINARY, static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(in[0]);
        int status = 0;
        rusage ru{};
        ::wait4(pid, &status, 0, &ru);
        state.SetIterationTime(seconds() - start);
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
