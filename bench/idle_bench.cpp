// A door waiting for its caller's key: the real program at the refusal
// prompt, its caller on a socket (fd:3), measured from outside over a window
// (ZT_IDLE_SECONDS, default 30): processor time used and wake-ups (voluntary
// context switches) per second. Once headless, once with the sysop's
// terminal on a pseudo-terminal that a reader drains.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "doorproc.h"
#include "tools/hosttree.h"

namespace {

// Text is gathered across reads, so a needle split between two of them is still found. The
// deadline is checked once a turn and a poll lasts at most 100 ms, so a silent caller's end gives
// up about that much late. False also when the stream ends first.
bool readUntil(int fd, const std::string& needle, double timeout) {
    std::string got;
    double end = zt::bench::Seconds() + timeout;
    char buf[4096];
    while (got.find(needle) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (zt::bench::Seconds() > end || ::poll(&p, 1, 100) < 0) return false;
        if (p.revents & POLLIN) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) return false;
            got.append(buf, static_cast<std::size_t>(n));
        }
    }
    return true;
}

void BM_IdleAtPrompt(benchmark::State& state) {
    const bool withTerminal = state.range(0) != 0;
    const bool withConsoleSocket = state.range(1) != 0;
    double window = 30;
    if (const char* s = std::getenv("ZT_IDLE_SECONDS")) window = std::atof(s);
    char dir[] = "/tmp/zt-bench-XXXXXX";
    if (!::mkdtemp(dir)) return state.SkipWithError("mkdtemp failed");
    zt::tools::HostTreeOptions o;
    o.dir = dir;
    o.ansi = false;
    o.speed = 2400;
    zt::tools::HostTree tree;
    if (!zt::tools::WriteHostTree(o, tree).empty()) return state.SkipWithError("cannot write the host tree");

    for (auto _ : state) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return state.SkipWithError("socketpair failed");
        int master = -1, slave = -1;
        std::string slaveName;
        if (withTerminal) {
            winsize ws{25, 80, 0, 0};
            char name[64];
            if (::openpty(&master, &slave, name, nullptr, &ws) != 0) return state.SkipWithError("openpty failed");
            slaveName = name;
        }
        // The door inherits the variable; the socket's directory goes with the tree.
        if (withConsoleSocket) ::setenv("DOOR_CONSOLE_DIR", (std::string(dir) + "/consoles").c_str(), 1);
        pid_t pid = zt::bench::StartDoorOnSocket(dir, sv[0], slaveName);
        ::unsetenv("DOOR_CONSOLE_DIR");
        ::close(sv[0]);
        if (slave >= 0) ::close(slave);
        // The sysop's terminal is drained all along, as a terminal would.
        bool draining = true;
        std::thread drain;
        if (master >= 0) {
            drain = std::thread([&] {
                char buf[4096];
                while (draining) {
                    pollfd p{master, POLLIN, 0};
                    if (::poll(&p, 1, 100) > 0 && ::read(master, buf, sizeof buf) <= 0) break;
                }
            });
        }
        if (!readUntil(sv[1], "Press <ENTER>", 10)) {
            state.SkipWithError("the door did not reach its prompt");
        } else if (withConsoleSocket && !std::filesystem::exists(std::string(dir) + "/consoles/node-1.sock")) {
            state.SkipWithError("the door offers no console socket");
        } else {
            ::usleep(200'000);
            zt::bench::ProcessUse use = zt::bench::MeasureProcess(pid, window);
            state.SetIterationTime(use.seconds);
            state.counters["cpu_percent"] = use.cpuPercent;
            state.counters["wakeups_per_s"] = use.wakeupsPerSecond;
        }
        if (::write(sv[1], "\r", 1) != 1) state.SkipWithError("the caller could not type");
        int status = 0;
        ::waitpid(pid, &status, 0);
        draining = false;
        if (drain.joinable()) drain.join();
        ::close(sv[1]);
        if (master >= 0) ::close(master);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IdleAtPrompt)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->ArgNames({"sysop_terminal", "console_socket"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
