// The marquee on the real clock: the real door for an ANSI caller on a
// socket pair (fd:3), and on a loopback TCP connection the door speaks telnet
// on (telnet-fd:3) as a caller over the network has it. The caller times each
// step as it arrives (every step redraws the window's closing bracket),
// against the 54.9 ms tick; the door's processor time is taken while the
// marquee runs for ZT_MARQUEE_SECONDS (default 30); then the caller hangs up
// and the time until the door has ended is taken.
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
    if (!zt::bench::WriteMarqueeTree(dir)) return state.SkipWithError("cannot write the host tree");

    const bool tcp = state.range(0) != 0;
    for (auto _ : state) {
        int sv[2];
        if (tcp ? !zt::bench::LoopbackTcpPair(sv[1], sv[0]) : ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            return state.SkipWithError("cannot connect the caller");
        pid_t pid = zt::bench::StartDoorOnSocket(dir, sv[0], "", tcp ? "telnet-fd:3" : "fd:3");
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
        // The caller hangs up in the middle of the marquee.
        ::close(sv[1]);
        int status = 0;
        double hangupMs = zt::bench::WaitForEnd(pid, 5, status);
        if (steps.size() < 3) return state.SkipWithError("the marquee did not run");
        if (hangupMs < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return state.SkipWithError("the door did not end with exit code 0 at the hang-up");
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
        state.counters["hangup_ms"] = hangupMs;
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MarqueeSteps)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("tcp_telnet")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
