// A caller who types far ahead of the door: the real door for an ANSI caller
// at the marquee, which takes one key a step, while the caller has sent 400
// or 20,000 keys at once (or a 1 MB flood of 0xFF bytes on telnet), beside
// the same marquee with no keys typed. The caller is on standard input and
// output (stdio, a socket pair) or on a loopback TCP connection the door
// speaks telnet on (telnet-fd:3); it drains what the door sends all along.
// Measured from outside over a window (ZT_TYPEAHEAD_SECONDS, default 10):
// the door's processor time and wake-ups (voluntary context switches) a
// second. The backlog outlasts the window: a key a step drains 18 a second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "doorproc.h"
#include "tools/hosttree.h"

namespace {

// Keys the caller sends: none, n typed letters (no ENTER among them), or
// (n < 0) a 1 MB flood of 0xFF, which telnet reads as half as many 0xFF keys.
std::string typed(long n) {
    if (n < 0) return std::string(1 << 20, '\xFF');
    std::string keys;
    for (long i = 0; i < n; ++i) keys += static_cast<char>('a' + i % 26);
    return keys;
}

void BM_TypedAhead(benchmark::State& state) {
    const bool telnet = state.range(0) != 0;
    const long keys = state.range(1);
    double window = 10;
    if (const char* s = std::getenv("ZT_TYPEAHEAD_SECONDS")) window = std::atof(s);
    char dir[] = "/tmp/zt-bench-XXXXXX";
    if (!zt::bench::WriteMarqueeTree(dir)) return state.SkipWithError("cannot write the host tree");
    ::signal(SIGPIPE, SIG_IGN);

    for (auto _ : state) {
        int sv[2];
        if (telnet ? !zt::bench::LoopbackTcpPair(sv[1], sv[0]) : ::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            return state.SkipWithError("cannot connect the caller");
        ::fcntl(sv[1], F_SETFD, FD_CLOEXEC);
        pid_t pid = zt::bench::StartDoorOnSocket(dir, sv[0], "", telnet ? "telnet-fd:3" : "stdio");
        ::close(sv[0]);

        // The caller reads everything the door sends; the first "]" is the
        // marquee's first step.
        std::atomic<bool> reading{true}, marquee{false};
        std::thread reader([&] {
            char buf[4096];
            while (reading) {
                pollfd p{sv[1], POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                ssize_t n = ::read(sv[1], buf, sizeof buf);
                if (n <= 0) break;
                if (std::string_view(buf, static_cast<std::size_t>(n)).find(']') != std::string_view::npos)
                    marquee = true;
            }
        });
        std::string data;
        std::thread writer;
        double until = zt::bench::Seconds() + 15;
        while (!marquee && zt::bench::Seconds() < until) ::usleep(10'000);
        if (!marquee) {
            state.SkipWithError("the marquee did not start");
        } else {
            // The keys go in at once, from a writer of their own: what the
            // door does not take yet waits in the socket.
            data = typed(keys);
            writer = std::thread([&] {
                std::size_t at = 0;
                while (at < data.size()) {
                    ssize_t w = ::write(sv[1], data.data() + at, data.size() - at);
                    if (w <= 0) break;
                    at += static_cast<std::size_t>(w);
                }
            });
            ::usleep(500'000);
            zt::bench::ProcessUse use = zt::bench::MeasureProcess(pid, window);
            state.SetIterationTime(use.seconds);
            state.counters["cpu_percent"] = use.cpuPercent;
            state.counters["wakeups_per_s"] = use.wakeupsPerSecond;
        }
        // The caller hangs up; the door ends on carrier loss.
        ::shutdown(sv[1], SHUT_RDWR);
        int status = 0;
        if (zt::bench::WaitForEnd(pid, 10, status) < 0) state.SkipWithError("the door did not end at the hang-up");
        if (writer.joinable()) writer.join();
        reading = false;
        reader.join();
        ::close(sv[1]);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_TypedAhead)
    ->ArgsProduct({{0, 1}, {0, 400, 20000}})
    ->Args({1, -1})
    ->ArgNames({"telnet", "keys"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
