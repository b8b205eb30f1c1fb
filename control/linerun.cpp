#include "control/linerun.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "control/watch.h"
#include "host/state.h"
#include "io/emulator.h"
#include "io/port.h"
#include "platform/crt.h"
#include "platform/fossil.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace zt::control {

using host::Session;
namespace ei = host::exitinfo;

namespace {

// The longest sleep of the relay: how often a program's end (when something
// it started still holds its terminal) and a serial line's carrier are
// looked at when nothing else wakes it.
constexpr int kWaitMs = 250;
// A program hung up that has not ended by then is killed.
constexpr int64_t kHangUpGraceMs = 2000;
// After the program's end, its last output is read until its terminal has
// been quiet this long (or has closed).
constexpr int kDrainQuietMs = 100;
// Keys held for a program that does not read them; further ones are dropped.
constexpr std::size_t kKeyRoom = 4096;
// Reads of the program's output in one round, so keys still get through a flood.
constexpr int kReadsPerRound = 16;

int64_t nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1'000'000;
}

int rows() {
    uint16_t n = Session.exitInfo.get(ei::screenLength);
    return n >= 5 && n <= 60 ? n : 24;
}

// An extended key as a BBS terminal sends it; keys with nothing to send
// (function keys, Alt keys) are dropped.
void appendExtendedKey(std::string& out, uint8_t scan) {
    switch (scan) {
        case 0x48: out += "\x1b[A"; break;
        case 0x50: out += "\x1b[B"; break;
        case 0x4D: out += "\x1b[C"; break;
        case 0x4B: out += "\x1b[D"; break;
        case 0x47: out += "\x1b[H"; break;
        case 0x4F: out += "\x1b[K"; break;
        case 0x53: out += '\x7f'; break;
        default: break;
    }
}

void appendSysopKey(std::string& out) {
    uint8_t b = platform::ReadKey();
    if (b != 0)
        out += static_cast<char>(b);
    else
        appendExtendedKey(out, platform::ReadKey());
}

// Keys the door had taken in but not read yet go to the program first, the
// caller's before the sysop's.
void takeQueuedKeys(std::string& out) {
    for (PString* q : {&Session.remoteKeys, &Session.localKeys}) {
        for (std::size_t i = 0; i < q->size(); ++i) {
            if ((*q)[i] != 0)
                out += static_cast<char>((*q)[i]);
            else if (i + 1 < q->size())
                appendExtendedKey(out, (*q)[++i]);
        }
        q->clear();
    }
    Session.remotePairPending = false;
}

struct Relay {
    int master = -1;
    pid_t pid = -1;
    int port = -1;
    std::string toProgram;
    bool closed = false;  // every holder of the program's terminal has let go
};

// What the program has written: to the caller and onto the sysop's screen.
// False when nothing more was there.
bool relayOutput(Relay& r) {
    uint8_t buf[4096];
    for (int i = 0; i < kReadsPerRound; ++i) {
        ssize_t n = ::read(r.master, buf, sizeof buf);
        if (n > 0) {
            io::ComSendBytes(buf, static_cast<std::size_t>(n));
            io::LocalAnsiWriteBytes(buf, static_cast<std::size_t>(n));
            platform::TerminalRefreshDue();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EIO) r.closed = true;
        return false;
    }
    return true;
}

// The caller's bytes as they came and the sysop's keys, into the program.
void relayKeys(Relay& r) {
    if (r.port >= 0) platform::FossilService(r.port);
    while (r.toProgram.size() < kKeyRoom && io::ComCharReady()) r.toProgram += static_cast<char>(io::ComReadChar());
    while (r.toProgram.size() < kKeyRoom && platform::KeyPressed()) appendSysopKey(r.toProgram);
    if (r.toProgram.empty() || r.closed) return;
    ssize_t n = ::write(r.master, r.toProgram.data(), r.toProgram.size());
    if (n > 0) r.toProgram.erase(0, static_cast<std::size_t>(n));
}

// Sleeps until the program writes, the caller or the sysop types, the line
// can take pending output, or kWaitMs.
void waitForWork(const Relay& r, int ms) {
    if (r.port >= 0) platform::FossilFlush(r.port);
    platform::TerminalRefresh();
    pollfd fds[4];
    int n = 0;
    if (!r.closed)
        fds[n++] = pollfd{r.master, static_cast<short>(POLLIN | (r.toProgram.empty() ? 0 : POLLOUT)), 0};
    platform::WaitFd line[2];
    int lines = r.port >= 0 ? platform::FossilWaitFds(r.port, line, true) : 0;
    for (int i = 0; i < lines; ++i) fds[n++] = pollfd{line[i].fd, line[i].events, 0};
    if (int fd = platform::TerminalInputFd(); fd >= 0) fds[n++] = pollfd{fd, POLLIN, 0};
    ::poll(fds, static_cast<nfds_t>(n), ms);
}

}  // namespace

int RunOnCallerLine(const std::vector<std::string>& args) {
    Relay r;
    r.port = Session.fossilPort == io::kNoPort ? -1 : Session.fossilPort;
    std::string bindingVar;
    int lineFds[2] = {-1, -1};
    if (r.port >= 0 && platform::Fossil.ports[r.port].bound) {
        bindingVar = "FOSSIL_COM" + std::to_string(r.port + 1);
        lineFds[0] = platform::Fossil.ports[r.port].line.inFd;
        lineFds[1] = platform::Fossil.ports[r.port].line.outFd;
    }
    std::string slave;
    if (!platform::OpenPseudoTerminal(r.master, slave, platform::kScreenCols, rows())) return errno;
    const char* term = Session.ansi ? "ansi" : "dumb";
    const std::string lines = std::to_string(rows());
    platform::StartedProgram started = platform::StartProgram(args, [&] {
        for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGHUP, SIGTERM}) ::signal(sig, SIG_DFL);
        if (int e = platform::TakePseudoTerminal(slave)) return e;
        // The caller's connection is the door's alone.
        for (int fd : lineFds)
            if (fd > 2) ::close(fd);
        ::setenv("TERM", term, 1);
        ::setenv("LINES", lines.c_str(), 1);
        ::setenv("COLUMNS", "80", 1);
        ::setenv("LC_ALL", "C", 1);
        if (!bindingVar.empty()) ::setenv(bindingVar.c_str(), "stdio", 1);
        return 0;
    });
    if (started.pid < 0) {
        ::close(r.master);
        return started.error;
    }
    r.pid = started.pid;
    io::ComReleaseHeld();
    takeQueuedKeys(r.toProgram);

    int64_t hungUpAt = -1;
    for (;;) {
        relayKeys(r);
        bool more = relayOutput(r);
        int status;
        if (::waitpid(r.pid, &status, WNOHANG) == r.pid) break;
        if (hungUpAt < 0 && (LineEnded() || platform::StopSignalled || platform::HangupSignalled)) {
            ::kill(-r.pid, SIGHUP);
            hungUpAt = nowMs();
        }
        if (hungUpAt >= 0 && nowMs() - hungUpAt > kHangUpGraceMs) {
            ::kill(-r.pid, SIGKILL);
            platform::WaitProgram(r.pid);
            break;
        }
        if (!more) waitForWork(r, hungUpAt >= 0 ? 50 : kWaitMs);
    }
    // What the program wrote last.
    while (!r.closed) {
        pollfd p{r.master, POLLIN, 0};
        if (::poll(&p, 1, kDrainQuietMs) <= 0) break;
        relayOutput(r);
    }
    ::close(r.master);
    if (r.port >= 0) platform::FossilFlush(r.port);
    platform::TerminalRefresh();
    return 0;
}

}  // namespace zt::control
