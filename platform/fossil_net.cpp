// Lines over a socket: one the BBS hands over (fd:N, telnet-fd:N), one the
// door connects itself (connect:), and a sysop's own test call (telnet:).
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <linux/unix_diag.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/fossil_line.h"
#include "platform/signals.h"

namespace zt::platform {

void (*LineListeningHook)(int port) = nullptr;

namespace {

constexpr int kConnectTimeoutMs = 10000;

bool NetCarrier(Line& line, LineState& st) {
    if (LineProbeGone(st)) {
        line.gone = true;
        return false;
    }
    return true;
}

// Lowering DTR hangs up: the connection is shut down even where the BBS
// still holds a copy of the descriptor.
void NetSetDtr(Line& line, LineState& st, bool on) {
    if (on) return;
    if (st.in.socket && st.in.fd >= 0) ::shutdown(st.in.fd, SHUT_RDWR);
    LineRelease(line, st);
}

// How LineSocketQueued looks at a socket's queue.
enum QueueHow { kQueueUnknown = 0, kQueueNone, kQueueOutq, kQueuePeer };

// Asks the kernel about the local socket with this inode: what it shows
// (UDIAG_SHOW_PEER or UDIAG_SHOW_RQLEN) comes back in value. False when it
// cannot tell.
bool AskUnixDiag(int diagFd, unsigned inode, unsigned show, unsigned& value) {
    struct {
        nlmsghdr head;
        unix_diag_req req;
    } ask{};
    ask.head.nlmsg_len = sizeof ask;
    ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.head.nlmsg_flags = NLM_F_REQUEST;
    ask.req.sdiag_family = AF_UNIX;
    ask.req.udiag_states = ~0u;
    ask.req.udiag_ino = inode;
    ask.req.udiag_show = show;
    ask.req.udiag_cookie[0] = ask.req.udiag_cookie[1] = ~0u;  // any socket with this inode
    static uint32_t seq = 0;
    ask.head.nlmsg_seq = ++seq;
    if (::send(diagFd, &ask, sizeof ask, MSG_DONTWAIT) != static_cast<ssize_t>(sizeof ask)) return false;
    // The answer is queued before send returns; one left from an earlier
    // question is passed over.
    alignas(nlmsghdr) char reply[1024];
    auto* head = reinterpret_cast<nlmsghdr*>(reply);
    ssize_t n;
    do {
        n = ::recv(diagFd, reply, sizeof reply, MSG_DONTWAIT);
        if (n < 0 || !NLMSG_OK(head, static_cast<unsigned>(n))) return false;
    } while (head->nlmsg_seq != ask.head.nlmsg_seq);
    if (head->nlmsg_type != SOCK_DIAG_BY_FAMILY || head->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
        return false;
    auto* msg = static_cast<unix_diag_msg*>(NLMSG_DATA(head));
    int len = static_cast<int>(head->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
    for (auto* a = reinterpret_cast<rtattr*>(msg + 1); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if (show == UDIAG_SHOW_PEER && a->rta_type == UNIX_DIAG_PEER && RTA_PAYLOAD(a) >= sizeof(uint32_t)) {
            std::memcpy(&value, RTA_DATA(a), sizeof(uint32_t));
            return true;
        }
        if (show == UDIAG_SHOW_RQLEN && a->rta_type == UNIX_DIAG_RQLEN && RTA_PAYLOAD(a) >= sizeof(unix_diag_rqlen)) {
            unix_diag_rqlen q;
            std::memcpy(&q, RTA_DATA(a), sizeof q);
            value = q.udiag_rqueue;
            return true;
        }
    }
    return false;
}

// A local stream socket's own count (SIOCOUTQ) is of whole buffers and falls
// only when the peer has read one to the end; the peer's unread bytes fall
// with every read. They are asked of the kernel's socket diagnostics.
bool StartPeerQueue(LineState& st) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int type = 0;
    socklen_t typeLen = sizeof type;
    if (::getsockname(st.out.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.ss_family != AF_UNIX ||
        ::getsockopt(st.out.fd, SOL_SOCKET, SO_TYPE, &type, &typeLen) != 0 || type != SOCK_STREAM)
        return false;
    struct stat sb {};
    if (::fstat(st.out.fd, &sb) != 0) return false;
    st.diagFd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    unsigned peer = 0;
    if (st.diagFd >= 0 && AskUnixDiag(st.diagFd, static_cast<unsigned>(sb.st_ino), UDIAG_SHOW_PEER, peer) && peer) {
        st.peerInode = peer;
        return true;
    }
    if (st.diagFd >= 0) ::close(st.diagFd);
    st.diagFd = -1;
    return false;
}

}  // namespace

long LineSocketQueued(LineState& st) {
    if (st.queueHow == kQueueUnknown) st.queueHow = StartPeerQueue(st) ? kQueuePeer : kQueueOutq;
    if (st.queueHow == kQueuePeer) {
        unsigned unread = 0;
        return AskUnixDiag(st.diagFd, st.peerInode, UDIAG_SHOW_RQLEN, unread) ? static_cast<long>(unread) : -1;
    }
    int q = 0;
    if (st.queueHow == kQueueOutq && ::ioctl(st.out.fd, SIOCOUTQ, &q) == 0) return q;
    st.queueHow = kQueueNone;
    return -1;
}

namespace {

const LineKindOps kNetOps = {NetCarrier, NetSetDtr, nullptr, nullptr, true, LineOutQueued};

// A socket the line made itself: non-blocking, and no small-packet delay on
// a caller's echo.
void UseOwnSocket(LineState& st, int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    st.in = LineFd{};
    st.in.fd = fd;
    st.in.owned = true;
    st.in.socket = true;
    st.out = st.in;
    st.out.owned = false;
}

std::string Reason(int e) { return std::strerror(e); }

// An address to connect to or listen on.
struct Addr {
    sockaddr_storage ss{};
    socklen_t len = 0;
    int family = AF_UNSPEC;
};

// The addresses of host: a numeric IPv4 or IPv6 address, or "localhost"
// (both loopbacks). Names are not looked up: a line's host is this machine
// or its BBS's, and a lookup needs the system's name service, which a
// static program (the door, and the kit's doors) cannot load safely.
bool Resolve(LineState& st, const std::string& host, int port, std::vector<Addr>& out, std::string& error) {
    auto add = [&](const char* text) {
        Addr a;
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a.ss);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&a.ss);
        if (::inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(static_cast<uint16_t>(port));
            a.len = sizeof *v4;
        } else if (::inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(static_cast<uint16_t>(port));
            a.len = sizeof *v6;
        } else {
            return false;
        }
        a.family = a.ss.ss_family;
        out.push_back(a);
        return true;
    };
    if (host == "localhost") {
        add("127.0.0.1");
        add("::1");
        return true;
    }
    if (add(host.c_str())) return true;
    error = st.name + ": cannot use '" + host + "': give a numeric address or localhost";
    return false;
}

// Waits (bounded) for a non-blocking connect to finish; 0 or an errno.
int FinishConnect(int fd) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0) {
            if (errno == EINTR && !StopSignalled) continue;
            return errno == EINTR ? EINTR : errno;
        }
        if (r == 0) return ETIMEDOUT;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
        return err;
    }
}

}  // namespace

