#include "tools/sysopconsole.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/consoleserver.h"

namespace zt::tools {

namespace {

constexpr int kAnswerWaitMs = 2000;  // a door answers its socket within this

// Connects to a door's socket; -1 with errno when nothing answers.
int connectTo(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// The door's first line, without its end; false when none came in time.
bool readGreeting(int fd, std::string& line) {
    line.clear();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kAnswerWaitMs) <= 0) return false;
        char c;
        ssize_t n = ::recv(fd, &c, 1, 0);
        if (n <= 0) return false;
        if (c == '\n') return true;
        if (line.size() < 512) line += c;
    }
}

bool startsWith(const std::string& s, const char* head) { return s.compare(0, std::strlen(head), head) == 0; }

// What the greeting says after its lead-in; refused set for a refusal.
bool understood(const std::string& line, std::string& rest, bool& refused) {
    refused = startsWith(line, platform::kConsoleRefusal);
    if (refused) {
        rest = line.substr(std::strlen(platform::kConsoleRefusal));
        return true;
    }
    if (!startsWith(line, platform::kConsoleGreeting)) return false;
    rest = line.substr(std::strlen(platform::kConsoleGreeting));
    return true;
}

bool sendAll(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const char* p, std::size_t n) {
    while (n) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// An attach or resize message for this terminal.
std::string sizeMessage(uint8_t type) {
    winsize ws{};
    int cols = 80, rows = 25;
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col && ws.ws_row) {
        cols = ws.ws_col;
        rows = ws.ws_row;
    }
    const char* term = std::getenv("TERM");
    uint8_t flags = term && std::strcmp(term, "linux") == 0 ? platform::kConsoleLinuxFlag : 0;
    std::string m(1, static_cast<char>(type));
    for (int v : {cols, rows}) {
        m += static_cast<char>(v & 0xFF);
        m += static_cast<char>(v >> 8 & 0xFF);
    }
    m += static_cast<char>(flags);
    return m;
}

// Keys typed here, in messages of at most 255 bytes.
std::string keyMessages(const char* p, std::size_t n) {
    std::string m;
    while (n) {
        std::size_t k = std::min<std::size_t>(n, 255);
        m += static_cast<char>(platform::kConsoleKeys);
        m += static_cast<char>(k);
        m.append(p, k);
        p += k;
        n -= k;
    }
    return m;
}

volatile sig_atomic_t Resized = 0, Stopped = 0;
void onWinch(int) { Resized = 1; }
void onStop(int) { Stopped = 1; }

int say(int code, const std::string& line) {
    std::fprintf(code ? stderr : stdout, "zintrak-console: %s\n", line.c_str());
    return code;
}

// The session: the door's output to this terminal, this terminal's keys to
// the door, until Ctrl-], a stop signal, or the door's end.
int attach(int fd, const ConsoleNode& n) {
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return say(1, "standard input is not a terminal");
    termios raw = saved;
    cfmakeraw(&raw);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);

    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = onWinch;
    ::sigaction(SIGWINCH, &sa, nullptr);
    sa.sa_handler = onStop;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(sig, &sa, nullptr);
    sigset_t block, open;
    sigemptyset(&block);
    for (int sig : {SIGWINCH, SIGTERM, SIGHUP, SIGINT}) sigaddset(&block, sig);
    ::sigprocmask(SIG_BLOCK, &block, &open);

    enum { kDetached, kDoorEnded, kStopped, kTerminalGone } how = kDoorEnded;
    bool on = sendAll(fd, sizeMessage(platform::kConsoleAttach));
    char buf[4096];
    while (on) {
        pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {fd, POLLIN, 0}};
        int r = ::ppoll(p, 2, nullptr, &open);
        if (Stopped) {
            how = kStopped;
            break;
        }
        if (Resized) {
            Resized = 0;
            on = sendAll(fd, sizeMessage(platform::kConsoleResize));
        }
        if (r <= 0) continue;
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got <= 0) break;  // the door closed the console
            if (!writeAll(STDOUT_FILENO, buf, static_cast<std::size_t>(got))) {
                how = kTerminalGone;
                break;
            }
        }
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
            if (got <= 0) {
                how = kTerminalGone;
                break;
            }
            const char* end = static_cast<const char*>(std::memchr(buf, kDetachKey, static_cast<std::size_t>(got)));
            std::size_t keys = end ? static_cast<std::size_t>(end - buf) : static_cast<std::size_t>(got);
            if (keys) on = sendAll(fd, keyMessages(buf, keys));
            if (end) {
                how = kDetached;
                break;
            }
        }
    }
    ::close(fd);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    ::sigprocmask(SIG_SETMASK, &open, nullptr);
    // This terminal as it was: plain colours, the cursor shown, below the picture.
    winsize ws{};
    int rows = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row ? std::min<int>(ws.ws_row, 26) : 26;
    std::string reset = "\x1b[0m\x1b[?25h\x1b[" + std::to_string(rows) + ";1H\r\n";
    writeAll(STDOUT_FILENO, reset.data(), reset.size());
    const std::string node = "node " + std::to_string(n.node);
    switch (how) {
        case kDetached: return say(0, "detached from " + node + "; the call goes on");
        case kStopped: return say(0, "stopped; detached from " + node + ", the call goes on");
        case kTerminalGone: return say(1, "this terminal has gone; detached from " + node);
        case kDoorEnded: break;
    }
    return say(0, node + "'s door closed the console (the call has ended)");
}

}  // namespace

