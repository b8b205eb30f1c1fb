// What measuring the caller's terminal costs and how well it measures, on
// loopback lines. The whole probe's wall time for a terminal that answers
// nothing and for one that answers everything (no limit on the line). The
// speed a SyncTERM stand-in gets measured at its emulated rates (300, 1200,
// 2400, 9600, 38400 and 115200 bps) over ZT_MEASURE_CALLS calls (10), each
// against the stand-in's real rate, timed on a connection of its own, and
// the too-slow verdict against minimums 10 % above and below that rate. And
// a relay stand-in (a BBS that moves at most 1,024 bytes each way every
// 100 ms, 102,400 bps, as WWIV's socket-port mode does) between the door
// and a quick SyncTERM: the figure must never be above the relay's rate.
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kit/measure.h"
#include "loopback.h"
#include "platform/clock.h"
#include "support/answerterm.h"
#include "support/syncterm.h"

using namespace zt;

namespace {

int Calls() {
    const char* s = std::getenv("ZT_MEASURE_CALLS");
    return s && std::atoi(s) > 0 ? std::atoi(s) : 10;
}

// A caller on a loopback TCP connection (the door speaks telnet on its
// side) whose terminal answers from a thread of its own.
struct AnsweringCaller {
    test::AnsweringPeer peer;
    bench::Caller link;

    bool start(bool answers) {
        link.stop = true;  // Caller::connect starts a draining reader: it ends at once
        if (!link.connect()) return false;
        if (link.reader.joinable()) link.reader.join();
        int on = 1;
        ::setsockopt(link.callerFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        peer.term.answers = answers;
        peer.start(link.callerFd);
        return true;
    }
    ~AnsweringCaller() { peer.stopNow(); }
};

// A loopback TCP connection with a SyncTERM stand-in at its far end.
struct SyncTermCaller {
    test::SyncTermPeer term;
    bench::Caller link;

    bool start(int64_t bps, bool telnet = true) {
        link.stop = true;
        if (!link.connect()) return false;
        if (link.reader.joinable()) link.reader.join();
        int on = 1;
        ::setsockopt(link.callerFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        term.bps = bps;
        term.telnet = telnet;
        return true;
    }
    ~SyncTermCaller() { term.stopNow(); }
};

// The stand-in's real rate at bps: two seconds' worth of bytes written at
// once, the time from its first byte taken to its last.
double RealBps(int64_t bps) {
    SyncTermCaller c;
    if (!c.start(bps, false)) return 0;
    std::atomic<int64_t> firstNs{0};
    c.term.taken = [&](uint8_t, int64_t at) {
        if (!firstNs) firstNs = at;
    };
    c.term.start(c.link.callerFd);
    const long long n = std::max<long long>(bps / 5, 60);
    std::string block(static_cast<std::size_t>(n), 'x');
    if (::send(c.link.doorFd, block.data(), block.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(block.size())) return 0;
    while (c.term.bytes < n) ::usleep(2000);
    double seconds = static_cast<double>(c.term.lastNs - firstNs) / 1e9;
    ::close(c.link.doorFd);
    return seconds > 0 ? static_cast<double>(n - 1) * 10 / seconds : 0;
}

void shutDown() {
    control::ConsoleRestore();
    platform::FossilShutdown();
}

// The whole probe, answered or not: its wall time.
void BM_Probe(benchmark::State& state) {
    const bool answers = state.range(0) != 0;
    double lastBps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        AnsweringCaller caller;
        if (!caller.start(answers)) return state.SkipWithError("loopback connection failed");
        bench::StartSession(caller.link.doorFd);
        state.ResumeTiming();
        kit::Measurement m = kit::MeasureTerminal();
        state.PauseTiming();
        if (m.ansi != answers) state.SkipWithError("the probe saw the wrong terminal");
        lastBps = static_cast<double>(m.lineBps);
        shutDown();
        state.ResumeTiming();
    }
    if (answers) state.counters["line_bps"] = lastBps;
}
BENCHMARK(BM_Probe)->Arg(0)->Arg(1)->ArgName("answers")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The speed of a SyncTERM stand-in at its emulated rate, over the calls.
void BM_SyncTermSpeed(benchmark::State& state) {
    const int64_t bps = state.range(0);
    const double real = RealBps(bps);
    if (real <= 0) return state.SkipWithError("the stand-in's rate could not be timed");
    std::vector<double> errors;
    int above = 0, lowerBounds = 0, slowFlips = 0, fastFlips = 0;
    double probeMs = 0;
    for (auto _ : state) {
        for (int call = 0; call < Calls(); ++call) {
            SyncTermCaller caller;
            if (!caller.start(bps)) return state.SkipWithError("loopback connection failed");
            caller.term.start(caller.link.callerFd);
            bench::StartSession(caller.link.doorFd);
            int64_t t0 = platform::MonoUs();
            kit::Measurement m = kit::MeasureTerminal();
            probeMs += static_cast<double>(platform::MonoUs() - t0) / 1000;
            shutDown();
            if (m.lineBps <= 0) return state.SkipWithError("no speed measured");
            const double got = static_cast<double>(m.lineBps);
            errors.push_back(100.0 * (got - real) / real);
            above += got > real;
            lowerBounds += m.lineAtLeast;
            // The verdict as the door judges it (measured below the minimum),
            // against minimums 10 % away either side of the real rate.
            slowFlips += !(got < real * 1.1);
            fastFlips += got < real * 0.9;
        }
    }
    std::sort(errors.begin(), errors.end());
    double mean = 0;
    for (double e : errors) mean += e;
    const auto n = static_cast<double>(errors.size());
    state.counters["real_bps"] = real;
    state.counters["mean_error_pct"] = mean / n;
    state.counters["lowest_error_pct"] = errors.front();
    state.counters["highest_error_pct"] = errors.back();
    state.counters["above_real"] = above;
    state.counters["lower_bounds"] = lowerBounds;
    state.counters["verdict_flips"] = slowFlips + fastFlips;
    state.counters["probe_ms"] = probeMs / n;
}
BENCHMARK(BM_SyncTermSpeed)
    ->Arg(300)
    ->Arg(1200)
    ->Arg(2400)
    ->Arg(9600)
    ->Arg(38400)
    ->Arg(115200)
    ->ArgName("bps")
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// A BBS that relays in coarse steps: at most kStep bytes each way every
// kPollMs, from the door's socket to the caller's and back.
struct Relay {
    static constexpr std::size_t kStep = 1024;
    static constexpr int kPollMs = 100;
    int doorSide = -1, callerSide = -1;
    std::atomic<bool> stop{false};
    std::thread thread;

