#include "platform/consoleserver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/cp437.h"
#include "platform/terminal.h"
#include "platform/termview.h"

namespace zt::platform {

namespace {

// How long an unfinished key sequence from a console waits for its rest,
// as on the sysop's terminal.
constexpr int64_t kPrefixWaitMs = 50;
// A message is at most a keys message: type, count, 255 bytes.
constexpr std::size_t kMaxMessage = 2 + 255;

struct Console {
    int fd = -1;
    std::string in;                  // the start of a message not complete yet
    std::unique_ptr<TermView> view;  // made when the console attaches
    KeyDecoder decoder;
    int64_t lastByteMs = 0;
    int64_t stalledSinceMs = -1;  // its output has not moved since then
    bool drop = false;
};

struct ServerState {
    int listenFd = -1;
    std::string path;
    std::string greeting;
    std::vector<Console> consoles;
    uint32_t servedIdleWait = 0;
};
ServerState S;

std::string Reason(int e) { return std::strerror(e); }

void sendLine(int fd, const std::string& line) { ::send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL); }

bool fillAddress(const std::string& path, sockaddr_un& a) {
    a = sockaddr_un{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The directory of the sockets: made for the door's user alone, or already
// that user's and closed to everyone else.
std::string checkDir(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) {
        ::chmod(dir.c_str(), 0700);  // whatever the umask left
        return {};
    }
    if (errno != EEXIST) return dir + ": " + Reason(errno);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return dir + ": " + Reason(errno);
    if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
    if (st.st_uid != ::geteuid())
        return dir + " belongs to uid " + std::to_string(st.st_uid) + ", not to the door's user (uid " +
               std::to_string(::geteuid()) + ")";
    if (st.st_mode & 077) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return dir + " is open to other users (mode " + mode + "; make it 0700)";
    }
    return {};
}

// A socket file no door answers on any more: one left by a door that ended
// without closing it.
bool stale(const sockaddr_un& a) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool refused = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

// Only the door's own user and root may see the screen and press the keys.
bool peerAllowed(int fd, std::string& why) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        why = "its user cannot be told";
        return false;
    }
    if (cred.uid == ::geteuid() || cred.uid == 0) return true;
    why = "uid " + std::to_string(cred.uid) + " may not attach (only uid " + std::to_string(::geteuid()) +
          ", the BBS's user, and root)";
    return false;
}

