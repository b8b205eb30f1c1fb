// What the whole-process benchmarks share: the clock, a process's processor
// time, and starting the real door for a caller on a socket (fd:3).
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>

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

// Starts the door in dir with the caller on doorEnd (as fd:3; callerEnd is
// closed in the child) and no terminal of its own, unless console names one.
inline pid_t StartDoorOnSocket(const char* dir, int doorEnd, int callerEnd, const std::string& console = "") {
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(doorEnd, 3);
        ::close(callerEnd);
        ::setenv("FOSSIL_COM1", "fd:3", 1);
        if (!console.empty()) ::setenv("DOOR_CONSOLE", console.c_str(), 1);
        if (::chdir(dir) != 0) _exit(127);
        ::execl(ZT_DOOR_BINARY, ZT_DOOR_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

}  // namespace zt::bench
