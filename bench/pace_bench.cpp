// The real door for an ANSI caller on a slow line: a SyncTERM stand-in on a
// loopback telnet connection (telnet-fd:3) takes the door's bytes at 300,
// 2400 and 9600 bps (the kernel queues the rest, out of the door's sight),
// and presses ENTER 200 ms after the marquee's first frame has reached it.
// The door knows the line's speed from the record, or (value 14 = 1)
// measures it with the record claiming 38400. Measured: the time from ENTER
// to the door's exit, and from its exit to the caller's last byte (goal: at
// most 1 s). All six doors run at once; the 300 bps ones take about 90 s,
// mostly for the gauge screen's display file. ZT_PACE_RATES (say "2400,9600")
// picks the rates.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "doorproc.h"
#include "support/syncterm.h"
#include "tools/hosttree.h"

namespace {

using zt::bench::Seconds;

std::vector<int> Rates() {
    std::vector<int> rates;
    const char* s = std::getenv("ZT_PACE_RATES");
    std::stringstream in(s && *s ? s : "300,2400,9600");
    for (std::string r; std::getline(in, r, ',');)
        if (std::atoi(r.c_str()) > 0) rates.push_back(std::atoi(r.c_str()));
    return rates;
}

struct SlowDoor {
    int bps = 0;
    bool measured = false;
    std::string dir;
    pid_t pid = -1;
    int pidfd = -1;
    int status = -1;
    zt::test::SyncTermPeer term;
    std::atomic<int64_t> enterDueNs{0};
    bool enterSent = false;
    int64_t enterNs = 0, exitNs = 0;
};

bool WriteTree(SlowDoor& d) {
    zt::tools::HostTreeOptions o;
    o.dir = d.dir;
    o.speed = static_cast<uint16_t>(d.measured ? 38400 : d.bps);
    o.timeLeft = 120;
    o.settings[12] = 0;  // nobody is too slow
    zt::tools::HostTree tree;
    if (!zt::tools::WriteHostTree(o, tree).empty()) return false;
    if (d.measured) {
        std::ofstream cfg(d.dir + "/voq-zt.cfg", std::ios::app);
        cfg << "1\r\n";
    }
    return true;
}

void BM_SlowLineExit(benchmark::State& state) {
    ::signal(SIGPIPE, SIG_IGN);
    for (auto _ : state) {
        char rootBuf[] = "/tmp/zt-pace-XXXXXX";
        if (!::mkdtemp(rootBuf)) return state.SkipWithError("mkdtemp failed");
        const std::string root = rootBuf;
        std::vector<std::unique_ptr<SlowDoor>> doors;
        for (int bps : Rates()) {
            for (bool measured : {false, true}) {
                auto d = std::make_unique<SlowDoor>();
                d->bps = bps;
                d->measured = measured;
                d->dir = root + "/" + std::to_string(bps) + (measured ? "m" : "r");
                std::filesystem::create_directory(d->dir);
                if (!WriteTree(*d)) return state.SkipWithError("cannot write a host tree");
                doors.push_back(std::move(d));
            }
        }
        // Every door is started before any terminal's thread runs.
        std::vector<int> callers;
        for (auto& d : doors) {
            int caller = -1, doorEnd = -1;
            if (!zt::bench::LoopbackTcpPair(caller, doorEnd)) return state.SkipWithError("cannot connect a caller");
            callers.push_back(caller);
            d->pid = zt::bench::StartDoorOnSocket(d->dir.c_str(), doorEnd, "", "telnet-fd:3");
            ::close(doorEnd);
            d->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, d->pid, 0));
        }
        for (std::size_t i = 0; i < doors.size(); ++i) {
            SlowDoor* door = doors[i].get();
            door->term.bps = door->bps;
            door->term.taken = [door](uint8_t b, int64_t atNs) {
                if (b == ']' && !door->enterDueNs) door->enterDueNs = atNs + 200'000'000;
            };
            door->term.start(callers[i]);
        }
        // ENTER when due; each door's exit; then each caller's last byte.
        const double deadline = Seconds() + 400;
        for (std::size_t running = doors.size(); running > 0 && Seconds() < deadline;) {
            std::vector<pollfd> fds;
            for (auto& d : doors) fds.push_back({d->status < 0 ? d->pidfd : -1, POLLIN, 0});
            ::poll(fds.data(), fds.size(), 5);
            const int64_t now = zt::test::SyncTermPeer::MonoNs();
            for (std::size_t i = 0; i < doors.size(); ++i) {
                SlowDoor& d = *doors[i];
                if (!d.enterSent && d.enterDueNs && now >= d.enterDueNs) {
                    d.term.type("\r");
                    d.enterSent = true;
                    d.enterNs = now;
                }
                if (d.status < 0 && (fds[i].revents & POLLIN)) {
                    d.exitNs = now;
                    ::waitpid(d.pid, &d.status, 0);
                    --running;
                }
            }
        }
        for (auto& d : doors) {
            if (d->status < 0) {
                ::kill(d->pid, SIGKILL);
                ::waitpid(d->pid, &d->status, 0);
            }
            while (!d->term.ended && Seconds() < deadline + 120) ::usleep(10'000);
            d->term.stopNow();
            if (d->pidfd >= 0) ::close(d->pidfd);
        }
        std::filesystem::remove_all(root);
        for (auto& d : doors) {
            if (!d->enterSent || !d->exitNs || !WIFEXITED(d->status) || WEXITSTATUS(d->status) != 0)
                return state.SkipWithError("a door did not reach its marquee or did not end with exit code 0");
            const std::string name = std::to_string(d->bps) + (d->measured ? "_measured" : "_record");
            state.counters[name + "_enter_to_exit_ms"] = static_cast<double>(d->exitNs - d->enterNs) / 1e6;
            state.counters[name + "_last_byte_after_exit_ms"] = static_cast<double>(d->term.lastNs - d->exitNs) / 1e6;
        }
    }
}
BENCHMARK(BM_SlowLineExit)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
