// Program ends as the Pascal run time knew them: a halt with an exit code, or a
// run-time error with a number and a code location. Both travel as exceptions
// up to RunProgram, which runs the exit procedure exactly once and returns the
// exit code in force. Nothing inside the runtime calls exit().
#pragma once

#include <cstdint>
#include <source_location>
#include <string>

namespace zt::platform {

// Where a run-time error happened, shown as four hex digits, a colon and four
// hex digits: the "segment" is derived from the source file, the "offset" from
// the line of the failing call.
struct ErrorAddr {
    uint16_t segment = 0;
    uint16_t offset = 0;
};
ErrorAddr ErrorAddrOf(const std::source_location& where);
std::string FormatErrorAddr(ErrorAddr a);

struct ProgramHalt {
    int code;
};
struct ProgramRunError {
    int code;
    ErrorAddr addr;
    std::string detail;  // one clear line for the person reading the report
};

[[noreturn]] void Halt(int code = 0);
[[noreturn]] void RunError(int code, std::string detail = {},
                           const std::source_location& where = std::source_location::current());

struct RuntimeState {
    void (*exitProc)() = nullptr;  // installed exit procedure, run once at the end
    int exitCode = 0;
    bool errorPending = false;     // ended by a run-time error (ErrorAddr set)
    ErrorAddr errorAddr;
    std::string errorDetail;
    std::string programPath;       // host path of the running program file
    // Until the caller's line is open, a failure that ends the program is also
    // reported on standard error, where the BBS or the bridge keeps it: the
    // local console may be nobody's screen. Afterwards standard error may be
    // the caller's terminal.
    bool reportOnStderr = true;
};
extern RuntimeState Runtime;

// Writes one failure line to standard error, after the program's own name,
// while reportOnStderr holds, unless standard error is the terminal the local
// console is drawn on (the sysop sees the line there already).
void ReportOnStderr(const std::string& line);

// Gives the system back the free pages the heap holds: what start-up used
// and let go of (directory scans, file blocks) stays no door's own while it
// waits for its caller.
void GiveBackFreeMemory();

// Runs body with the run time set up; catches every end, runs the exit
// procedure once and reports a pending run-time error on the local console.
int RunProgram(void (*body)());

}  // namespace zt::platform
