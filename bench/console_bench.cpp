// The door console's whole output path (AVATAR interpreter, line, local ANSI
// interpreter and screen) to a caller on a loopback telnet connection that a
// reader thread drains: door bytes per second and line writes per door byte,
// for plain text, ANSI-heavy text and text with the door's colour codes (one
// line again and again), and for varied ANSI text and varied text with
// colour codes (seeded, a colour change about every nine bytes), headless
// and with the sysop's terminal on a pseudo-terminal; beside a plain
// write() loop of the same kind of bytes into the same kind of socket, run
// in turn with the door round for round, to which each figure is given as a
// ratio.
//
// And a door of the kit writing its text line by line (one Write a line, as
// doors do) beside the same bytes in one Write, round for round, in a session
// started as a door's is (the watch on, a status page shown).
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
#include "support/doortexts.h"
#include "zintrak/output.h"

using namespace zt;

namespace {

using bench::Caller;
using bench::ansiLine;
using bench::codeLine;
using bench::plainLine;

const char* const kKinds[] = {"plain", "ansi", "codes", "varied ansi", "varied codes"};

// The lines a round writes, in turn: one line of the first three kinds, 1 MiB
// of varied lines (the seed fixed, so every run writes the same bytes).
std::vector<std::string> linesOf(int kind) {
    switch (kind) {
        case 0: return {plainLine()};
        case 1: return {ansiLine()};
        case 2: return {codeLine()};
        case 3: return test::VariedAnsiLines(31, 1 << 20);
        default: return test::VariedCodeLines(31, 1 << 20);
    }
}

// The door's part of a round: the lines written through the console, one
// statement each and in turn, until total bytes are out, and sent. Apart, so
// that an instruction count can take it alone.
// Returns the bytes written.
[[gnu::noinline]] long long DoorRound(const std::vector<std::string>& lines, long long total) {
    long long n = 0;
    for (std::size_t i = 0; n < total; n += static_cast<long long>(lines[i].size()), i = (i + 1) % lines.size())
        platform::Write(platform::Output, lines[i]);
    io::ComWaitSent();
    return n;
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

    const std::vector<std::string> lines = linesOf(kind);
    const std::string block = bench::BlockOf(lines);
    const long long perIteration = 1 << 20;
    long long written = 0, roundBytes = 0;
    platform::Fossil.lineWrites = 0;
    for (auto _ : state) {
        // A round of the write loop, then the door's round of the same
        // kind of text, each counted once its reader has every byte.
        state.PauseTiming();
        if (!loop.round(block, perIteration)) return state.SkipWithError("write failed");
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        roundBytes = DoorRound(lines, perIteration);
        caller.waitFor(static_cast<long long>(platform::Fossil.ports[0].line.bytesOut));
        loop.door(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        written += roundBytes;
    }
    state.SetBytesProcessed(written);
    state.SetLabel(kKinds[kind]);
    state.counters["round_bytes"] = static_cast<double>(roundBytes);
    state.counters["ratio_to_write_loop"] = loop.ratio();
    state.counters["write_loop_bytes_per_second"] = loop.loopRate();
    state.counters["line_writes_per_kB"] =
        1024.0 * static_cast<double>(platform::Fossil.lineWrites) / static_cast<double>(written);
    control::ConsoleRestore();
    platform::FossilShutdown();
    platform::TerminalShutdown();
}
BENCHMARK(BM_ConsoleOutput)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->ArgNames({"text", "sysop_terminal"})
    ->Unit(benchmark::kMillisecond);

// The kit's text call as a door makes it.
void KitWrite(std::string_view text) { zintrak::Write(text); }

// A door of the kit: its lines one Write each, and then sent.
[[gnu::noinline]] void KitLinesRound(const std::vector<std::string>& lines, long long total) {
    std::size_t i = 0;
    for (long long n = 0; n < total; n += static_cast<long long>(lines[i].size()), i = (i + 1) % lines.size())
        KitWrite(lines[i]);
    io::ComWaitSent();
}
// The same bytes in one Write, and then sent.
[[gnu::noinline]] void KitOneWriteRound(const std::string& text) {
    KitWrite(text);
    io::ComWaitSent();
}

void BM_KitDoorLines(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    ::unsetenv("DOOR_CONSOLE");
    Caller caller;
    if (!caller.connect()) return state.SkipWithError("loopback connection failed");
    bench::StartSession(caller.doorFd);
    // As a door runs: the watch on every poll, time enough, status page 1.
    auto& s = host::Session;
    s.exiting = false;
    s.exitInfo.set(host::exitinfo::timeLeft, 600);
    s.exitInfo.set(host::exitinfo::statusPage, 1);

    const std::vector<std::string> lines = linesOf(kind);
    std::string text;
    const long long perIteration = 1 << 20;
    for (std::size_t i = 0; static_cast<long long>(text.size()) < perIteration; i = (i + 1) % lines.size())
        text += lines[i];
    double lineSeconds = 0, oneSeconds = 0;
    long long sent = 0, written = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        KitOneWriteRound(text);
        caller.waitFor(sent = static_cast<long long>(platform::Fossil.ports[0].line.bytesOut));
        auto middle = std::chrono::steady_clock::now();
        KitLinesRound(lines, perIteration);
        caller.waitFor(sent = static_cast<long long>(platform::Fossil.ports[0].line.bytesOut));
        oneSeconds += std::chrono::duration<double>(middle - start).count();
        lineSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - middle).count();
        written += 2 * static_cast<long long>(text.size());
    }
    state.SetBytesProcessed(written);
    state.SetLabel(kKinds[kind]);
    state.counters["round_bytes"] = static_cast<double>(text.size());
    state.counters["lines_to_one_write"] = oneSeconds > 0 ? lineSeconds / oneSeconds : 0;
    control::ConsoleRestore();
    platform::FossilShutdown();
    platform::TerminalShutdown();
}
BENCHMARK(BM_KitDoorLines)->Arg(0)->Arg(3)->Arg(4)->ArgName("text")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