bool LineOpenFd(LineState& st, const std::string& number, bool telnet, std::string& error) {
    st.kind = &kNetOps;
    st.telnet = telnet;
    // A raw telnet socket is the caller's own connection; one whose telnet
    // the BBS speaks is the BBS's (a relay, or a socket it goes on serving).
    st.dropsCaller = telnet;
    long v = 0;
    bool digits = !number.empty() && number.size() <= 9;
    for (char c : number) {
        if (c < '0' || c > '9') digits = false;
        else v = v * 10 + (c - '0');
    }
    if (!digits) {
        error = "bad binding '" + st.name + "': N must be a descriptor number";
        return false;
    }
    int fd = static_cast<int>(v);
    if (::fcntl(fd, F_GETFD) < 0) {
        error = st.name + " is not an open descriptor";
        return false;
    }
    struct stat sb {};
    if (::fstat(fd, &sb) != 0) {
        error = st.name + ": " + Reason(errno);
        return false;
    }
    if (S_ISSOCK(sb.st_mode)) {
        int type = 0;
        socklen_t len = sizeof type;
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) {
            error = st.name + " is not a stream socket";
            return false;
        }
        sockaddr_storage peer{};
        socklen_t plen = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) {
            error = st.name + " is not a connected socket";
            return false;
        }
    } else if (!::isatty(fd)) {
        error = st.name + " is neither a connected stream socket nor a terminal";
        return false;
    }
    // The door owns the descriptor now and closes it at the end.
    st.keepFd = fd;
    if (::isatty(fd) && !LineSetRaw(st, fd, error)) return false;
    LinePrepareFd(st.in, fd, O_RDWR);
    st.out = st.in;
    st.out.owned = false;  // closed once, through in
    // A TCP socket from the BBS may still delay small packets: the end of a
    // screen would then wait for the caller's acknowledgement. Switched off
    // while the door has the line, and back at the end.
    int noDelay = 1;
    socklen_t len = sizeof noDelay;
    if (S_ISSOCK(sb.st_mode) && ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &len) == 0 && !noDelay) {
        int one = 1;
        st.restoreDelay = ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
    }
    return true;
}

