// A 1 MB display file sent to a caller on a loopback telnet connection
// (paging off, no stop keys: 128-byte blocks through the whole door console),
// beside a plain read+write copy of the same file to a loopback socket.
// Both report bytes of the file per second, counted once the reader has
// taken all of them.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "control/display.h"
#include "io/console.h"
#include "io/port.h"
#include "platform/crt.h"
#include "platform/dosfile.h"
#include "platform/fossil.h"
#include "platform/terminal.h"
#include "session/session.h"

using namespace zt;

namespace {

constexpr long long kFileSize = 1 << 20;

std::string plainLine() { return std::string(78, 'x') + "\r\n"; }

std::string ansiLine() {
    std::string s;
    for (int i = 0; i < 13; ++i) s += "\x1b[1;3" + std::to_string(i % 8) + "mab\x1b[0;44mcd";
    return s + "\x1b[K\r\n";
}

// A caller on a loopback TCP connection; the door's side is handed over as
// telnet-fd:N. The reader counts and throws away what arrives.
struct Caller {
    int doorFd = -1, callerFd = -1;
    std::atomic<bool> stop{false};
    std::atomic<long long> received{0};
    std::thread reader;

    bool connect() {
        int ls = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 1) != 0 ||
            ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        callerFd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(callerFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        doorFd = ::accept(ls, nullptr, nullptr);
        ::close(ls);
        reader = std::thread([this] {
            char buf[65536];
            while (!stop) {
                pollfd p{callerFd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                ssize_t n = ::read(callerFd, buf, sizeof buf);
                if (n <= 0) break;
                received += n;
            }
        });
        return doorFd >= 0;
    }
    void waitFor(long long total) const {
        while (received < total) std::this_thread::yield();
    }
    ~Caller() {
        stop = true;
        if (reader.joinable()) reader.join();
        if (callerFd >= 0) ::close(callerFd);
    }
};

// A display file of whole lines, about 1 MB, in the system's temporary directory.
struct DisplayFileOnDisk {
    std::string path;
    long long size = 0;
    explicit DisplayFileOnDisk(bool ansi) {
        const char* base = std::getenv("TMPDIR");
        path = std::string(base && *base ? base : "/tmp") + "/zt-display-bench-" + std::to_string(::getpid()) +
               (ansi ? ".ANS" : ".ASC");
        const std::string line = ansi ? ansiLine() : plainLine();
        std::string text;
        while (static_cast<long long>(text.size()) + static_cast<long long>(line.size()) <= kFileSize) text += line;
        std::ofstream(path, std::ios::binary) << text;
        size = static_cast<long long>(text.size());
    }
    ~DisplayFileOnDisk() { ::unlink(path.c_str()); }
};

void BM_DisplayFile(benchmark::State& state) {
    const bool ansi = state.range(0) != 0;
    DisplayFileOnDisk file(ansi);
    ::unsetenv("DOOR_CONSOLE");
    Caller caller;
    if (!caller.connect()) return state.SkipWithError("loopback connection failed");
    ::setenv("FOSSIL_COM1", ("telnet-fd:" + std::to_string(caller.doorFd)).c_str(), 1);

    platform::CrtInit();
    platform::FossilReset();
    auto& s = session::Session;
    s = session::SessionState{};
    s.exitInfo.set(session::exitinfo::userName, PString("Bench Caller"));
    s.exitInfo.set(session::exitinfo::statusPage, 10);
    s.comPort = 1;
    s.started = true;
    s.hotkeyReady = true;
    s.ansi = true;
    s.exiting = true;  // no watch: this measures the display alone
    io::ComStart();
    io::ConsoleInstall();
    io::ComWaitSent();
    // What the line sent before the display (telnet negotiation) is not counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long long base = caller.received;

    const PString name = platform::FromHostPath(file.path);
    long long sent = 0;
    platform::Fossil.lineWrites = 0;
    for (auto _ : state) {
        if (control::DisplayFile(name, PString(), 0) != 0) return state.SkipWithError("display did not end with 0");
        sent += file.size;
        caller.waitFor(base + sent);
    }
    state.SetBytesProcessed(sent);
    state.counters["line_writes_per_kB"] =
        1024.0 * static_cast<double>(platform::Fossil.lineWrites) / static_cast<double>(sent);
    io::ConsoleRestore();
    platform::FossilShutdown();
    platform::TerminalShutdown();
}
BENCHMARK(BM_DisplayFile)->Arg(0)->Arg(1)->ArgName("ansi")->Unit(benchmark::kMillisecond);

// The same file copied to the same kind of socket by a read+write loop with
// a block of the given size.
void BM_PlainCopy(benchmark::State& state) {
    const std::size_t block = static_cast<std::size_t>(state.range(0));
    DisplayFileOnDisk file(false);
    Caller caller;
    if (!caller.connect()) return state.SkipWithError("loopback connection failed");
    std::vector<char> buf(block);
    long long sent = 0;
    for (auto _ : state) {
        int fd = ::open(file.path.c_str(), O_RDONLY);
        if (fd < 0) return state.SkipWithError("cannot open the file");
        for (ssize_t n; (n = ::read(fd, buf.data(), block)) > 0;) {
            for (ssize_t done = 0; done < n;) {
                ssize_t w = ::write(caller.doorFd, buf.data() + done, static_cast<std::size_t>(n - done));
                if (w <= 0) return state.SkipWithError("write failed");
                done += w;
            }
        }
        ::close(fd);
        sent += file.size;
        caller.waitFor(sent);
    }
    state.SetBytesProcessed(sent);
    ::close(caller.doorFd);
}
BENCHMARK(BM_PlainCopy)->Arg(128)->Arg(65536)->ArgName("block")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