    void start() {
        thread = std::thread([this] {
            char buf[kStep];
            while (!stop) {
                ::usleep(kPollMs * 1000);
                for (auto [from, to] : {std::pair{doorSide, callerSide}, std::pair{callerSide, doorSide}}) {
                    ssize_t n = ::recv(from, buf, sizeof buf, MSG_DONTWAIT);
                    if (n > 0) ::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                }
            }
        });
    }
    ~Relay() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

void BM_RelaySpeed(benchmark::State& state) {
    constexpr double kRelayBps = Relay::kStep * 10.0 * 1000 / Relay::kPollMs;
    std::vector<double> got;
    int above = 0, lowerBounds = 0;
    for (auto _ : state) {
        for (int call = 0; call < Calls(); ++call) {
            // door <-> relay (the door's own line, no telnet) <-> relay <-> SyncTERM
            bench::Caller doorLink, termLink;
            doorLink.stop = termLink.stop = true;
            if (!doorLink.connect() || !termLink.connect()) return state.SkipWithError("loopback connection failed");
            doorLink.reader.join();
            termLink.reader.join();
            Relay relay;
            relay.doorSide = doorLink.callerFd;
            relay.callerSide = termLink.doorFd;
            test::SyncTermPeer term;
            term.telnet = false;
            term.start(termLink.callerFd);
            relay.start();
            bench::StartSession("fd:" + std::to_string(doorLink.doorFd));
            kit::Measurement m = kit::MeasureTerminal();
            shutDown();
            term.stopNow();
            if (m.lineBps <= 0) return state.SkipWithError("no speed measured");
            got.push_back(static_cast<double>(m.lineBps));
            above += m.lineBps > kRelayBps;
            lowerBounds += m.lineAtLeast;
            ::close(termLink.doorFd);
        }
    }
    std::sort(got.begin(), got.end());
    state.counters["relay_bps"] = kRelayBps;
    state.counters["lowest_bps"] = got.front();
    state.counters["highest_bps"] = got.back();
    state.counters["above_relay"] = above;
    state.counters["lower_bounds"] = lowerBounds;
}
BENCHMARK(BM_RelaySpeed)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
