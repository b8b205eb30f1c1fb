// A 1 MB display file sent to a caller on a loopback telnet connection
// (paging off, no stop keys: 128-byte blocks through the whole door console),
// beside a plain read+write copy of the same file to a loopback socket. The
// files: plain lines, one ANSI-heavy line again and again, varied ANSI lines
// (seeded, a colour change about every nine bytes) and seeded art (long
// colour runs, cursor moves, a SAUCE record after the end-of-file mark).
// Both report bytes of the file per second, counted once the reader has
// taken all of them; the display's rounds alternate with rounds of a 64 KiB
// copy on a connection of its own, to which they are given as a ratio.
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

#include "control/console.h"
#include "control/display.h"
#include "host/state.h"
#include "io/port.h"
#include "loopback.h"
#include "platform/crt.h"
#include "platform/dosfile.h"
#include "platform/fossil.h"
#include "platform/terminal.h"
#include "support/doortexts.h"

using namespace zt;

namespace {

using bench::Caller;
using bench::ansiLine;
using bench::plainLine;

constexpr long long kFileSize = 1 << 20;

const char* const kFiles[] = {"plain", "ansi", "varied ansi", "art"};

// A display file of about 1 MB in the system's temporary directory: whole
// lines of the kind (plain, ANSI-heavy, varied ANSI), or art; size is what
// the door sends of it (the art's SAUCE record after its end-of-file mark
// is not sent).
struct DisplayFileOnDisk {
    std::string path;
    long long size = 0;
    explicit DisplayFileOnDisk(int kind) {
        const char* base = std::getenv("TMPDIR");
        path = std::string(base && *base ? base : "/tmp") + "/zt-display-bench-" + std::to_string(::getpid()) +
               (kind ? ".ANS" : ".ASC");
        std::string text;
        if (kind == 3) {
            text = test::ArtFile(31, kFileSize - 4096);
            size = static_cast<long long>(text.find('\x1a'));
        } else {
            const std::vector<std::string> lines = kind == 2 ? test::VariedAnsiLines(31, kFileSize)
                                                             : std::vector<std::string>{kind ? ansiLine() : plainLine()};
            for (std::size_t i = 0; static_cast<long long>(text.size() + lines[i].size()) <= kFileSize;
                 i = (i + 1) % lines.size())
                text += lines[i];
            size = static_cast<long long>(text.size());
        }
        std::ofstream(path, std::ios::binary) << text;
    }
    ~DisplayFileOnDisk() { ::unlink(path.c_str()); }
};

// The file at path read and written to fd in blocks of buf's size; the
// bytes copied, or -1 when the file cannot be read or a write fails.
long long CopyFile(const std::string& path, int fd, std::vector<char>& buf) {
    int in = ::open(path.c_str(), O_RDONLY);
    if (in < 0) return -1;
    long long total = 0;
    for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0; total += n) {
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(fd, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w <= 0) {
                ::close(in);
                return -1;
            }
            done += w;
        }
    }
    ::close(in);
    return total;
}

// One round of the plain copy of the file at path to the loop's connection,
// in 64 KiB blocks, counted once its reader has it all.
bool CopyRound(bench::LoopBeside& loop, const std::string& path) {
    static std::vector<char> buf(65536);
    auto start = std::chrono::steady_clock::now();
    long long total = CopyFile(path, loop.caller.doorFd, buf);
    if (total < 0) return false;
    loop.sent += total;
    loop.caller.waitFor(loop.sent);
    loop.loopSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
}

void BM_DisplayFile(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    DisplayFileOnDisk file(kind);
    ::unsetenv("DOOR_CONSOLE");
    Caller caller;
    if (!caller.connect()) return state.SkipWithError("loopback connection failed");
    bench::StartSession(caller.doorFd);
    io::ComWaitSent();
    // What the line sent before the display (telnet negotiation) is not counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long long base = caller.received;

    bench::LoopBeside loop;
    if (!loop.connect()) return state.SkipWithError("loopback connection failed");

    const PString name = platform::FromHostPath(file.path);
    long long sent = 0;
    platform::Fossil.lineWrites = 0;
    for (auto _ : state) {
        // A round of the plain copy (read, then written in 64 KiB blocks),
        // then the door's round of the same file, each counted once its
        // reader has every byte.
        state.PauseTiming();
        if (!CopyRound(loop, file.path)) return state.SkipWithError("the plain copy failed");
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        if (control::DisplayFile(name, PString(), 0) != 0) return state.SkipWithError("display did not end with 0");
        sent += file.size;
        caller.waitFor(base + sent);
        loop.door(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(sent);
    state.SetLabel(kFiles[kind]);
    state.counters["file_bytes_sent"] = static_cast<double>(file.size);
    state.counters["ratio_to_copy"] = loop.ratio();
    state.counters["copy_bytes_per_second"] = loop.loopRate();
    state.counters["line_writes_per_kB"] =
        1024.0 * static_cast<double>(platform::Fossil.lineWrites) / static_cast<double>(sent);
    control::ConsoleRestore();
    platform::FossilShutdown();
    platform::TerminalShutdown();
}
BENCHMARK(BM_DisplayFile)->DenseRange(0, 3)->ArgName("file")->Unit(benchmark::kMillisecond);

// The same file copied to the same kind of socket by a read+write loop with
// a block of the given size.
void BM_PlainCopy(benchmark::State& state) {
    const std::size_t block = static_cast<std::size_t>(state.range(0));
    DisplayFileOnDisk file(0);
    Caller caller;
    if (!caller.connect()) return state.SkipWithError("loopback connection failed");
    std::vector<char> buf(block);
    long long sent = 0;
    for (auto _ : state) {
        if (CopyFile(file.path, caller.doorFd, buf) < 0) return state.SkipWithError("the copy failed");
        sent += file.size;
        caller.waitFor(sent);
    }
    state.SetBytesProcessed(sent);
    ::close(caller.doorFd);
}
BENCHMARK(BM_PlainCopy)->Arg(128)->Arg(65536)->ArgName("block")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