void acceptNew() {
    for (int round = 0; round < kConsoleMaxAttached; ++round) {
        int fd = ::accept4(S.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string why;
        if (!peerAllowed(fd, why)) {
            sendLine(fd, kConsoleRefusal + why + "\n");
            ::close(fd);
            continue;
        }
        if (S.consoles.size() >= static_cast<std::size_t>(kConsoleMaxAttached)) {
            sendLine(fd, std::string(kConsoleRefusal) + "this node has " + std::to_string(kConsoleMaxAttached) +
                             " consoles already\n");
            ::close(fd);
            continue;
        }
        sendLine(fd, S.greeting);
        Console c;
        c.fd = fd;
        S.consoles.push_back(std::move(c));
    }
}

uint16_t word(const std::string& s, std::size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

void feedKeys(Console& c, const uint8_t* p, std::size_t n, void (*keys)(const uint8_t*, std::size_t)) {
    for (std::size_t i = 0; i < n; ++i) {
        uint8_t k[16];
        std::size_t got = KeyDecoderFeed(c.decoder, p[i], k, sizeof k);
        if (got) keys(k, got);
    }
    c.lastByteMs = CoarseMonoMs();
}

// Acts on the complete messages at the start of c.in.
void takeMessages(Console& c, void (*keys)(const uint8_t*, std::size_t)) {
    std::size_t at = 0;
    while (at < c.in.size() && !c.drop) {
        const uint8_t type = static_cast<uint8_t>(c.in[at]);
        const std::size_t left = c.in.size() - at;
        if (type == kConsoleAttach || type == kConsoleResize) {
            if (left < 6) break;
            int cols = word(c.in, at + 1), rows = word(c.in, at + 3);
            const uint8_t flags = static_cast<uint8_t>(c.in[at + 5]);
            at += 6;
            if (type == kConsoleResize && !c.view) continue;
            if (!c.view) {
                c.view = std::make_unique<TermView>();
                c.view->fd = c.fd;
                c.view->socket = true;
            }
            c.view->cols = cols > 0 ? std::min(cols, 1000) : kScreenCols;
            c.view->rows = rows > 0 ? std::min(rows, 1000) : kScreenRows;
            c.view->linuxConsole = flags & kConsoleLinuxFlag;
            TermViewRedraw(*c.view);
            TermViewDraw(*c.view);  // the current screen at once
        } else if (type == kConsoleKeys) {
            if (left < 2) break;
            const std::size_t n = static_cast<uint8_t>(c.in[at + 1]);
            if (left < 2 + n) break;
            if (c.view) feedKeys(c, reinterpret_cast<const uint8_t*>(c.in.data()) + at + 2, n, keys);
            at += 2 + n;
        } else {
            c.drop = true;  // not a console
        }
    }
    c.in.erase(0, at);
}

void readConsole(Console& c, void (*keys)(const uint8_t*, std::size_t)) {
    char buf[512];
    for (int round = 0; round < 4 && !c.drop; ++round) {
        ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c.in.append(buf, static_cast<std::size_t>(n));
            takeMessages(c, keys);
            if (c.in.size() > kMaxMessage) c.drop = true;
            if (static_cast<std::size_t>(n) < sizeof buf) return;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        c.drop = true;  // detached, or gone
    }
}

void dropMarked() {
    auto& v = S.consoles;
    for (auto& c : v)
        if (c.drop || (c.view && c.view->gone)) {
            ::close(c.fd);
            c.fd = -1;
        }
    v.erase(std::remove_if(v.begin(), v.end(), [](const Console& c) { return c.fd < 0; }), v.end());
    if (v.empty()) v.shrink_to_fit();  // nothing kept while nobody watches
}

}  // namespace

std::string ConsoleDefaultDir(unsigned uid) { return kConsoleDefaultDirPrefix + std::to_string(uid); }

std::string ConsoleSocketPath(const std::string& dir, int node) {
    return dir + (!dir.empty() && dir.back() == '/' ? "" : "/") + "node-" + std::to_string(node) + ".sock";
}

int ConsoleSocketNode(const std::string& name) {
    const std::string head = "node-", tail = ".sock";
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    std::string digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    if (digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::atoi(digits.c_str());
}

std::string ConsoleServerOpen(int node, const std::string& title) {
    ConsoleServerClose();
    const char* dir = std::getenv(kConsoleDirVariable);
    if (!dir || !*dir) return {};
    if (std::string why = checkDir(dir); !why.empty()) return why;
    const std::string path = ConsoleSocketPath(dir, node);
    sockaddr_un a;
    if (!fillAddress(path, a)) return path + ": the path is too long for a socket";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return "cannot make a socket: " + Reason(errno);
    int r = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    if (r != 0 && errno == EADDRINUSE && stale(a)) {
        ::unlink(path.c_str());
        r = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } else if (r != 0 && errno == EADDRINUSE) {
        ::close(fd);
        return path + ": another door offers node " + std::to_string(node) + "'s console";
    }
    if (r != 0 || ::listen(fd, kConsoleMaxAttached) != 0) {
        std::string why = path + ": " + Reason(errno);
        ::close(fd);
        return why;
    }
    ::chmod(path.c_str(), 0600);
    S.listenFd = fd;
    S.path = path;
    std::string shown;
    for (char ch : title) AppendUtf8(shown, Cp437ToUnicode(static_cast<uint8_t>(ch)));
    S.greeting = kConsoleGreeting + std::string("node ") + std::to_string(node) + " pid " +
                 std::to_string(::getpid()) + ": " + shown + "\n";
    S.servedIdleWait = IdleWaitSerial();
    return {};
}

bool ConsoleServerListening() { return S.listenFd >= 0; }

bool ConsoleServerAttached() {
    for (const auto& c : S.consoles)
        if (c.view) return true;
    return false;
}

int ConsoleServerWaitFds(WaitFd* out, int room) {
    int n = 0;
    if (S.listenFd >= 0 && n < room) out[n++] = WaitFd{S.listenFd, POLLIN};
    for (const auto& c : S.consoles)
        if (n < room) out[n++] = WaitFd{c.fd, POLLIN};
    return n;
}

void ConsoleServerService(void (*keys)(const uint8_t* p, std::size_t n), bool look) {
    if (S.listenFd < 0) return;
    const bool fresh = IdleWaitSerial() != S.servedIdleWait;
    S.servedIdleWait = IdleWaitSerial();
    if (look || (fresh && (IdleWaitEvents(S.listenFd) & POLLIN))) acceptNew();
    if (S.consoles.empty()) return;
    for (auto& c : S.consoles) {
        if (look || (fresh && (IdleWaitEvents(c.fd) & (POLLIN | POLLHUP | POLLERR)))) readConsole(c, keys);
        if (c.decoder.len && CoarseMonoMs() - c.lastByteMs >= kPrefixWaitMs) {
            uint8_t k[32];
            std::size_t got = KeyDecoderTimeout(c.decoder, k, sizeof k);
            if (got) keys(k, got);
        }
    }
    dropMarked();
}

bool ConsoleServerKeyPending() {
    for (const auto& c : S.consoles)
        if (c.decoder.len) return true;
    return false;
}

void ConsoleServerDraw(int bells) {
    if (S.consoles.empty()) return;
    int64_t now = CoarseMonoMs();
    for (auto& c : S.consoles) {
        if (!c.view) continue;
        if (TermViewDraw(*c.view, bells)) {
            c.stalledSinceMs = -1;
        } else if (c.stalledSinceMs < 0) {
            c.stalledSinceMs = now;
        } else if (now - c.stalledSinceMs > kConsoleStallMs) {
            c.drop = true;  // it stopped reading: the door does not wait for it
        }
    }
    dropMarked();
}

void ConsoleServerClose() {
    for (auto& c : S.consoles) c.drop = true;
    dropMarked();
    if (S.listenFd >= 0) {
        ::close(S.listenFd);
        ::unlink(S.path.c_str());
    }
    S = ServerState{};
}

}  // namespace zt::platform
