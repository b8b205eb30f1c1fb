// Opening a line from its binding, and the layers every kind shares: reads
// and writes that never block, output held below the driver, UTF-8 for a
// modern caller and telnet for a raw socket.
#include "platform/fossil_line.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstddef>  // libtelnet.h needs size_t declared first
#include <libtelnet.h>

namespace zt::platform {

namespace {

// Encoded output held for door bytes; the driver's own ring holds the rest.
constexpr std::size_t kHoldBytes = 16384;
// Answers to the peer's negotiation are dropped beyond this, so a peer that
// floods requests and never reads cannot grow the buffer.
constexpr std::size_t kReplyLimit = 2 * kHoldBytes;
constexpr std::size_t kEncodeChunk = 1024;
// Written output is cut off the front of the buffer once this much of it has gone.
constexpr std::size_t kCompactAt = 32768;

const char kBindingHelp[] =
    " (use stdio, fd:N, telnet-fd:N, connect:HOST:PORT, telnet:HOST:PORT or /dev/...)";

LineState* State(Line& line) {
    auto* st = static_cast<LineState*>(line.kind);
    return st && !st->released ? st : nullptr;
}

bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

// >0 bytes read, 0 none now, -1 gone (end of input or an error).
long RawRead(const LineFd& io, uint8_t* p, std::size_t n) {
    ssize_t r = io.socket ? ::recv(io.fd, p, n, MSG_DONTWAIT) : ::read(io.fd, p, n);
    if (r > 0) return r;
    if (r < 0 && WouldBlock(errno)) return 0;
    return -1;
}

// A write to a pipe whose reader has gone must fail with EPIPE, not end the
// program: SIGPIPE is blocked around it and a signal it raised is taken back.
ssize_t PipeWrite(int fd, const uint8_t* p, std::size_t n) {
    sigset_t pipeSet, old, pending;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigemptyset(&pending);
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    ssize_t r = ::write(fd, p, n);
    int e = errno;
    if (r < 0 && e == EPIPE && !wasPending) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return r;
}

// >=0 bytes written (0: no room now), -1 gone.
long RawWrite(const LineFd& io, const uint8_t* p, std::size_t n) {
    ssize_t r;
    if (io.socket)
        r = ::send(io.fd, p, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    else if (io.pipe)
        r = PipeWrite(io.fd, p, n);
    else
        r = ::write(io.fd, p, n);
    if (r >= 0) return r;
    return WouldBlock(errno) ? 0 : -1;
}

void MarkGone(Line& line) { line.gone = true; }

// Length of the encoded unit at p: one door byte's encoding, or one telnet
// command. Used to cut the buffer only between units.
std::size_t UnitLength(const LineState& st, const uint8_t* p, std::size_t avail) {
    std::size_t len = 1;
    if (st.telnet && p[0] == 0xFF) {
        len = 2;
        if (avail >= 2 && p[1] >= TELNET_WILL && p[1] <= TELNET_DONT) len = 3;
    } else if (st.utf8 && p[0] >= 0xC0) {
        len = p[0] >= 0xF0 ? 4 : p[0] >= 0xE0 ? 3 : 2;
    }
    return len < avail ? len : avail;
}

// The start of the unit that holds offset pos (the buffer starts on a unit).
std::size_t UnitStart(const LineState& st, std::size_t pos) {
    auto* p = reinterpret_cast<const uint8_t*>(st.outBuf.data());
    std::size_t size = st.outBuf.size(), at = 0;
    while (at < pos) {
        std::size_t len = UnitLength(st, p + at, size - at);
        if (at + len > pos) break;
        at += len;
    }
    return at;
}

std::size_t Held(const LineState& st) { return st.outBuf.size() - st.outPos; }

// Writes out what the buffer holds as far as the descriptor takes it.
// False when the line has gone.
bool Flush(Line& line, LineState& st) {
    while (st.outPos < st.outBuf.size()) {
        long w = RawWrite(st.out, reinterpret_cast<const uint8_t*>(st.outBuf.data()) + st.outPos,
                          st.outBuf.size() - st.outPos);
        if (w < 0) {
            MarkGone(line);
            return false;
        }
        if (w == 0) break;
        st.outPos += static_cast<std::size_t>(w);
        line.bytesOut += static_cast<uint64_t>(w);
    }
    if (st.outPos == st.outBuf.size()) {
        st.outBuf.clear();
        st.outPos = 0;
    } else if (st.outPos >= kCompactAt) {
        std::size_t cut = UnitStart(st, st.outPos);
        st.outBuf.erase(0, cut);
        st.outPos -= cut;
    }
    return true;
}

// ---- input layers ----

void Deliver(LineState& st, uint8_t b) {
    if (st.utf8) {
        int c = Utf8ToCp437(st.decoder, b);
        if (c < 0) return;
        b = static_cast<uint8_t>(c);
    }
    if (st.recvLen < st.recvCap) st.recvDst[st.recvLen++] = b;
}

void DeliverTelnetData(LineState& st, const uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        uint8_t b = p[i];
        // A telnet caller's Enter is CR NUL or CR LF: the door sees CR.
        if (st.afterCr) {
            st.afterCr = false;
            if (b == 0 || b == '\n') continue;
        }
        if (b == '\r') st.afterCr = true;
        Deliver(st, b);
    }
}

// Some library versions leave the error code of this warning unset, so the
// code is read as a plain int and the message is checked too.
bool IsSubnegotiationOverflow(const telnet_event_t& ev) {
    int code = 0;
    std::memcpy(&code, &ev.error.errcode, sizeof code);
    return code == TELNET_EOVERFLOW || (ev.error.msg && std::strstr(ev.error.msg, "subnegotiation buffer"));
}

// A client cycles through its terminal types on each request and says the
// last (or the first) again when it has no more.
constexpr std::size_t kMaxTypes = 16;
constexpr std::size_t kMaxTypeLength = 40;

void NoteTerminalType(LineState& st, const char* raw) {
    std::string name;
    for (const char* c = raw ? raw : ""; *c && name.size() < kMaxTypeLength; ++c)
        if (*c > ' ' && *c < 0x7F) name.push_back(*c);
    auto& t = st.term.types;
    if (name.empty() || (!t.empty() && (name == t.back() || name == t.front()))) {
        st.term.typesDone = true;
        return;
    }
    t.push_back(name);
    if (t.size() >= kMaxTypes)
        st.term.typesDone = true;
    else
        telnet_ttype_send(st.tn);
}

void OnTelnetEvent(telnet_t*, telnet_event_t* ev, void* user) {
    auto& st = *static_cast<LineState*>(user);
    switch (ev->type) {
    case TELNET_EV_DATA:
        if (!st.sbOverflow && !st.protocolFailed)
            DeliverTelnetData(st, reinterpret_cast<const uint8_t*>(ev->data.buffer), ev->data.size);
        break;
    case TELNET_EV_SEND:
        if (st.inRecv && Held(st) + ev->data.size > kReplyLimit) break;
        st.outBuf.append(ev->data.buffer, ev->data.size);
        break;
    case TELNET_EV_IAC:
        if (ev->iac.cmd == TELNET_SE) st.sbOverflow = false;
        break;
    case TELNET_EV_WARNING:
        // An oversized subnegotiation: the parser gives up on it and would
        // pass its remainder on as data; that is dropped up to its IAC SE.
        if (IsSubnegotiationOverflow(*ev)) st.sbOverflow = true;
        break;
    case TELNET_EV_WILL:
        if (!st.term.asked) break;
        if (ev->neg.telopt == TELNET_TELOPT_NAWS) st.term.sizeAgreed = true;
        // Agreed to tell its terminal type: ask for the first name.
        if (ev->neg.telopt == TELNET_TELOPT_TTYPE) {
            st.term.typeAgreed = true;
            telnet_ttype_send(st.tn);
        }
        break;
    case TELNET_EV_WONT:
        if (ev->neg.telopt == TELNET_TELOPT_TTYPE) st.term.typeRefused = true;
        if (ev->neg.telopt == TELNET_TELOPT_NAWS) st.term.sizeRefused = true;
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (ev->sub.telopt == TELNET_TELOPT_NAWS && ev->sub.size >= 4 && st.term.asked) {
            auto* b = reinterpret_cast<const uint8_t*>(ev->sub.buffer);
            st.term.cols = b[0] << 8 | b[1];
            st.term.rows = b[2] << 8 | b[3];
        }
        break;
    case TELNET_EV_TTYPE:
        if (ev->ttype.cmd == TELNET_TTYPE_IS && st.term.asked && !st.term.typesDone)
            NoteTerminalType(st, ev->ttype.name);
        break;
    case TELNET_EV_COMPRESS:
        // Compression was never offered; a peer that starts it anyway is not
        // a caller the door can talk to.
        if (ev->compress.state) st.protocolFailed = true;
        break;
    case TELNET_EV_ERROR:
        st.protocolFailed = true;
        break;
    default:
        break;
    }
}

// What the door offers and accepts: it echoes, needs no go-ahead, and sends
// and takes 8-bit bytes.
const telnet_telopt_t kTelopts[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

bool StartTelnet(LineState& st, std::string& error) {
    st.tn = telnet_init(kTelopts, OnTelnetEvent, 0, &st);
    if (!st.tn) {
        error = st.name + ": cannot start telnet";
        return false;
    }
    telnet_negotiate(st.tn, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(st.tn, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(st.tn, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(st.tn, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(st.tn, TELNET_DO, TELNET_TELOPT_SGA);
    return true;
}

// ---- the operations ----

long OpRead(Line& line, uint8_t* p, std::size_t n) {
    LineState* st = State(line);
    if (!st || line.gone) return -1;
    if (n == 0) return 0;
    if (!st->telnet && !st->utf8) {
        long r = RawRead(st->in, p, n);
        if (r < 0) MarkGone(line);
        return r;
    }
    // The layers only ever shrink input, so n raw bytes fit in p.
    uint8_t raw[4096];
    st->recvDst = p;
    st->recvLen = 0;
    st->recvCap = n;
    // Commands alone produce nothing; read on a little while more is there.
    for (int round = 0; round < 8 && st->recvLen == 0; ++round) {
        std::size_t want = n < sizeof raw ? n : sizeof raw;
        long r = RawRead(st->in, raw, want);
        if (r < 0) {
            MarkGone(line);
            return -1;
        }
        if (r == 0) break;
        if (st->telnet) {
            st->inRecv = true;
            telnet_recv(st->tn, reinterpret_cast<const char*>(raw), static_cast<std::size_t>(r));
            st->inRecv = false;
            if (st->protocolFailed) {
                MarkGone(line);
                return -1;
            }
        } else {
            for (long i = 0; i < r; ++i) Deliver(*st, raw[i]);
        }
        if (static_cast<std::size_t>(r) < want) break;
    }
    if (st->telnet && Held(*st) && !Flush(line, *st)) return -1;
    st->recvDst = nullptr;
    return static_cast<long>(st->recvLen);
}

void Encode(LineState& st, const uint8_t* p, std::size_t n) {
    const char* src = reinterpret_cast<const char*>(p);
    std::size_t len = n;
    if (st.utf8) {
        st.scratch.clear();
        for (std::size_t i = 0; i < n; ++i) AppendCp437ForCaller(st.scratch, st.toCaller, p[i]);
        src = st.scratch.data();
        len = st.scratch.size();
    }
    // Telnet doubles 0xFF; a piece without one goes out as it is, which is
    // all the library would do with it (the door never compresses).
    if (st.telnet && std::memchr(src, 0xFF, len))
        telnet_send(st.tn, src, len);
    else
        st.outBuf.append(src, len);
}

long OpWrite(Line& line, const uint8_t* p, std::size_t n) {
    LineState* st = State(line);
    if (!st || line.gone) return -1;
    if (Held(*st) && !Flush(line, *st)) return -1;
    // Bytes that are their own encoding go to the descriptor as they stand,
    // with no copy into the hold first: on a raw line all of them, on a
    // telnet line without UTF-8 the run before the first 0xFF.
    const bool raw = !st->telnet && !st->utf8;
    std::size_t asIs = raw ? n : 0, accepted = 0;
    if (st->telnet && !st->utf8 && !Held(*st) && n) {
        const void* iac = std::memchr(p, 0xFF, n);
        asIs = iac ? static_cast<std::size_t>(static_cast<const uint8_t*>(iac) - p) : n;
    }
    if (!Held(*st) && asIs) {
        long w = RawWrite(st->out, p, asIs);
        if (w < 0) {
            MarkGone(line);
            return -1;
        }
        accepted = static_cast<std::size_t>(w);
        line.bytesOut += static_cast<uint64_t>(w);
    }
    // What the descriptor did not take is held, up to the limit.
    const bool full = accepted < asIs;
    if (full && Held(*st) < kHoldBytes) {
        std::size_t take = kHoldBytes - Held(*st);
        if (take > asIs - accepted) take = asIs - accepted;
        st->outBuf.append(reinterpret_cast<const char*>(p) + accepted, take);
        accepted += take;
    }
    if (raw || full) return static_cast<long>(accepted);
    // Encoded a piece at a time until the hold is full, then written in one
    // system call; again while the descriptor takes it all.
    while (accepted < n && Held(*st) < kHoldBytes) {
        do {
            std::size_t chunk = n - accepted < kEncodeChunk ? n - accepted : kEncodeChunk;
            st->toCaller.avatar = line.avatarCaller;
            Encode(*st, p + accepted, chunk);
            accepted += chunk;
        } while (accepted < n && Held(*st) < kHoldBytes);
        if (!Flush(line, *st)) return -1;
    }
    return static_cast<long>(accepted);
}

bool OpPending(Line& line) {
    LineState* st = State(line);
    if (!st || line.gone) return false;
    if (Held(*st) && !Flush(line, *st)) return false;
    return Held(*st) != 0;
}

bool OpCarrier(Line& line) {
    LineState* st = State(line);
    if (!st || line.gone) return false;
    return st->kind->carrier(line, *st) && !line.gone;
}

void OpSetDtr(Line& line, bool on) {
    LineState* st = State(line);
    if (!st || line.gone) return;
    st->kind->setDtr(line, *st, on);
}

void OpSetBreak(Line& line, bool on) {
    LineState* st = State(line);
    if (!st || line.gone) return;
    if (st->telnet && on && !st->breakOn) {
        st->inRecv = false;
        telnet_iac(st->tn, TELNET_BREAK);
        Flush(line, *st);
    }
    st->breakOn = on;
    if (st->kind->setBreak) st->kind->setBreak(line, *st, on);
}

void OpPurge(Line& line) {
    LineState* st = State(line);
    if (!st) return;
    // A unit already partly written is finished, so the caller never sees
    // half a character or half a telnet command.
    if (Held(*st)) {
        std::size_t start = UnitStart(*st, st->outPos);
        std::size_t cut = start;
        if (start < st->outPos)
            cut = start + UnitLength(*st, reinterpret_cast<const uint8_t*>(st->outBuf.data()) + start,
                                     st->outBuf.size() - start);
        st->outBuf.resize(cut);
        if (st->outPos >= st->outBuf.size()) {
            st->outBuf.clear();
            st->outPos = 0;
        }
    }
    if (st->kind->purge) st->kind->purge(line, *st);
    if (Held(*st)) Flush(line, *st);
}

void OpClose(Line& line) {
    auto* st = static_cast<LineState*>(line.kind);
    if (!st) return;
    LineRelease(line, *st);
    if (st->tn) telnet_free(st->tn);
    delete st;
    line.kind = nullptr;
}

LineTerminal* OpTerminal(Line& line) {
    LineState* st = State(line);
    return st && st->telnet ? &st->term : nullptr;
}

bool OpAskTerminal(Line& line) {
    LineState* st = State(line);
    if (!st || line.gone || !st->telnet) return false;
    st->term.asked = true;
    st->inRecv = false;
    telnet_negotiate(st->tn, TELNET_DO, TELNET_TELOPT_NAWS);
    telnet_negotiate(st->tn, TELNET_DO, TELNET_TELOPT_TTYPE);
    return Flush(line, *st);
}

bool OpUtf8(Line& line) {
    LineState* st = State(line);
    return st && st->utf8;
}

void OpUtf8On(Line& line) {
    LineState* st = State(line);
    if (!st || st->utf8) return;
    st->utf8 = true;
    st->decoder = Utf8Decoder{};
}

long OpQueued(Line& line) {
    LineState* st = State(line);
    if (!st || line.gone || !st->kind->queued) return -1;
    return st->kind->queued(line, *st);
}

const LineOps kLineOps = {OpRead,  OpWrite, OpPending,  OpCarrier,     OpSetDtr, OpSetBreak, OpPurge,
                          OpClose, OpTerminal, OpAskTerminal, OpUtf8,   OpUtf8On, OpQueued};

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

// ---- shared helpers for the kinds ----

void LinePrepareFd(LineFd& io, int fd, int acc) {
    io = LineFd{};
    io.fd = fd;
    struct stat sb {};
    if (::fstat(fd, &sb) != 0) return;
    io.tty = ::isatty(fd) == 1;
    io.pipe = S_ISFIFO(sb.st_mode);
    if (S_ISSOCK(sb.st_mode)) {
        io.socket = true;
        return;
    }
    if (S_ISREG(sb.st_mode) || S_ISBLK(sb.st_mode)) return;  // never blocks
    // O_NONBLOCK belongs to the open file description, which other holders
    // of the terminal or pipe share: a fresh description keeps it ours.
    if (S_ISCHR(sb.st_mode) || S_ISFIFO(sb.st_mode)) {
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        int own = ::open(path.c_str(), acc | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (own >= 0) {
            io.fd = own;
            io.owned = true;
            return;
        }
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
        io.restoreFlags = true;
        io.savedFlags = flags;
    }
}

void LineMakeRaw(termios& t) {
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

bool LineSetRaw(LineState& st, int fd, std::string& error) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) {
        error = st.name + ": cannot read terminal modes: " + std::strerror(errno);
        return false;
    }
    st.savedTerm = t;
    st.termSaved = true;
    st.termFd = fd;
    LineMakeRaw(t);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) {
        error = st.name + ": cannot set raw mode: " + std::strerror(errno);
        return false;
    }
    return true;
}

void LineRelease(Line& line, LineState& st) {
    if (!st.released) {
        st.released = true;
        if (st.termSaved && st.termFd >= 0) ::tcsetattr(st.termFd, TCSANOW, &st.savedTerm);
        // Reverse order: when both ends share one description the first
        // saved flags are the original ones.
        if (st.out.restoreFlags) ::fcntl(st.out.fd, F_SETFL, st.out.savedFlags);
        if (st.in.restoreFlags) ::fcntl(st.in.fd, F_SETFL, st.in.savedFlags);
        if (st.restoreDelay && st.in.fd >= 0) {
            int off = 0;
            ::setsockopt(st.in.fd, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
        }
        int closed[3];
        int nClosed = 0;
        auto closeOnce = [&](int fd) {
            if (fd < 0) return;
            for (int i = 0; i < nClosed; ++i)
                if (closed[i] == fd) return;
            closed[nClosed++] = fd;
            ::close(fd);
        };
        if (st.in.owned) closeOnce(st.in.fd);
        if (st.out.owned) closeOnce(st.out.fd);
        closeOnce(st.keepFd);
        if (st.diagFd >= 0) ::close(st.diagFd);
        st.in.fd = st.out.fd = st.keepFd = st.diagFd = -1;
        st.outBuf.clear();
        st.outPos = 0;
    }
    line.inFd = line.outFd = -1;
    line.gone = true;
}

long LineOutQueued(Line& line, LineState& st) {
    if (line.gone || st.out.fd < 0) return -1;
    if (st.out.socket) return LineSocketQueued(st);
    int q = 0;
    if (st.out.tty && ::ioctl(st.out.fd, TIOCOUTQ, &q) == 0) return q;
    if (st.out.pipe && ::ioctl(st.out.fd, FIONREAD, &q) == 0) return q;  // either end counts what is unread
    return -1;
}

bool LineProbeGone(LineState& st) {
    if (st.in.fd < 0) return true;
    if (st.in.socket) {
        uint8_t b;
        ssize_t r = ::recv(st.in.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
        return r == 0 || (r < 0 && !WouldBlock(errno));
    }
    pollfd fds[2] = {{st.in.fd, POLLIN, 0}, {st.out.fd, 0, 0}};
    int n = st.out.fd >= 0 && st.out.fd != st.in.fd ? 2 : 1;
    if (::poll(fds, static_cast<nfds_t>(n), 0) <= 0) return false;
    short in = fds[0].revents;
    if (in & (POLLNVAL | POLLERR)) return true;
    // A hung-up terminal is gone; a pipe is gone once its last byte is read.
    if ((in & POLLHUP) && (st.in.tty || !(in & POLLIN))) return true;
    return n == 2 && (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL));
}

bool LineParseHostPort(const std::string& text, std::string& host, int& port, bool allowZero) {
    std::string portText = text;
    host.clear();
    std::size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        portText = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
    }
    if (portText.empty() || portText.size() > 5) return false;
    long v = 0;
    for (char c : portText) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v > 65535 || (v == 0 && !allowZero)) return false;
    port = static_cast<int>(v);
    return true;
}

// ---- opening ----

bool LineOpen(Line& line, const std::string& binding, std::string& error) {
    line = Line{};
    line.binding = binding;

    auto st = new LineState;
    std::size_t comma = binding.find(',');
    st->name = binding.substr(0, comma);
    while (comma != std::string::npos) {
        std::size_t next = binding.find(',', comma + 1);
        std::string option = binding.substr(comma + 1, next == std::string::npos ? next : next - comma - 1);
        if (option == "utf8") {
            st->utf8 = true;
        } else {
            error = "bad binding '" + binding + "': unknown option '" + option + "' (only ,utf8)";
            delete st;
            return false;
        }
        comma = next;
    }

    const std::string& base = st->name;
    bool ok;
    if (base == "stdio")
        ok = LineOpenStdio(*st, error);
    else if (StartsWith(base, "fd:"))
        ok = LineOpenFd(*st, base.substr(3), false, error);
    else if (StartsWith(base, "telnet-fd:"))
        ok = LineOpenFd(*st, base.substr(10), true, error);
    else if (StartsWith(base, "connect:"))
        ok = LineOpenConnect(*st, base.substr(8), error);
    else if (StartsWith(base, "telnet:"))
        ok = LineOpenListen(*st, base.substr(7), error);
    else if (StartsWith(base, "/dev/") && base.size() > 5)
        ok = LineOpenSerial(*st, base, error);
    else {
        error = "bad binding '" + binding + "'" + kBindingHelp;
        ok = false;
    }
    if (ok && st->telnet) ok = StartTelnet(*st, error);
    if (!ok) {
        LineRelease(line, *st);
        if (st->tn) telnet_free(st->tn);
        delete st;
        line = Line{};
        line.binding = binding;
        return false;
    }

    line.ops = &kLineOps;
    line.inFd = st->in.fd;
    line.outFd = st->out.fd;
    line.reservesStdio = st->reservesStdio;
    line.carrierFromReads = st->kind->carrierFromReads;
    line.dropsCaller = st->dropsCaller;
    line.kind = st;
    // The opening negotiation; a caller who has left already shows as carrier loss.
    if (st->telnet) Flush(line, *st);
    return true;
}

}  // namespace zt::platform
