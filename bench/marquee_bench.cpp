// The marquee on the real clock: the real door for an ANSI caller on a
// socket (fd:3), the caller timing each step as it arrives (every step
// redraws the window's closing bracket), against the 54.9 ms tick; and the
// processor time the door uses while the marquee runs for ZT_MARQUEE_SECONDS
// (default 30).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doorproc.h"
#include "tools/hosttree.h"

namespace {

void BM_MarqueeSteps(benchmark::State& state) {
    double window = 30;
    if (const char* s = std::getenv("ZT_MARQUEE_SECONDS")) window = std::atof(s);
    char dir[] = "/tmp/zt-bench-XXXXXX";
    if (!::mkdtemp(dir)) return state.SkipWithError("mkdtemp failed");
    zt::tools::HostTreeOptions o;
    o.dir = dir;
    o.speed = 2400;
    o.timeLeft = 120;
    zt::tools::HostTree tree;
    if (!zt::tools::WriteHostTree(o, tree).empty()) return state.SkipWithError("cannot write the host tree");

    for (auto _ : state) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return state.SkipWithError("socketpair failed");
        pid_t pid = zt::bench::StartDoorOnSocket(dir, sv[0], sv[1]);
        ::close(sv[0]);
        std::vector<double> steps;
        std::string got;
        double start = 0, cpu0 = 0, end = zt::bench::Seconds() + window + 15;
        char buf[4096];
        while (zt::bench::Seconds() < end) {
            pollfd p{sv[1], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            ssize_t n = ::read(sv[1], buf, sizeof buf);
            if (n <= 0) break;
            double now = zt::bench::Seconds();
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != ']') continue;
                if (steps.empty()) {
                    start = now;
                    cpu0 = zt::bench::CpuSeconds(pid);
                    end = now + window;
                }
                steps.push_back(now);
            }
        }
        double cpu1 = zt::bench::CpuSeconds(pid), stop = zt::bench::Seconds();
        if (::write(sv[1], "\r", 1) != 1) state.SkipWithError("the caller could not type");
        while (::read(sv[1], buf, sizeof buf) > 0) {
        }
        ::waitpid(pid, nullptr, 0);
        ::close(sv[1]);
        if (steps.size() < 3) return state.SkipWithError("the marquee did not run");
        std::vector<double> gaps;
        for (std::size_t i = 1; i < steps.size(); ++i) gaps.push_back((steps[i] - steps[i - 1]) * 1000);
        std::sort(gaps.begin(), gaps.end());
        double mean = 0;
        for (double g : gaps) mean += g;
        mean /= static_cast<double>(gaps.size());
        state.SetIterationTime(stop - start);
        state.counters["step_mean_ms"] = mean;
        state.counters["step_p99_ms"] = gaps[gaps.size() * 99 / 100];
        state.counters["tick_ms"] = 1000.0 * 65536 / 1193180;
        state.counters["cpu_percent"] = 100.0 * (cpu1 - cpu0) / (stop - start);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MarqueeSteps)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
