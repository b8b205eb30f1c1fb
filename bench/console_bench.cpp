// The door console's whole output path (AVATAR interpreter, line, local ANSI
// interpreter and screen) to a caller on a loopback telnet connection that a
// reader thread drains: door bytes per second and line writes per door byte,
// for plain text, ANSI-heavy text and text with the door's colour codes,
// headless and with the sysop's terminal on a pseudo-terminal; beside a plain
// write() loop of the same kind of bytes into the same kind of socket, run
// first, to which each figure is given as a ratio.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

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

// Bytes a second of the write loop, by kind of text (0 until it has run).
double LoopRate[3] = {};


// The sysop's terminal: a pseudo-terminal whose far side is drained.
struct SysopTerminal {
    int master = -1;
    std::atomic<bool> stop{false};
    std::thread reader;
    bool open() {
        int slave;
        char name[64];
        winsize ws{25, 80, 0, 0};
        if (::openpty(&master, &slave, name, nullptr, &ws) != 0) return false;
        ::close(slave);
        ::setenv("DOOR_CONSOLE", name, 1);
        reader = std::thread([this] {
            char buf[65536];
            while (!stop) {
                pollfd p{master, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0 && ::read(master, buf, sizeof buf) <= 0) break;
            }
        });
        return true;
    }
    ~SysopTerminal() {
        stop = true;
        if (reader.joinable()) reader.join();
        if (master >= 0) ::close(master);
    }
};

// The write loop: 1 MiB a round of the text in 64 KiB writes, counted once
// the reader has it all.
void BM_WriteLoop(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    Caller caller;
    if (!caller.connect()) return state.SkipWithError("loopback connection failed");
    const std::string line = lineOf(kind);
    long long sent = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (bench::WriteLoop(caller.doorFd, line, 1 << 20) < 0) return state.SkipWithError("write failed");
        sent += 1 << 20;
        caller.waitFor(sent);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetBytesProcessed(sent);
    LoopRate[kind] = static_cast<double>(sent) / seconds;
    state.SetLabel(kKinds[kind]);
    ::close(caller.doorFd);
}
BENCHMARK(BM_WriteLoop)->DenseRange(0, 2)->ArgName("text")->Unit(benchmark::kMillisecond);

void BM_ConsoleOutput(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const bool withTerminal = state.range(1) != 0;
    SysopTerminal term;
    ::unsetenv("DOOR_CONSOLE");
    if (withTerminal && !term.open()) return state.SkipWithError("openpty failed");
    Caller caller;
    if (!caller.connect()) return state.SkipWithError("loopback connection failed");
    bench::StartSession(caller.doorFd);

    const std::string line = lineOf(kind);
    const long long perIteration = 1 << 20;
    long long written = 0;
    platform::Fossil.lineWrites = 0;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (long long n = 0; n < perIteration; n += static_cast<long long>(line.size()))
            platform::Write(platform::Output, line);
        written += perIteration;
    }
    io::ComWaitSent();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetBytesProcessed(written);
    state.SetLabel(kKinds[kind]);
    if (LoopRate[kind] > 0)
        state.counters["ratio_to_write_loop"] = static_cast<double>(written) / seconds / LoopRate[kind];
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
