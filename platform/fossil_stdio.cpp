// The caller on standard input and output, as a BBS starts a native door: a
// pty (put in raw mode, given back at the end) or a pipe.
#include <fcntl.h>
#include <unistd.h>

#include "platform/fossil_line.h"
#include "platform/signals.h"

namespace zt::platform {

namespace {

bool StdioCarrier(Line& line, LineState& st) {
    if (HangupSignalled || LineProbeGone(st)) {
        line.gone = true;
        return false;
    }
    return true;
}

// Lowering DTR ends the call: the line lets go of standard input/output.
void StdioSetDtr(Line& line, LineState& st, bool on) {
    if (!on) LineRelease(line, st);
}

const LineKindOps kStdioOps = {StdioCarrier, StdioSetDtr, nullptr, nullptr, false, LineOutQueued};

}  // namespace

bool LineOpenStdio(LineState& st, std::string& error) {
    st.kind = &kStdioOps;
    st.reservesStdio = true;
    if (::fcntl(0, F_GETFL) < 0) {
        error = "stdio: standard input is not open";
        return false;
    }
    if (::fcntl(1, F_GETFL) < 0) {
        error = "stdio: standard output is not open";
        return false;
    }
    if (::isatty(0) && !LineSetRaw(st, 0, error)) return false;
    LinePrepareFd(st.in, 0, O_RDONLY);
    LinePrepareFd(st.out, 1, O_WRONLY);
    return true;
}

}  // namespace zt::platform
