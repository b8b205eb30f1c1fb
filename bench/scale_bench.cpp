// Many callers at once on one machine: ZT_SCALE_DOORS (default 100) real
// doors, each with its own host tree and its own caller on a loopback telnet
// connection (telnet-fd:3), all started together and all left waiting at the
// refusal prompt of a caller without ANSI for ZT_SCALE_SECONDS (default 30).
// Measured from outside: the start-up of all of them (fork to prompt), the
// processor time and wake-ups of all over the window, their memory (RSS and
// PSS), and, as each caller hangs up in turn, the time until its door has
// ended, which must be with exit code 0 and "Carrier lost." in its log.
// One door's own pages are broken down by where they lie (door_*_kB).
// Processor time is read twice: user plus system time from /proc/<pid>/stat,
// which counts in whole clock ticks (10 ms) and so shows an idle door as 0,
// and the scheduler's statistics, to the nanosecond.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "doorproc.h"
#include "tools/hosttree.h"

namespace {

using zt::bench::Median;
using zt::bench::Seconds;

struct Door {
    std::string dir;
    int caller = -1;
    pid_t pid = -1;
    double started = 0, atPrompt = 0;
    std::string got;
    int status = -1;
    double hangupMs = -1;
};

// User plus system time from /proc/<pid>/stat, in seconds (clock-tick resolution).
double StatCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t paren = all.rfind(')');
    if (paren == std::string::npos) return -1;
    std::istringstream fields(all.substr(paren + 2));
    std::string f;
    long long utime = 0, stime = 0;
    // After the name: state is field 3, utime field 14, stime field 15.
    for (int n = 3; n <= 15 && fields >> f; ++n) {
        if (n == 14) utime = std::stoll(f);
        if (n == 15) stime = std::stoll(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The Rss and Pss lines of /proc/<pid>/smaps_rollup, in kB.
void Memory(pid_t pid, long& rssKb, long& pssKb) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    rssKb = pssKb = 0;
    while (std::getline(in, line)) {
        if (line.rfind("Rss:", 0) == 0) rssKb = std::stol(line.substr(4));
        if (line.rfind("Pss:", 0) == 0) pssKb = std::stol(line.substr(4));
    }
}

// Where one door's own pages are (Private_Clean + Private_Dirty of
// /proc/<pid>/smaps, kB): the heap, the stack, the program's data made its
// own (read-only after relocation, .data, and the zeroed .bss after it),
// and other mappings (the line's rings).
struct PrivatePages {
    long heap = 0, stack = 0, relocated = 0, data = 0, bss = 0, other = 0;
};
PrivatePages PrivateBreakdown(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    const std::string program = std::filesystem::canonical(ZT_DOOR_BINARY).string();
    PrivatePages p;
    long* into = nullptr;
    bool afterProgram = false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string range, perms, offset, dev, inode, path;
        if (line.find('-') < line.find(' ') && f >> range >> perms >> offset >> dev >> inode) {
            std::getline(f >> std::ws, path);
            const bool ours = path == program;
            if (path == "[heap]") into = &p.heap;
            else if (path == "[stack]") into = &p.stack;
            else if (ours) into = perms == "rw-p" ? &p.data : perms == "r--p" ? &p.relocated : nullptr;
            else if (path.empty()) into = afterProgram && perms == "rw-p" ? &p.bss : &p.other;
            else into = nullptr;
            afterProgram = ours;
            continue;
        }
        if (into && (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0))
            *into += std::stol(line.substr(14));
    }
    return p;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}


// Every door that is still running is killed and reaped; the trees go.
void Abandon(std::vector<Door>& doors, const std::string& root) {
    for (auto& d : doors) {
        if (d.pid > 0 && d.status < 0) {
            ::kill(d.pid, SIGKILL);
            ::waitpid(d.pid, &d.status, 0);
        }
        if (d.caller >= 0) ::close(d.caller);
        d.caller = -1;
    }
    std::filesystem::remove_all(root);
}

void BM_IdleDoorsAtScale(benchmark::State& state) {
    int count = 100;
    double window = 30;
    if (const char* s = std::getenv("ZT_SCALE_DOORS")) count = std::max(1, std::atoi(s));
    if (const char* s = std::getenv("ZT_SCALE_SECONDS")) window = std::atof(s);

    // Two descriptors a door while connecting (the caller's end and the
    // door's, until the door is started) and a margin.
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    const rlim_t need = static_cast<rlim_t>(2 * count + 64);
    if (lim.rlim_cur < need) {
        if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < need)
            return state.SkipWithError("the file-descriptor limit is too low for this many doors");
        lim.rlim_cur = need;
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return state.SkipWithError("cannot raise the descriptor limit");
    }

