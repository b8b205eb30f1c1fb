// What the whole-process benchmarks share: the clock, a process's processor
// time and wake-ups, a loopback caller, starting the real door for a caller
// on a socket (fd:3 or telnet-fd:3) and waiting for its end, the host tree
// of a caller at the marquee, and a process's use over a window.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "tools/hosttree.h"

namespace zt::bench {

inline double Seconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Processor time a (single-threaded) process has used, in seconds, to the
// nanosecond: the first field of its scheduler statistics.
inline double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = -1;
    in >> ns;
    return ns / 1e9;
}

// Voluntary context switches so far: the times the process went to sleep.
inline long VoluntarySwitches(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    return -1;
}

// Writes a host tree for an ANSI caller at 57600 bps (fast enough that the
// door paces nothing) with two hours left (time enough for any window at
// the marquee) into dir, a template for mkdtemp. False when either fails.
inline bool WriteMarqueeTree(char* dir) {
    if (!::mkdtemp(dir)) return false;
    zt::tools::HostTreeOptions o;
    o.dir = dir;
    o.speed = 57600;
    o.timeLeft = 120;
    zt::tools::HostTree tree;
    return zt::tools::WriteHostTree(o, tree).empty();
}

// A process's use of the machine over a window of the given length, taken
// from outside: processor time as a share of one core, and wake-ups
// (voluntary context switches) a second.
struct ProcessUse {
    double seconds = 0;
    double cpuPercent = 0;
    double wakeupsPerSecond = 0;
};

inline ProcessUse MeasureProcess(pid_t pid, double window) {
    double cpu0 = CpuSeconds(pid), t0 = Seconds();
    long w0 = VoluntarySwitches(pid);
    ::usleep(static_cast<useconds_t>(window * 1e6));
    double cpu1 = CpuSeconds(pid), t1 = Seconds();
    long w1 = VoluntarySwitches(pid);
    ProcessUse use;
    use.seconds = t1 - t0;
    use.cpuPercent = 100.0 * (cpu1 - cpu0) / use.seconds;
    use.wakeupsPerSecond = static_cast<double>(w1 - w0) / use.seconds;
    return use;
}

// Starts the door (program) in dir with the caller on doorEnd (as fd 3,
// bound as binding, or as standard input and output for a "stdio" binding)
// and no terminal of its own, unless console names one. The child
// keeps no other descriptor of ours above 2: a caller's end left open in a
// door would hide that caller's hang-up.
//
// ZT_DOOR_TOOL, when set, is a command line the door is run under (say
// "strace -c -f" or "valgrind --tool=callgrind"), for counts that do not
// depend on the machine's load; its report goes to our standard error.
inline const char* DoorTool() {
    const char* tool = std::getenv("ZT_DOOR_TOOL");
    return tool && *tool ? tool : nullptr;
}

// args: the program's arguments (none for the door).
inline pid_t StartDoorOnSocket(const char* dir, int doorEnd, const std::string& console = "",
                               const char* binding = "fd:3", const char* program = ZT_DOOR_BINARY,
                               const std::vector<std::string>& args = {}) {
    const bool stdio = std::string(binding).rfind("stdio", 0) == 0;  // the caller on 0 and 1
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(stdio ? doorEnd : devnull, 0);
        ::dup2(stdio ? doorEnd : devnull, 1);
        if (stdio)
            ::close(3);
        else if (doorEnd == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(doorEnd, 3);
        ::close_range(4, ~0U, 0);
        ::setenv("FOSSIL_COM1", binding, 1);
        if (!console.empty()) ::setenv("DOOR_CONSOLE", console.c_str(), 1);
        if (::chdir(dir) != 0) _exit(127);
        std::vector<char*> argv;
        if (const char* tool = DoorTool()) {
            static std::string line;
            line = std::string("exec ") + tool + " \"$0\" \"$@\"";
            argv = {const_cast<char*>("sh"), const_cast<char*>("-c"), line.data()};
        }
        argv.push_back(const_cast<char*>(program));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(DoorTool() ? "/bin/sh" : program, argv.data());
        _exit(127);
    }
    return pid;
}

// A connected loopback TCP pair, as a telnet caller and the door's side of
// it; neither end is inherited by a door started later.
inline bool LoopbackTcpPair(int& callerFd, int& doorFd) {
    callerFd = doorFd = -1;
    int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (ls >= 0 && ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(ls, 1) == 0 &&
        ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        callerFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (callerFd >= 0 && ::connect(callerFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            doorFd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (ls >= 0) ::close(ls);
    if (doorFd < 0 && callerFd >= 0) {
        ::close(callerFd);
        callerFd = -1;
    }
    return doorFd >= 0;
}

// Waits up to timeout seconds for the door to end and reaps it: the time it
// took in milliseconds, or -1 when it had to be killed (status is then the
// kill's).
inline double WaitForEnd(pid_t pid, double timeout, int& status) {
    double start = Seconds();
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd p{pidfd, POLLIN, 0};
    bool ended = pidfd >= 0 && ::poll(&p, 1, static_cast<int>(timeout * 1000)) == 1;
    double ms = (Seconds() - start) * 1000;
    if (pidfd >= 0) ::close(pidfd);
    if (!ended) ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return ended ? ms : -1;
}

// A run of program (args as StartDoorOnSocket takes them) in dir for a
// caller on a socket pair (fd:3) who hangs up at its first byte, or
// (readToEnd) reads until the door closes the line: the time from the fork
// to that byte, the whole run, the processor time and peak memory, and
// whether a byte came and the run ended with exit code 0.
struct FirstByteRun {
    double firstByteMs = -1, wholeMs = -1, cpuMs = 0;
    long peakKb = 0;
    bool ok = false;
};
inline FirstByteRun RunToFirstByte(const char* dir, const char* program, const std::vector<std::string>& args = {},
                                   bool readToEnd = false) {
    FirstByteRun res;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return res;
    const double start = Seconds();
    pid_t pid = StartDoorOnSocket(dir, sv[0], "", "fd:3", program, args);
    ::close(sv[0]);
    // Bounded: nothing for 10 s (30 s under a tool) fails the run.
    pollfd p{sv[1], POLLIN, 0};
    char buf[8192];
    const bool got = ::poll(&p, 1, DoorTool() ? 30000 : 10000) == 1 && ::read(sv[1], buf, sizeof buf) > 0;
    res.firstByteMs = (Seconds() - start) * 1000;
    while (readToEnd && ::poll(&p, 1, 10000) == 1 && ::read(sv[1], buf, sizeof buf) > 0) {
    }
    ::close(sv[1]);  // the caller hangs up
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

inline double Median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace zt::bench