bool LineOpenConnect(LineState& st, const std::string& where, std::string& error) {
    st.kind = &kNetOps;
    std::string host;
    int port = 0;
    if (!LineParseHostPort(where, host, port, false)) {
        error = "bad binding '" + st.name + "' (use connect:HOST:PORT)";
        return false;
    }
    if (host.empty()) host = "127.0.0.1";
    std::vector<Addr> addrs;
    if (!Resolve(st, host, port, addrs, error)) return false;
    int lastErr = ECONNREFUSED;
    for (const Addr& a : addrs) {
        int fd = ::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        int err = 0;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.ss), a.len) != 0)
            err = errno == EINPROGRESS ? FinishConnect(fd) : errno;
        if (err == 0) {
            UseOwnSocket(st, fd);
            return true;
        }
        ::close(fd);
        lastErr = err;
        if (err == EINTR) break;  // asked to stop
    }
    error = st.name + ": cannot connect: " +
            (lastErr == EINTR ? std::string("stopped while connecting") : Reason(lastErr));
    return false;
}

bool LineOpenListen(LineState& st, const std::string& where, std::string& error) {
    st.kind = &kNetOps;
    st.telnet = true;
    st.dropsCaller = true;
    std::string host;
    int port = 0;
    if (!LineParseHostPort(where, host, port, true)) {
        error = "bad binding '" + st.name + "' (use telnet:HOST:PORT)";
        return false;
    }
    if (host.empty()) host = "127.0.0.1";  // the sysop's own machine unless told otherwise
    std::vector<Addr> addrs;
    if (!Resolve(st, host, port, addrs, error)) return false;
    int ls = -1, lastErr = EADDRNOTAVAIL;
    for (const Addr& a : addrs) {
        if (ls >= 0) break;
        ls = ::socket(a.family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (ls < 0) {
            lastErr = errno;
            continue;
        }
        int one = 1;
        ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(ls, reinterpret_cast<const sockaddr*>(&a.ss), a.len) != 0 || ::listen(ls, 1) != 0) {
            lastErr = errno;
            ::close(ls);
            ls = -1;
        }
    }
    if (ls < 0) {
        error = st.name + ": cannot listen: " + Reason(lastErr);
        return false;
    }
    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    int realPort = port;
    if (::getsockname(ls, reinterpret_cast<sockaddr*>(&bound), &blen) == 0) {
        if (bound.ss_family == AF_INET)
            realPort = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        else if (bound.ss_family == AF_INET6)
            realPort = ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    }
    if (LineListeningHook) LineListeningHook(realPort);
    int fd;
    for (;;) {
        fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) break;
        int e = errno;
        if (e == EINTR && !StopSignalled) continue;
        if (e == ECONNABORTED) continue;
        ::close(ls);
        error = st.name + (e == EINTR ? std::string(": stopped while waiting for a caller")
                                      : ": cannot accept a caller: " + Reason(e));
        return false;
    }
    ::close(ls);
    UseOwnSocket(st, fd);
    return true;
}

}  // namespace zt::platform
