#include "platform/runtime.h"

#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>

#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/fossil.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace zt::platform {

RuntimeState Runtime;

namespace {

constexpr int kHeapOverflow = 203;
constexpr int kInternalError = 255;

std::string readProgramPath() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

void noteError(int code, ErrorAddr addr, std::string detail) {
    Runtime.exitCode = code;
    Runtime.errorPending = true;
    Runtime.errorAddr = addr;
    Runtime.errorDetail = std::move(detail);
}

// Runs one guarded step and records how it ended.
template <typename F>
void guarded(F&& step) {
    try {
        step();
    } catch (const ProgramHalt& h) {
        Runtime.exitCode = h.code;
        Runtime.errorPending = false;
    } catch (const ProgramRunError& e) {
        noteError(e.code, e.addr, e.detail);
    } catch (const std::bad_alloc&) {
        noteError(kHeapOverflow, {}, "out of memory");
    } catch (const std::exception& e) {
        noteError(kInternalError, {}, e.what());
    }
}

}  // namespace

ErrorAddr ErrorAddrOf(const std::source_location& where) {
    std::string_view file = where.file_name();
    if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    uint32_t h = 2166136261u;  // FNV-1a of the source file's name
    for (char c : file) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    return ErrorAddr{static_cast<uint16_t>(h ^ (h >> 16)), static_cast<uint16_t>(where.line())};
}

std::string FormatErrorAddr(ErrorAddr a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X:%04X", a.segment, a.offset);
    return buf;
}

void ReportOnStderr(const std::string& line) {
    if (!Runtime.reportOnStderr) return;
    struct stat err, term;
    int termFd = TerminalOutputFd();
    if (termFd >= 0 && ::fstat(STDERR_FILENO, &err) == 0 && ::fstat(termFd, &term) == 0 && S_ISCHR(err.st_mode) &&
        S_ISCHR(term.st_mode) && err.st_rdev == term.st_rdev)
        return;
    std::string out = std::string(program_invocation_short_name) + ": " + line + "\n";
    for (std::size_t done = 0; done < out.size();) {
        ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
}

void Halt(int code) { throw ProgramHalt{code}; }

void RunError(int code, std::string detail, const std::source_location& where) {
    throw ProgramRunError{code, ErrorAddrOf(where), std::move(detail)};
}

int RunProgram(void (*body)()) {
    ::signal(SIGPIPE, SIG_IGN);  // a vanished reader is an I/O error, not a death
    InstallSignalHandlers();
    Runtime.programPath = readProgramPath();
    Runtime.exitProc = nullptr;
    Runtime.exitCode = 0;
    Runtime.errorPending = false;
    Runtime.reportOnStderr = true;
    if (!ClockIsSimulated()) ClockInit();
    CrtInit();

    guarded(body);
    // Every end passes through the exit procedure once; a procedure may
    // install a further one, which then runs in its turn.
    while (Runtime.exitProc) {
        auto proc = Runtime.exitProc;
        Runtime.exitProc = nullptr;
        guarded(proc);
    }
    if (Runtime.errorPending) {
        std::string line = "Runtime error " + std::to_string(Runtime.exitCode) + " at " +
                           FormatErrorAddr(Runtime.errorAddr) + ".";
        if (!Runtime.errorDetail.empty()) line += " " + Runtime.errorDetail;
        ReportOnStderr(line);
        line += "\r\n";
        CrtWrite(reinterpret_cast<const uint8_t*>(line.data()), line.size());
    }
    // The lines and the sysop's terminal are given back last, so what the
    // door wrote on its way out stays on the sysop's screen.
    FossilShutdown();
    TerminalShutdown();
    return Runtime.exitCode;
}

void GiveBackFreeMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

}  // namespace zt::platform
