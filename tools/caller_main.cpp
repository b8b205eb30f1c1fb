// zintrak-caller: a caller's terminal on a pseudo-terminal pair that stands
// in for a modem line. It prints the line's device, which the door is given
// as FOSSIL_COM1, and connects this terminal to it: what the door sends is
// shown (CP437 as UTF-8), what is typed goes to the door (UTF-8 as CP437).
// Ctrl-] ends it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/cp437.h"

namespace {

constexpr char kQuit = 0x1D;  // Ctrl-]

bool writeAll(int fd, const char* p, std::size_t n) {
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

int main() {
    int master = -1, slave = -1;
    char name[128];
    termios raw{};
    cfmakeraw(&raw);
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
        std::perror("zintrak-caller: cannot open a pseudo-terminal");
        return 1;
    }
    std::printf("The line is %s: start the door with FOSSIL_COM1=%s\r\n(Ctrl-] ends this caller)\r\n", name, name);
    std::fflush(stdout);

    termios saved{};
    bool tty = ::tcgetattr(0, &saved) == 0;
    if (tty) {
        termios t = saved;
        cfmakeraw(&t);
        ::tcsetattr(0, TCSANOW, &t);
    }
    zt::platform::Utf8Decoder typed;
    char buf[4096];
    for (bool on = true; on;) {
        pollfd p[2] = {{0, POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) continue;
        if (p[1].revents & POLLIN) {
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            std::string shown;
            for (ssize_t i = 0; i < n; ++i) zt::platform::AppendCp437AsUtf8Text(shown, static_cast<uint8_t>(buf[i]));
            if (!writeAll(1, shown.data(), shown.size())) break;
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0) break;
            std::string sent;
            for (ssize_t i = 0; i < n && on; ++i) {
                if (buf[i] == kQuit) {
                    on = false;
                    break;
                }
                int c = zt::platform::Utf8ToCp437(typed, static_cast<uint8_t>(buf[i]));
                if (c >= 0) sent += static_cast<char>(c);
            }
            writeAll(master, sent.data(), sent.size());
        }
    }
    if (tty) ::tcsetattr(0, TCSANOW, &saved);
    std::printf("\r\n");
    ::close(slave);
    ::close(master);
    return 0;
}
