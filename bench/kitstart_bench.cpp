// A door on the kit started by a Linux BBS: DOOR32.SYS for a caller on a
// socket (fd:3); the door reads it, writes its private host tree, greets the
// caller, takes five minutes off the call and ends, the tree removed. As a
// process: time from the fork to the caller's first byte, the whole run,
// the door's processor time and its peak memory. The door as the kit builds
// it (static PIE) and the same door linked against shared libraries run in
// turn, so both see the same load. ZT_KITDOOR and ZT_KITDOOR_SHARED name
// other builds of the two (the README's pkg-config lines, say).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doorproc.h"

namespace {

using zt::bench::Seconds;

struct RunResult {
    double firstByteMs = -1, wholeMs = -1, cpuMs = 0;
    long peakKb = 0;
    bool ok = false;
};

RunResult KitRun(const std::string& dir, const std::string& program) {
    RunResult res;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return res;
    double start = Seconds();
    pid_t pid = zt::bench::StartDoorOnSocket(dir.c_str(), sv[0], "", "fd:3", program.c_str());
    ::close(sv[0]);
    // Bounded: a door that sends nothing for 10 s has failed the run.
    pollfd p{sv[1], POLLIN, 0};
    char buf[8192];
    bool got = ::poll(&p, 1, 10000) == 1 && ::read(sv[1], buf, sizeof buf) > 0;
    res.firstByteMs = (Seconds() - start) * 1000;
    while (::poll(&p, 1, 10000) == 1 && ::read(sv[1], buf, sizeof buf) > 0) {
    }
    ::close(sv[1]);
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    res.wholeMs = (Seconds() - start) * 1000;
    res.peakKb = ru.ru_maxrss;
    res.cpuMs = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
                static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-3;
    res.ok = got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return res;
}

double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string Program(const char* env, const char* built) {
    const char* p = std::getenv(env);
    return p && *p ? p : built;
}

void BM_KitDoorRun(benchmark::State& state) {
    char dir[] = "/tmp/zt-bench-XXXXXX";
    if (!::mkdtemp(dir)) return state.SkipWithError("mkdtemp failed");
    std::ofstream(std::string(dir) + "/DOOR32.SYS")
        << "1\r\n3\r\n38400\r\nSampleBBS 1.0\r\n1\r\nBench Caller\r\nBench\r\n80\r\n60\r\n1\r\n1\r\n";
    // Each door in a directory of its own: its log goes beside it.
    std::string programs[2];
    const std::string built[2] = {Program("ZT_KITDOOR", ZT_KITDOOR_BINARY),
                                  Program("ZT_KITDOOR_SHARED", ZT_SHARED_KITDOOR_BINARY)};
    for (int k = 0; k < 2; ++k) {
        std::string home = std::string(dir) + (k ? "/shared" : "/static");
        std::filesystem::create_directory(home);
        programs[k] = home + "/kitdoor";
        std::filesystem::copy_file(built[k], programs[k]);
    }
    std::vector<double> first[2], whole[2], cpu[2];
    long peak[2] = {0, 0};
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            RunResult r = KitRun(dir, programs[k]);
            if (!r.ok) {
                state.SkipWithError("a run sent nothing or did not end with exit code 0");
                std::filesystem::remove_all(dir);
                return;
            }
            if (k == 0) state.SetIterationTime(r.firstByteMs / 1000);
            first[k].push_back(r.firstByteMs);
            whole[k].push_back(r.wholeMs);
            cpu[k].push_back(r.cpuMs);
            peak[k] = std::max(peak[k], r.peakKb);
        }
    }
    state.counters["first_byte_ms"] = Median(first[0]);
    state.counters["first_byte_ms_shared"] = Median(first[1]);
    state.counters["first_byte_ratio"] = Median(first[0]) / Median(first[1]);
    state.counters["run_ms"] = Median(whole[0]);
    state.counters["run_ms_shared"] = Median(whole[1]);
    state.counters["cpu_ms"] = Median(cpu[0]);
    state.counters["cpu_ms_shared"] = Median(cpu[1]);
    state.counters["peak_rss_kB"] = static_cast<double>(peak[0]);
    state.counters["peak_rss_kB_shared"] = static_cast<double>(peak[1]);
    std::filesystem::remove_all(dir);
}
// Under a tool (ZT_DOOR_TOOL) each door runs once, for the tool's counts.
BENCHMARK(BM_KitDoorRun)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zt::bench::DoorTool() ? 1 : 100);

}  // namespace

BENCHMARK_MAIN();