const char* const kConsoleUsage =
    "usage: zintrak-console [--dir DIR] [--list] [NODE]\n"
    "Shows a running door's screen with its status bar on this terminal and\n"
    "sends it the sysop's keys (Alt-H, Alt-L, Up, Down, F1-F10, ...).\n"
    "  NODE        the node to attach to (default: the only node running)\n"
    "  --list      list the nodes whose doors offer their console, and exit\n"
    "  --dir DIR   the directory of the doors' console sockets (default:\n"
    "              $DOOR_CONSOLE_DIR, else /tmp/zintrak-console-UID; for root\n"
    "              every user's)\n"
    "  -h, --help  show this text\n"
    "Ctrl-] detaches; the call goes on.\n";

std::string ParseConsoleArgs(const std::vector<std::string>& args, ConsoleOptions& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--list") {
            o.list = true;
        } else if (a == "--dir") {
            if (i + 1 >= args.size() || args[i + 1].empty()) return "--dir wants a directory";
            o.dir = args[++i];
        } else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos && a.size() <= 4 &&
                   std::atoi(a.c_str()) > 0 && o.node == 0) {
            o.node = std::atoi(a.c_str());
        } else {
            return a.rfind("-", 0) == 0 ? "unknown option " + a : "\"" + a + "\" is not a node number";
        }
    }
    return {};
}

std::vector<std::string> ConsoleDirs(const ConsoleOptions& o) {
    if (!o.dir.empty()) return {o.dir};
    if (const char* env = std::getenv(platform::kConsoleDirVariable); env && *env) return {env};
    const unsigned uid = ::geteuid();
    if (uid != 0) return {platform::ConsoleDefaultDir(uid)};
    // Root may watch any user's doors: every user's default directory.
    std::vector<std::string> dirs;
    const std::string prefix = platform::kConsoleDefaultDirPrefix;
    const std::string parent = prefix.substr(0, prefix.rfind('/')), head = prefix.substr(prefix.rfind('/') + 1);
    if (DIR* d = ::opendir(parent.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strncmp(e->d_name, head.c_str(), head.size()) == 0) dirs.push_back(parent + "/" + e->d_name);
        ::closedir(d);
    }
    std::sort(dirs.begin(), dirs.end());
    if (dirs.empty()) dirs.push_back(platform::ConsoleDefaultDir(uid));
    return dirs;
}

std::vector<ConsoleNode> ListConsoles(const std::vector<std::string>& dirs) {
    std::vector<ConsoleNode> out;
    for (const auto& dir : dirs) {
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        while (dirent* e = ::readdir(d)) {
            int node = platform::ConsoleSocketNode(e->d_name);
            if (!node) continue;
            ConsoleNode n;
            n.node = node;
            n.path = platform::ConsoleSocketPath(dir, node);
            int fd = connectTo(n.path);
            if (fd < 0) continue;  // no door answers there any more
            std::string line;
            bool ok = readGreeting(fd, line) && understood(line, n.greeting, n.refused);
            ::close(fd);
            if (ok) out.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end(), [](const ConsoleNode& a, const ConsoleNode& b) { return a.node < b.node; });
    return out;
}

int RunConsole(const ConsoleOptions& o) {
    const auto dirs = ConsoleDirs(o);
    std::string where = dirs.size() == 1 ? dirs[0] : std::string(platform::kConsoleDefaultDirPrefix) + "*";
    if (o.list) {
        auto nodes = ListConsoles(dirs);
        if (nodes.empty()) return say(1, "no door offers its console in " + where);
        for (const auto& n : nodes) {
            std::string text = n.refused ? "node " + std::to_string(n.node) + " refused: " + n.greeting : n.greeting;
            std::printf("%s\n", text.c_str());
        }
        return 0;
    }
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return say(1, "attaching needs a terminal");
    ConsoleNode target;
    if (o.node) {
        for (const auto& dir : dirs) {
            std::string path = platform::ConsoleSocketPath(dir, o.node);
            if (::access(path.c_str(), F_OK) == 0) {
                target.node = o.node;
                target.path = path;
                break;
            }
        }
        if (!target.node) return say(1, "node " + std::to_string(o.node) + " offers no console in " + where);
    } else {
        auto nodes = ListConsoles(dirs);
        if (nodes.empty()) return say(1, "no door offers its console in " + where);
        if (nodes.size() > 1) {
            std::string which;
            for (const auto& n : nodes) which += " " + std::to_string(n.node);
            return say(1, "more than one node runs (" + which.substr(1) + "): name one");
        }
        target = nodes[0];
    }
    int fd = connectTo(target.path);
    if (fd < 0) return say(1, "node " + std::to_string(target.node) + ": " + std::strerror(errno));
    std::string line, rest;
    bool refused = false;
    if (!readGreeting(fd, line) || !understood(line, rest, refused)) {
        ::close(fd);
        return say(1, "node " + std::to_string(target.node) + " does not answer as a door's console");
    }
    if (refused) {
        ::close(fd);
        return say(1, "node " + std::to_string(target.node) + " refused: " + rest);
    }
    return attach(fd, target);
}

}  // namespace zt::tools