    for (auto _ : state) {
        char rootBuf[] = "/tmp/zt-scale-XXXXXX";
        if (!::mkdtemp(rootBuf)) return state.SkipWithError("mkdtemp failed");
        const std::string root = rootBuf;
        std::vector<Door> doors(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            Door& d = doors[static_cast<std::size_t>(i)];
            d.dir = root + "/node" + std::to_string(i);
            std::filesystem::create_directory(d.dir);
            zt::tools::HostTreeOptions o;
            o.dir = d.dir;
            o.ansi = false;
            o.speed = 2400;
            zt::tools::HostTree tree;
            if (!zt::tools::WriteHostTree(o, tree).empty()) {
                Abandon(doors, root);
                return state.SkipWithError("cannot write a host tree");
            }
        }

        // All connections first, so the start-up measured is the doors' own.
        std::vector<int> doorEnds;
        for (auto& d : doors) {
            int end = -1;
            if (!zt::bench::LoopbackTcpPair(d.caller, end)) break;
            doorEnds.push_back(end);
        }
        if (doorEnds.size() != doors.size()) {
            for (int fd : doorEnds) ::close(fd);
            Abandon(doors, root);
            return state.SkipWithError("cannot connect a caller");
        }

        const double t0 = Seconds();
        for (std::size_t i = 0; i < doors.size(); ++i) {
            doors[i].started = Seconds();
            doors[i].pid = zt::bench::StartDoorOnSocket(doors[i].dir.c_str(), doorEnds[i], "", "telnet-fd:3");
            ::close(doorEnds[i]);
        }

        // Each caller reads until its prompt; what the door sends is small.
        std::size_t waiting = doors.size();
        const double startDeadline = t0 + 30;
        std::vector<pollfd> fds;
        std::vector<std::size_t> which;
        char buf[4096];
        while (waiting > 0 && Seconds() < startDeadline) {
            fds.clear();
            which.clear();
            for (std::size_t i = 0; i < doors.size(); ++i) {
                if (doors[i].atPrompt > 0) continue;
                fds.push_back({doors[i].caller, POLLIN, 0});
                which.push_back(i);
            }
            if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
            for (std::size_t k = 0; k < fds.size(); ++k) {
                if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                Door& d = doors[which[k]];
                ssize_t n = ::read(d.caller, buf, sizeof buf);
                if (n <= 0) {
                    Abandon(doors, root);
                    return state.SkipWithError("a door closed its line before its prompt");
                }
                d.got.append(buf, static_cast<std::size_t>(n));
                if (d.got.find("Press <ENTER>") != std::string::npos) {
                    d.atPrompt = Seconds();
                    --waiting;
                }
            }
        }
        const double allReady = Seconds();
        if (waiting > 0) {
            Abandon(doors, root);
            return state.SkipWithError("not every door reached its prompt within 30 s");
        }

        // The window: every door waits for its caller's key.
        ::usleep(200'000);
        std::vector<double> stat0, sched0;
        std::vector<long> wake0;
        double w0 = Seconds();
        for (auto& d : doors) {
            stat0.push_back(StatCpuSeconds(d.pid));
            sched0.push_back(zt::bench::CpuSeconds(d.pid));
            wake0.push_back(zt::bench::VoluntarySwitches(d.pid));
        }
        ::usleep(static_cast<useconds_t>(window * 1e6));
        double statCpu = 0, schedCpu = 0, maxDoorSched = 0;
        long wakes = 0, maxDoorWakes = 0, rssKb = 0, pssKb = 0;
        for (std::size_t i = 0; i < doors.size(); ++i) {
            pid_t pid = doors[i].pid;
            statCpu += StatCpuSeconds(pid) - stat0[i];
            double sched = zt::bench::CpuSeconds(pid) - sched0[i];
            schedCpu += sched;
            maxDoorSched = std::max(maxDoorSched, sched);
            long w = zt::bench::VoluntarySwitches(pid) - wake0[i];
            wakes += w;
            maxDoorWakes = std::max(maxDoorWakes, w);
            long r, p;
            Memory(pid, r, p);
            rssKb += r;
            pssKb += p;
        }
        const double span = Seconds() - w0;
        const PrivatePages first = PrivateBreakdown(doors.front().pid);

        // Each caller in turn hangs up; its door must notice and end.
        const double hangupDeadline = Seconds() + 30;
        for (auto& d : doors) {
            ::close(d.caller);
            d.caller = -1;
            d.hangupMs = zt::bench::WaitForEnd(d.pid, std::max(0.1, hangupDeadline - Seconds()), d.status);
        }
        int endedNormally = 0;
        for (auto& d : doors)
            if (d.status >= 0 && WIFEXITED(d.status) && WEXITSTATUS(d.status) == 0 &&
                ReadFile(d.dir + "/RA.LOG").find("Carrier lost.") != std::string::npos)
                ++endedNormally;

        std::vector<double> startMs, hangupMs;
        for (auto& d : doors) {
            startMs.push_back((d.atPrompt - d.started) * 1000);
            if (d.hangupMs >= 0) hangupMs.push_back(d.hangupMs);
        }
        Abandon(doors, root);

        state.SetIterationTime(span);
        const double n = static_cast<double>(count);
        state.counters["doors"] = n;
        state.counters["start_all_ms"] = (allReady - t0) * 1000;
        state.counters["start_median_ms"] = Median(startMs);
        state.counters["start_max_ms"] = *std::max_element(startMs.begin(), startMs.end());
        state.counters["cpu_percent_stat"] = 100.0 * statCpu / span;
        state.counters["cpu_percent_sched"] = 100.0 * schedCpu / span;
        state.counters["door_max_cpu_percent"] = 100.0 * maxDoorSched / span;
        state.counters["wakeups_per_s"] = static_cast<double>(wakes) / span;
        state.counters["door_max_wakeups_per_s"] = static_cast<double>(maxDoorWakes) / span;
        state.counters["rss_MB"] = static_cast<double>(rssKb) / 1024;
        state.counters["pss_MB"] = static_cast<double>(pssKb) / 1024;
        state.counters["door_heap_kB"] = static_cast<double>(first.heap);
        state.counters["door_stack_kB"] = static_cast<double>(first.stack);
        state.counters["door_relocated_kB"] = static_cast<double>(first.relocated);
        state.counters["door_data_kB"] = static_cast<double>(first.data);
        state.counters["door_bss_kB"] = static_cast<double>(first.bss);
        state.counters["door_other_kB"] = static_cast<double>(first.other);
        state.counters["hangup_median_ms"] = Median(hangupMs);
        state.counters["hangup_max_ms"] =
            hangupMs.empty() ? -1 : *std::max_element(hangupMs.begin(), hangupMs.end());
        state.counters["ended_normally"] = endedNormally;
        if (endedNormally != count)
            state.SkipWithError("not every door ended with exit code 0 and \"Carrier lost.\" in its log");
    }
}
BENCHMARK(BM_IdleDoorsAtScale)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
