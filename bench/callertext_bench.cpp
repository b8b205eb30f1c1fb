// Caller text through the door console's plain path (WriteCallerText) beside
// door text (Write) that shows the same on both screens, to a caller on a
// loopback telnet connection, round for round in one run: each rate, and
// caller text's time as a ratio to door text's. Lines of plain text, and
// lines of a caller's text full of what it must not run (backquote codes,
// ESC and ^V sequences), for which door text has its backquotes doubled and
// its control bytes taken out first.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "control/console.h"
#include "io/port.h"
#include "kit/textout.h"
#include "loopback.h"
#include "platform/fossil.h"
#include "platform/terminal.h"
#include "platform/textio.h"
#include "zintrak/output.h"

using namespace zt;

namespace {

// 78 glyphs and CR LF, one in four of them something a caller must not run.
std::string hostileLine() {
    std::string s;
    while (s.size() < 78) s += "ab`S:\x1b[2Jc\x16\x01\x1f";
    s.resize(78);
    return s + "\r\n";
}

template <typename Write>
double round(Write write, const std::string& line, long long total, bench::Caller& caller) {
    auto start = std::chrono::steady_clock::now();
    for (long long n = 0; n < total; n += static_cast<long long>(line.size())) write(line);
    io::ComWaitSent();
    caller.waitFor(static_cast<long long>(platform::Fossil.ports[0].line.bytesOut));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CallerText(benchmark::State& state) {
    const bool hostile = state.range(0) != 0;
    bench::Caller caller;
    if (!caller.connect()) return state.SkipWithError("loopback connection failed");
    bench::StartSession(caller.doorFd);
    const std::string line = hostile ? hostileLine() : bench::plainLine();
    std::string doorText;
    kit::AppendCallerText(doorText, line);
    const long long perIteration = 1 << 20;
    double asText = 0, asDoorText = 0;
    long long written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        asDoorText += round([](const std::string& s) { platform::Write(platform::Output, s); }, doorText,
                            perIteration, caller);
        state.ResumeTiming();
        asText += round([](const std::string& s) { zintrak::WriteCallerText(s); }, line, perIteration, caller);
        written += perIteration;
    }
    state.SetBytesProcessed(written);
    state.SetLabel(hostile ? "hostile" : "plain");
    state.counters["write_bytes_per_second"] = asDoorText > 0 ? static_cast<double>(written) / asDoorText : 0;
    state.counters["time_ratio_to_write"] = asDoorText > 0 ? asText / asDoorText : 0;
    control::ConsoleRestore();
    platform::FossilShutdown();
    platform::TerminalShutdown();
}
BENCHMARK(BM_CallerText)->Arg(0)->Arg(1)->ArgName("hostile")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
