// The door console's whole output path (AVATAR interpreter, line, local ANSI
// interpreter and screen) to a caller on a loopback telnet connection that a
// reader thread drains: door bytes per second and line writes per door byte,
// for plain text, ANSI-heavy text and text with the door's colour codes,
// headless and with the sysop's terminal on a pseudo-terminal; beside a plain
// write() loop of the same kind of bytes into the same kind of socket, run
// in turn with the door round for round, to which each figure is given as a
// ratio.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "control/console.h"
#include "host/state.h"
#include "io/port.h"
#include "loopback.h"
#include "platform/crt.h"
#include "platform/fossil.h"
#include "platform/terminal.h"
#include "platform/textio.h"

using namespace zt;

namespace {

using bench::Caller;
using bench::ansiLine;
using bench::codeLine;
using bench::plainLine;

const char* const kKinds[] = {"plain", "ansi", "codes"};

std::string lineOf(int kind) { return kind == 0 ? plainLine() : kind == 1 ? ansiLine() : codeLine(); }

// The door's part of a round: the text written through the console until
// total bytes are out, and sent. Apart, so that an instruction count can
// take it alone.
[[gnu::noinline]] void DoorRound(const std::string& line, long long total) {
    for (long long n = 0; n < total; n += static_cast<long long>(line.size())) platform::Write(platform::Output, line);
    io::ComWaitSent();
}

void BM_ConsoleOutput(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const bool withTerminal = state.range(1) != 0;
    bench::SysopTerminal term;
    ::unsetenv("DOOR_CONSOLE");
    if (withTerminal && !term.open()) return state.SkipWithError("openpty failed");
    Caller caller;
    if (!caller.connect()) return state.SkipWithError("loopback connection failed");
    bench::StartSession(caller.doorFd);

    bench::LoopBeside loop;
    if (!loop.connect()) return state.SkipWithError("loopback connection failed");

    const std::string line = lineOf(kind);
    const std::string block = bench::BlockOf(line);
    const long long perIteration = 1 << 20;
    long long written = 0;
    platform::Fossil.lineWrites = 0;
    for (auto _ : state) {
        // A round of the write loop, then the door's round of the same
        // kind of text, each counted once its reader has every byte.
        state.PauseTiming();
        if (!loop.round(block, perIteration)) return state.SkipWithError("write failed");
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        DoorRound(line, perIteration);
        caller.waitFor(static_cast<long long>(platform::Fossil.ports[0].line.bytesOut));
        loop.door(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        written += perIteration;
    }
    state.SetBytesProcessed(written);
    state.SetLabel(kKinds[kind]);
    state.counters["ratio_to_write_loop"] = loop.ratio();
    state.counters["write_loop_bytes_per_second"] = loop.loopRate();
    state.counters["line_writes_per_kB"] =
        1024.0 * static_cast<double>(platform::Fossil.lineWrites) / static_cast<double>(written);
    control::ConsoleRestore();
    platform::FossilShutdown();
    platform::TerminalShutdown();
}
BENCHMARK(BM_ConsoleOutput)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->ArgNames({"text", "sysop_terminal"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
