// What measuring the caller's terminal costs and how well it measures: the
// wall time of the whole probe for a terminal that answers nothing and for
// one that answers everything, and the throughput figure against a caller
// whose side of the loopback line takes bytes at a known rate (300, 2400,
// 33600 bps, and without a limit).
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <time.h>

#include <cmath>
#include <mutex>

#include "door/measure.h"
#include "loopback.h"
#include "platform/clock.h"
#include "support/answerterm.h"

using namespace zt;

namespace {

int64_t monoNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

void sleepUntil(int64_t ns) {
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

// A caller on a loopback TCP connection (the door speaks telnet on its side)
// whose terminal takes the door's bytes at bps (0: as fast as they come) and
// answers at once. Telnet commands are skipped, never answered.
struct ThrottledCaller {
    test::AnswerTerm term;
    int64_t bps = 0;
    bench::Caller link;  // the connection; its own reader is not started
    std::atomic<bool> stop{false};
    std::thread reader;
    enum { Data, AfterIac, Option, Sub, SubIac } tn = Data;

    bool start() {
        if (!connectOnly()) return false;
        term.reset();
        reader = std::thread([this] { run(); });
        return true;
    }
    bool connectOnly() {
        link.stop = true;  // Caller::connect starts a draining reader: stopped at once
        if (!link.connect()) return false;
        if (link.reader.joinable()) link.reader.join();
        int on = 1;
        ::setsockopt(link.callerFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return true;
    }
    // True when b belongs to a telnet command (skipped); 0xFF doubled is data.
    bool telnetCommand(uint8_t b) {
        switch (tn) {
        case Data:
            if (b != 0xFF) return false;
            tn = AfterIac;
            return true;
        case AfterIac:
            tn = b >= 0xFB && b <= 0xFE ? Option : b == 0xFA ? Sub : Data;
            return b != 0xFF;
        case Option: tn = Data; return true;
        case Sub: tn = b == 0xFF ? SubIac : Sub; return true;
        case SubIac: tn = b == 0xF0 ? Data : Sub; return true;
        }
        return false;
    }
    void run() {
        char buf[4096];
        int64_t lineFree = monoNs();
        // A small read at a time when throttled, so the pace is kept finely.
        std::size_t chunk = bps > 0 ? std::max<std::size_t>(1, static_cast<std::size_t>(bps / 10 / 500)) : sizeof buf;
        while (!stop) {
            pollfd p{link.callerFd, POLLIN, 0};
            // Bytes already waiting continue the line's pace; after a quiet
            // spell the line starts again from now (a late wake-up is not idle time).
            if (::poll(&p, 1, 0) <= 0) {
                if (::poll(&p, 1, 20) <= 0) continue;
                lineFree = std::max(lineFree, monoNs());
            }
            ssize_t n = ::read(link.callerFd, buf, std::min(chunk, sizeof buf));
            if (n <= 0) return;
            for (ssize_t i = 0; i < n; ++i) {
                auto b = static_cast<uint8_t>(buf[i]);
                if (bps > 0) lineFree += 10'000'000'000 / bps;
                if (telnetCommand(b)) continue;
                term.feed(b);
                if (!term.answer.empty()) {
                    if (bps > 0) sleepUntil(lineFree);
                    ssize_t w = ::send(link.callerFd, term.answer.data(), term.answer.size(), MSG_NOSIGNAL);
                    (void)w;
                    term.answer.clear();
                }
            }
            if (bps > 0) sleepUntil(lineFree);
        }
    }
    ~ThrottledCaller() {
        stop = true;
        if (reader.joinable()) reader.join();
    }
};

void shutDown() {
    io::ConsoleRestore();
    platform::FossilShutdown();
}

// The whole probe, answered or not: its wall time.
void BM_Probe(benchmark::State& state) {
    const bool answers = state.range(0) != 0;
    double lastBps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ThrottledCaller caller;
        caller.term.answers = answers;
        if (!caller.start()) return state.SkipWithError("loopback connection failed");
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
        caller.bps = bps;
        if (!caller.start()) return state.SkipWithError("loopback connection failed");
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
