// A serial device: raw 8N1, carrier from the DCD modem line, hang-up by
// lowering DTR. A pty standing in for a modem line has no modem lines; its
// carrier is "not hung up".
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/fossil_line.h"

namespace zt::platform {

namespace {

struct SpeedName {
    long bps;
    speed_t code;
};

const SpeedName kSpeeds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {921600, B921600},
};

bool SerialCarrier(Line& line, LineState& st) {
    int bits = 0;
    if (::ioctl(st.in.fd, TIOCMGET, &bits) == 0) return (bits & TIOCM_CAR) != 0;
    if (LineProbeGone(st)) {
        line.gone = true;
        return false;
    }
    return true;
}

// What the device still holds goes out before the modem hangs up, unless
// the line takes nothing for two seconds (or the stall limit, when lower).
void drainDevice(LineState& st) {
    using Clock = std::chrono::steady_clock;
    const auto quiet = std::chrono::milliseconds(std::min<int64_t>(2000, Fossil.stallLimitMs));
    int last = -1;
    auto movedAt = Clock::now();
    for (;;) {
        int queued = 0;
        if (::ioctl(st.out.fd, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
        if (last < 0 || queued < last) movedAt = Clock::now();
        if (Clock::now() - movedAt > quiet) return;
        last = queued;
        ::poll(nullptr, 0, 20);
    }
}

void SerialSetDtr(Line& line, LineState& st, bool on) {
    if (!on) drainDevice(st);
    int dtr = TIOCM_DTR;
    if (::ioctl(st.in.fd, on ? TIOCMBIS : TIOCMBIC, &dtr) == 0) return;
    // No modem lines to lower: hanging up means letting the line go.
    if (!on) LineRelease(line, st);
}

void SerialSetBreak(Line&, LineState& st, bool on) { ::ioctl(st.in.fd, on ? TIOCSBRK : TIOCCBRK, 0); }

// What the UART has not sent yet would take its time at a low speed.
void SerialPurge(Line&, LineState& st) { ::tcflush(st.out.fd, TCOFLUSH); }

const LineKindOps kSerialOps = {SerialCarrier, SerialSetDtr, SerialSetBreak, SerialPurge, false, LineOutQueued};

}  // namespace

bool LineOpenSerial(LineState& st, const std::string& binding, std::string& error) {
    st.kind = &kSerialOps;
    st.dropsCaller = true;  // the modem hangs up
    std::string path = binding;
    bool haveSpeed = false;
    speed_t speed = B0;
    std::size_t at = binding.rfind('@');
    if (at != std::string::npos) {
        path = binding.substr(0, at);
        std::string text = binding.substr(at + 1);
        long bps = 0;
        bool digits = !text.empty() && text.size() <= 7;
        for (char c : text) {
            if (c < '0' || c > '9') digits = false;
            else bps = bps * 10 + (c - '0');
        }
        for (const SpeedName& s : kSpeeds)
            if (digits && s.bps == bps) {
                speed = s.code;
                haveSpeed = true;
            }
        if (!haveSpeed) {
            error = "bad binding '" + binding + "': unsupported speed '" + text + "'";
            return false;
        }
    }
    // Non-blocking open: with CLOCAL off a blocking open would wait for carrier.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    st.in.fd = fd;
    st.in.owned = true;
    st.in.tty = true;
    st.out = st.in;
    st.out.owned = false;
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        error = path + " is not a serial device";
        return false;
    }
    st.savedTerm = t;
    st.termSaved = true;
    st.termFd = fd;
    LineMakeRaw(t);
    t.c_cflag |= CREAD | HUPCL;
    t.c_cflag &= ~static_cast<tcflag_t>(CLOCAL);  // carrier matters
    if (haveSpeed) {
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
    }
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        error = path + ": cannot set line modes: " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace zt::platform
