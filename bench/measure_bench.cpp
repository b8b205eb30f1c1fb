// What measuring the caller's terminal costs and how well it measures: the
// wall time of the whole probe for a terminal that answers nothing and for
// one that answers everything, and the throughput figure against a caller
// whose side of the loopback line takes bytes at a known rate (300, 2400,
// 33600 bps, and without a limit).
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>

#include <cmath>

#include "door/measure.h"
#include "loopback.h"
#include "platform/clock.h"
#include "support/answerterm.h"

using namespace zt;

namespace {

// A caller on a loopback TCP connection (the door speaks telnet on its
// side) whose terminal answers from a thread of its own.
struct ThrottledCaller {
    test::AnsweringPeer peer;
    bench::Caller link;

    bool start(int64_t bps, bool answers) {
        link.stop = true;  // Caller::connect starts a draining reader: it ends at once
        if (!link.connect()) return false;
        if (link.reader.joinable()) link.reader.join();
        int on = 1;
        ::setsockopt(link.callerFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        peer.bps = bps;
        peer.term.answers = answers;
        peer.start(link.callerFd);
        return true;
    }
    ~ThrottledCaller() { peer.stopNow(); }
};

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
        ThrottledCaller caller;
        if (!caller.start(0, answers)) return state.SkipWithError("loopback connection failed");
        bench::StartSession(caller.link.doorFd);
        state.ResumeTiming();
        door::Measurement m = door::MeasureTerminal();
        state.PauseTiming();
        if (m.ansi != answers) state.SkipWithError("the probe saw the wrong terminal");
        lastBps = static_cast<double>(m.lineBps);
        shutDown();
        state.ResumeTiming();
    }
    if (answers) state.counters["line_bps"] = lastBps;
}
BENCHMARK(BM_Probe)->Arg(0)->Arg(1)->ArgName("answers")->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The throughput figure against a known rate: its error in per cent.
void BM_LineThroughput(benchmark::State& state) {
    const int64_t bps = state.range(0);
    double sumError = 0, worstError = 0, sumBps = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ThrottledCaller caller;
        if (!caller.start(bps, true)) return state.SkipWithError("loopback connection failed");
        bench::StartSession(caller.link.doorFd);
        state.ResumeTiming();
        door::Measurement m = door::MeasureTerminal();
        state.PauseTiming();
        shutDown();
        if (m.lineBps <= 0) return state.SkipWithError("no throughput measured");
        sumBps += static_cast<double>(m.lineBps);
        if (bps > 0) {
            double error = 100.0 * (static_cast<double>(m.lineBps) - static_cast<double>(bps)) / static_cast<double>(bps);
            sumError += error;
            worstError = std::max(worstError, std::fabs(error));
        }
        ++runs;
        state.ResumeTiming();
    }
    state.counters["measured_bps"] = runs ? sumBps / runs : 0;
    if (bps > 0) {
        state.counters["mean_error_pct"] = runs ? sumError / runs : 0;
        state.counters["worst_error_pct"] = worstError;
    }
}
BENCHMARK(BM_LineThroughput)
    ->Arg(300)
    ->Arg(2400)
    ->Arg(33600)
    ->Arg(0)
    ->ArgName("bps")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
