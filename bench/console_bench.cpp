// The door console's whole output path (AVATAR interpreter, line, local ANSI
// interpreter and screen) to a caller on a loopback telnet connection that a
// reader thread drains: door bytes per second and line writes per door byte,
// for plain text and for ANSI-heavy text, headless and with the sysop's
// terminal on a pseudo-terminal.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
using bench::plainLine;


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

void BM_ConsoleOutput(benchmark::State& state) {
    const bool ansi = state.range(0) != 0;
    const bool withTerminal = state.range(1) != 0;
    SysopTerminal term;
    ::unsetenv("DOOR_CONSOLE");
    if (withTerminal && !term.open()) return state.SkipWithError("openpty failed");
    Caller caller;
    if (!caller.connect()) return state.SkipWithError("loopback connection failed");
    bench::StartSession(caller.doorFd);

    const std::string line = ansi ? ansiLine() : plainLine();
    const long long perIteration = 1 << 20;
    long long written = 0;
    platform::Fossil.lineWrites = 0;
    for (auto _ : state) {
        for (long long n = 0; n < perIteration; n += static_cast<long long>(line.size()))
            platform::Write(platform::Output, line);
        written += perIteration;
    }
    io::ComWaitSent();
    state.SetBytesProcessed(written);
    state.counters["line_writes_per_kB"] =
        1024.0 * static_cast<double>(platform::Fossil.lineWrites) / static_cast<double>(written);
    control::ConsoleRestore();
    platform::FossilShutdown();
    platform::TerminalShutdown();
}
BENCHMARK(BM_ConsoleOutput)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"ansi", "sysop_terminal"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
