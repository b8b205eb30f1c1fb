// The lines behind the serial driver: bindings, descriptors that never block,
// output held without loss, and the UTF-8 and telnet layers.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/cp437.h"
#include "platform/fossil.h"
#include "platform/fossil_line.h"
#include "support/testsupport.h"

using namespace zt::platform;

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point Deadline(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// Closes the line when a test ends, however it ends.
struct OpenLine {
    Line line;
    ~OpenLine() {
        if (line.ops) line.ops->close(line);
    }
    Line* operator->() { return &line; }
};

// Door side: reads until want bytes arrived, the line went, or ms passed.
std::string DoorRead(Line& line, std::size_t want, int ms = 5000) {
    std::string got;
    auto end = Deadline(ms);
    while (got.size() < want) {
        uint8_t buf[4096];
        long r = line.ops->read(line, buf, sizeof buf);
        if (r < 0) break;
        got.append(reinterpret_cast<char*>(buf), static_cast<std::size_t>(r));
        if (r > 0 || Clock::now() >= end) {
            if (r == 0) break;
            continue;
        }
        pollfd p{line.inFd, POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    return got;
}

bool DoorWrite(Line& line, const std::string& s, int ms = 5000) {
    std::size_t done = 0;
    auto end = Deadline(ms);
    while (Clock::now() < end) {
        long w = line.ops->write(line, reinterpret_cast<const uint8_t*>(s.data()) + done, s.size() - done);
        if (w < 0) return false;
        done += static_cast<std::size_t>(w);
        if (done == s.size() && !line.ops->pending(line)) return true;
        pollfd p{line.outFd, POLLOUT, 0};
        ::poll(&p, 1, 20);
    }
    return false;
}

// Peer side: reads until want bytes arrived or ms passed (want 0: until quiet).
std::string PeerRead(int fd, std::size_t want, int ms = 5000) {
    std::string got;
    auto end = Deadline(ms);
    while ((want == 0 || got.size() < want) && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, want == 0 ? 200 : 20) <= 0) {
            if (want == 0) break;
            continue;
        }
        char buf[8192];
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got.append(buf, static_cast<std::size_t>(r));
    }
    return got;
}

void PeerWrite(int fd, const std::string& s) {
    ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

// True once the line reports the caller gone (carrier off and read -1).
bool WaitGone(Line& line, int ms = 5000) {
    auto end = Deadline(ms);
    while (Clock::now() < end) {
        uint8_t b[256];
        if (!line.ops->carrier(line) && line.ops->read(line, b, sizeof b) < 0) return true;
        line.ops->read(line, b, sizeof b);
        ::usleep(10000);
    }
    return false;
}

std::string Utf8Of(const std::string& cp437, bool avatar = false) {
    std::string out;
    CallerUtf8 st;
    st.avatar = avatar;
    for (unsigned char c : cp437) AppendCp437ForCaller(out, st, c);
    return out;
}

// The negotiation a telnet line opens with: WILL ECHO, WILL SGA, WILL BINARY,
// DO BINARY, DO SGA.
const std::string kOpening("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00\xFF\xFD\x03", 15);

// Runs fn in a forked child (for tests that replace fds 0 and 1); its exit
// code, or -1 when it did not finish within 10 s.
int InChild(const std::function<int()>& fn) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int rc = fn();
        ::_exit(rc);
    }
    auto end = Deadline(10000);
    while (Clock::now() < end) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

int LoopbackListener(int& port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(s, 4);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

// A TCP connection over loopback: returns the accepted end (the door's), the
// connecting end (the caller's, with this receive buffer when given) in
// peer; -1 when it failed.
int LoopbackPair(int& peer, int rcvBuf = 0) {
    int port = 0;
    int ls = LoopbackListener(port);
    peer = ::socket(AF_INET, SOCK_STREAM, 0);
    if (rcvBuf > 0) ::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int door = ::connect(peer, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? ::accept(ls, nullptr, nullptr) : -1;
    ::close(ls);
    return door;
}

// ---------------------------------------------------------------- bindings

TEST(LineBinding, BadBindingsFailWithOneClearLine) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    int unconnected = ::socket(AF_INET, SOCK_STREAM, 0);
    int busyPort = 0;
    int busy = LoopbackListener(busyPort);
    int freePort = 0;
    ::close(LoopbackListener(freePort));  // nothing listens there any more
    std::string p = std::to_string(pipeFds[0]);

    struct Case {
        std::string binding, reason;
    } cases[] = {
        {"foo", "bad binding 'foo' (use stdio, fd:N, telnet-fd:N, connect:HOST:PORT, telnet:HOST:PORT or /dev/...)"},
        {"", "bad binding ''"},
        {"stdio,latin1", "unknown option 'latin1'"},
        {"stdio,utf8,", "unknown option ''"},
        {"fd:x7", "descriptor number"},
        {"fd:987654", "fd:987654 is not an open descriptor"},
        {"telnet-fd:987654,utf8", "telnet-fd:987654 is not an open descriptor"},
        {"fd:" + p, "fd:" + p + " is neither a connected stream socket nor a terminal"},
        {"fd:" + std::to_string(udp), "is not a stream socket"},
        {"fd:" + std::to_string(unconnected), "is not a connected socket"},
        {"connect:localhost", "(use connect:HOST:PORT)"},
        {"connect:127.0.0.1:0", "(use connect:HOST:PORT)"},
        {"connect:127.0.0.1:" + std::to_string(freePort), "cannot connect: Connection refused"},
        {"connect:bbs.example.org:23",
         "connect:bbs.example.org:23: cannot use 'bbs.example.org': give a numeric address or localhost"},
        {"telnet:127.0.0.1:70000", "(use telnet:HOST:PORT)"},
        {"telnet:127.0.0.1:" + std::to_string(busyPort),
         "telnet:127.0.0.1:" + std::to_string(busyPort) + ": cannot listen: Address already in use"},
        {"/dev/", "bad binding '/dev/'"},
        {"/dev/zt-no-such-device", "/dev/zt-no-such-device: cannot open: No such file or directory"},
        {"/dev/null", "/dev/null is not a serial device"},
        {"/dev/null@12345", "unsupported speed '12345'"},
    };
    for (const Case& c : cases) {
        Line line;
        std::string error;
        EXPECT_FALSE(LineOpen(line, c.binding, error)) << c.binding;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.binding << " -> " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(line.ops, nullptr) << c.binding;
        EXPECT_EQ(line.kind, nullptr) << c.binding;
    }
    // A descriptor refused is not taken: it is still open.
    EXPECT_EQ(::fcntl(pipeFds[0], F_GETFD), 0);
    for (int fd : {pipeFds[0], pipeFds[1], udp, unconnected, busy}) ::close(fd);
}

// ---------------------------------------------------------------- fd:N, connect:

TEST(FdLine, BytesBothWaysUnchangedThenPeerCloseIsCarrierLoss) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    OpenLine l;
    std::string error;
    ASSERT_TRUE(LineOpen(l.line, "fd:" + std::to_string(sv[0]), error)) << error;
    EXPECT_FALSE(l->reservesStdio);
    EXPECT_TRUE(l->ops->carrier(l.line));

    const std::string out("A\xFF\r\n\x00\xB3", 6);
    ASSERT_TRUE(DoorWrite(l.line, out));
    EXPECT_EQ(PeerRead(sv[1], out.size()), out);
    const std::string in("\r\0\xFF\x1B[A", 6);
    PeerWrite(sv[1], in);
    EXPECT_EQ(DoorRead(l.line, in.size()), in);

    ::close(sv[1]);
    EXPECT_TRUE(WaitGone(l.line));
    EXPECT_EQ(l->ops->write(l.line, reinterpret_cast<const uint8_t*>("x"), 1), -1);
    l->ops->close(l.line);
    l->ops->close(l.line);  // twice is harmless
    EXPECT_EQ(::fcntl(sv[0], F_GETFD), -1) << "the line owns the inherited descriptor";
}

TEST(FdLine, InheritedTcpSocketSendsSmallPiecesAtOnceWhileTheDoorHasIt) {
    int peer = -1;
    int door = LoopbackPair(peer);
    ASSERT_GE(door, 0);
    // The BBS keeps its own copy of the connection, as it does when it
    // hands a socket to a door.
    int bbs = ::dup(door);
    auto noDelay = [&] {
        int v = -1;
        socklen_t len = sizeof v;
        ::getsockopt(bbs, IPPROTO_TCP, TCP_NODELAY, &v, &len);
        return v;
    };
    ASSERT_EQ(noDelay(), 0);
    {
        OpenLine l;
        std::string error;
        ASSERT_TRUE(LineOpen(l.line, "telnet-fd:" + std::to_string(door), error)) << error;
        EXPECT_NE(noDelay(), 0);
    }
    EXPECT_EQ(noDelay(), 0) << "the BBS's socket is given back as it was";
    ::close(bbs);
    ::close(peer);
}

TEST(FdLine, DtrLowShutsTheConnectionDown) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int bbsCopy = ::dup(sv[0]);  // the BBS may still hold the socket
    OpenLine l;
    std::string error;
    ASSERT_TRUE(LineOpen(l.line, "fd:" + std::to_string(sv[0]), error)) << error;
    l->ops->setDtr(l.line, false);
    EXPECT_TRUE(l->gone);
    EXPECT_FALSE(l->ops->carrier(l.line));
    char b;
    pollfd p{sv[1], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    EXPECT_EQ(::read(sv[1], &b, 1), 0) << "the caller sees the hang-up";
    ::close(bbsCopy);
    ::close(sv[1]);
}

TEST(ConnectLine, ConnectsToTheBbsPortWithoutTelnet) {
    // localhost is the loopback (no name service asked).
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        int port = 0;
        int ls = LoopbackListener(port);
        OpenLine l;
        std::string error;
        ASSERT_TRUE(LineOpen(l.line, std::string("connect:") + host + ":" + std::to_string(port), error)) << error;
        pollfd p{ls, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        int peer = ::accept(ls, nullptr, nullptr);
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(DoorWrite(l.line, "hi\xFF"));
        EXPECT_EQ(PeerRead(peer, 3), "hi\xFF") << "no negotiation, no escaping";
        PeerWrite(peer, "ok\xFF");
        EXPECT_EQ(DoorRead(l.line, 3), "ok\xFF");
        ::close(peer);
        EXPECT_TRUE(WaitGone(l.line));
        ::close(ls);
    }
}

TEST(Utf8Layer, ConvertsBothWaysAndKeepsControlCodes) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    OpenLine l;
    std::string error;
    ASSERT_TRUE(LineOpen(l.line, "fd:" + std::to_string(sv[0]) + ",utf8", error)) << error;

    ASSERT_TRUE(DoorWrite(l.line, "\xC4\xB3\x1B[1mA\r\n\x82"));
    EXPECT_EQ(PeerRead(sv[1], 0), "\u2500\u2502\x1B[1mA\r\n\u00E9");

    // A character split across reads, one with no PC glyph, a bare
    // continuation byte.
    PeerWrite(sv[1], "\xC3");
    EXPECT_EQ(DoorRead(l.line, 1, 200), "");
    PeerWrite(sv[1], "\xA9" "a\u2591\u4E2D\x80z");
    EXPECT_EQ(DoorRead(l.line, 5), "\x82" "a\xB0?" "?z");
    ::close(sv[1]);
}

// The low CP437 bytes reach a UTF-8 caller as their glyphs, except the ones
// the caller's terminal acts on; for an AVATAR caller its commands pass whole,
// so their operation and argument bytes are not turned into glyphs.
TEST(Utf8Layer, LowBytesAreGlyphsExceptTheCallersControls) {
    const struct {
        const char* what;
        bool avatar;
        std::string in, out;
    } cases[] = {
        {"glyphs", false, "\x10\x11\x1E\x1F\x04\x0E\x7F\x01\x1A", "\u25BA\u25C4\u25B2\u25BC\u2666\u266B\u2302\u263A\u2192"},
        {"controls", false, std::string("\a\b\t\n\f\r\x1b[1m\0", 11), std::string("\a\b\t\n\f\r\x1b[1m\0", 11)},
        {"0x16 and 0x19 are glyphs for ANSI", false, "\x16\x19", "\u25AC\u2193"},
        {"AVATAR colour and move", true, "\x16\x01\x1E\x16\x08\x05\x0A\x10", "\x16\x01\x1E\x16\x08\x05\x0A\u25BA"},
        {"AVATAR repeat", true, "\x19\x10\x05\x10", "\x19\x10\x05\u25BA"},
        {"AVATAR fill, then text", true, "\x16\x0D\x1F\xDB\x02\x03\xDB", "\x16\x0D\x1F\xDB\x02\x03\u2588"},
        {"AVATAR op without arguments", true, "\x16\x03\x03", "\x16\x03\u2665"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8Of(c.in, c.avatar), c.out) << c.what;

    // The line takes the caller's emulation from the driver's port.
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    OpenLine l;
    std::string error;
    ASSERT_TRUE(LineOpen(l.line, "fd:" + std::to_string(sv[0]) + ",utf8", error)) << error;
    ASSERT_TRUE(DoorWrite(l.line, "\x16\x01\x10"));
    EXPECT_EQ(PeerRead(sv[1], 0), "\u25AC\u263A\u25BA");
    l.line.avatarCaller = true;
    ASSERT_TRUE(DoorWrite(l.line, "\x16\x01\x10"));
    EXPECT_EQ(PeerRead(sv[1], 0), "\x16\x01\x10");
    ::close(sv[1]);
}

// ---------------------------------------------------------------- telnet

std::atomic<int> gListenPort{-1};
void RecordPort(int port) { gListenPort = port; }

// Opens a telnet: line on an ephemeral loopback port and connects a caller.
// rcvBuf > 0 makes the caller's receive buffer small.
int OpenTelnet(OpenLine& l, const std::string& options = "", int rcvBuf = 0) {
    gListenPort = -1;
    LineListeningHook = RecordPort;
    int client = -1;
    std::thread caller([&] {
        auto end = Deadline(5000);
        while (gListenPort < 0 && Clock::now() < end) ::usleep(1000);
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        if (rcvBuf > 0) ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(gListenPort.load()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) client = s;
    });
    std::string error;
    bool ok = LineOpen(l.line, "telnet:127.0.0.1:0" + options, error);
    caller.join();
    LineListeningHook = nullptr;
    EXPECT_TRUE(ok) << error;
    return ok ? client : -1;
}

TEST(TelnetLine, NegotiatesEscapesAndStripsCommands) {
    OpenLine l;
    int client = OpenTelnet(l);
    ASSERT_GE(client, 0);
    EXPECT_EQ(PeerRead(client, kOpening.size()), kOpening);

    // The caller agrees to what was offered (no answer due), asks for
    // options the door does not do, and sends data mixed with a command, a
    // subnegotiation, an escaped 0xFF and Enter as CR NUL and CR LF.
    PeerWrite(client,
              std::string("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFD\x00\xFF\xFB\x00\xFF\xFB\x03", 15) +
                  "\xFF\xFB\x18\xFF\xFD\x1F" + "x\xFF\xF1y" + "\xFF\xFA\x18\x01\xFF\xF0" +
                  std::string("z\r\0q\r\nw\xFF\xFF", 9));
    EXPECT_EQ(DoorRead(l.line, 8), "xyz\rq\rw\xFF");
    EXPECT_EQ(DoorRead(l.line, 1, 200), "") << "nothing more reaches the door";

    ASSERT_TRUE(DoorWrite(l.line, "A\xFF" "B\r\n"));
    EXPECT_EQ(PeerRead(client, 0), "\xFF\xFE\x18\xFF\xFC\x1F" "A\xFF\xFF" "B\r\n")
        << "DONT TTYPE, WONT NAWS, then the data with 0xFF doubled";

    // CR at the end of one packet, NUL at the start of the next.
    PeerWrite(client, "\r");
    EXPECT_EQ(DoorRead(l.line, 1), "\r");
    PeerWrite(client, std::string("\0k", 2));
    EXPECT_EQ(DoorRead(l.line, 1), "k");

    ::close(client);
    EXPECT_TRUE(WaitGone(l.line));
}

TEST(TelnetLine, Utf8OverTelnet) {
    OpenLine l;
    int client = OpenTelnet(l, ",utf8");
    ASSERT_GE(client, 0);
    ASSERT_TRUE(DoorWrite(l.line, "\xDB\xFF"));
    EXPECT_EQ(PeerRead(client, 0), kOpening + "\u2588\u00A0");
    PeerWrite(client, "\xFF\xF1\u2588\r\n");
    EXPECT_EQ(DoorRead(l.line, 2), "\xDB\r");
    ::close(client);
}

TEST(TelnetLine, HostilePeerCannotGrowMemoryOrLeakSubnegotiation) {
    OpenLine l;
    int client = OpenTelnet(l, "", 4096);
    ASSERT_GE(client, 0);
    int small = 4096;
    ::setsockopt(l->outFd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    auto* st = static_cast<LineState*>(l->kind);

    // A storm of requests the door refuses, from a caller that never reads
    // the refusals.
    std::string storm;
    for (int i = 0; i < 1000; ++i) storm += "\xFF\xFB\x05";
    for (int round = 0; round < 300; ++round) {
        PeerWrite(client, storm);
        EXPECT_EQ(DoorRead(l.line, 1, 0), "");
    }
    EXPECT_FALSE(l->gone);
    EXPECT_LE(st->outBuf.size() - st->outPos, 40000u);

    // A subnegotiation far longer than any real one; only what follows its
    // end is data.
    PeerWrite(client, "\xFF\xFA\x18");
    std::string filler(4096, 'x');
    for (int round = 0; round < 25; ++round) {
        PeerWrite(client, filler);
        EXPECT_EQ(DoorRead(l.line, 1, 0), "");
    }
    PeerWrite(client, "\xFF\xF0ok");
    EXPECT_EQ(DoorRead(l.line, 2), "ok");
    ::close(client);
}

TEST(TelnetLine, PeerStartingCompressionIsDropped) {
    OpenLine l;
    int client = OpenTelnet(l);
    ASSERT_GE(client, 0);
    PeerWrite(client, "\xFF\xFA\x56\xFF\xF0" + std::string(64, 'x'));
    EXPECT_EQ(DoorRead(l.line, 1), "");
    EXPECT_TRUE(l->gone);
    ::close(client);
}

// ---------------------------------------------------------------- held output

uint8_t NextByte(uint32_t& seed) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 16);
}

// Fills the line until it takes nothing more; returns the bytes it accepted.
// The bytes are random, each masked with mask.
std::string FillUntilStalled(Line& line, uint32_t seed, uint8_t mask = 0xFF) {
    std::string accepted;
    for (int round = 0; round < 20000; ++round) {
        uint8_t chunk[4096];
        for (uint8_t& b : chunk) b = NextByte(seed) & mask;
        long w = line.ops->write(line, chunk, sizeof chunk);
        if (w <= 0) {
            EXPECT_EQ(w, 0);
            break;
        }
        accepted.append(reinterpret_cast<char*>(chunk), static_cast<std::size_t>(w));
    }
    return accepted;
}

// Telnet doubles 0xFF; the rest of the data goes as it is.
std::string TelnetOf(const std::string& data) {
    std::string out;
    for (char c : data) {
        out += c;
        if (static_cast<uint8_t>(c) == 0xFF) out += c;
    }
    return out;
}

TEST(LineOutput, PeerThatStopsReadingStallsWritesWithoutLoss) {
    // Raw, telnet with UTF-8, and plain telnet: with a 0xFF now and then
    // and with none (whole runs written as they stand).
    const struct {
        const char* kind;
        const char* options;
        uint8_t mask;
    } cases[] = {{"fd:", "", 0xFF}, {"telnet-fd:", ",utf8", 0xFF}, {"telnet-fd:", "", 0xFF}, {"telnet-fd:", "", 0x7F}};
    for (const auto& c : cases) {
        const bool telnet = std::string(c.kind) == "telnet-fd:", utf8 = *c.options != 0;
        SCOPED_TRACE(std::string(c.kind) + c.options + " mask " + std::to_string(c.mask));
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        int small = 4096;
        ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        OpenLine l;
        std::string error;
        ASSERT_TRUE(LineOpen(l.line, c.kind + std::to_string(sv[0]) + c.options, error)) << error;

        auto started = Clock::now();
        std::string accepted = FillUntilStalled(l.line, 7, c.mask);
        EXPECT_TRUE(l->ops->pending(l.line));
        EXPECT_EQ(l->ops->write(l.line, reinterpret_cast<const uint8_t*>("more"), 4), 0);
        EXPECT_TRUE(l->ops->pending(l.line));
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << "writes never wait";

        // The peer reads again: everything accepted arrives, once, whole.
        std::string expected = !telnet ? accepted : kOpening + (utf8 ? Utf8Of(accepted) : TelnetOf(accepted));
        std::string got;
        auto end = Deadline(5000);
        while (got.size() < expected.size() && Clock::now() < end) {
            got += PeerRead(sv[1], 1, 20);
            l->ops->pending(l.line);
        }
        EXPECT_FALSE(l->ops->pending(l.line));
        EXPECT_EQ(got.size(), expected.size());
        EXPECT_TRUE(got == expected);
        ::close(sv[1]);
    }
}

// What the kernel holds for the peer goes down with each read of the peer,
// also while the descriptor has no room for more: that is how the driver
// tells a slow caller from one who has stopped reading.
TEST(LineOutput, KernelQueueGoesDownAsThePeerReads) {
    if (!zt::test::HaveSocketDiagnostics())
        GTEST_SKIP() << "no socket diagnostics here: a local socket's unread bytes cannot be counted";
    char b[100];
    {  // a local socket: the bytes its peer has not read, exactly (its own
       // count would fall only once the peer had read all 3000)
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        OpenLine l;
        std::string error;
        ASSERT_TRUE(LineOpen(l.line, "fd:" + std::to_string(sv[0]), error)) << error;
        ASSERT_TRUE(DoorWrite(l.line, std::string(3000, 's')));
        EXPECT_EQ(l->ops->queued(l.line), 3000);
        ASSERT_EQ(::read(sv[1], b, sizeof b), static_cast<ssize_t>(sizeof b));
        EXPECT_EQ(l->ops->queued(l.line), 2900);
        EXPECT_EQ(PeerRead(sv[1], 2900).size(), 2900u);
        EXPECT_EQ(l->ops->queued(l.line), 0);
        ::close(sv[1]);
    }
    {  // TCP: unsent and unacknowledged bytes, none once the peer has read them all
        int peer = -1;
        int door = LoopbackPair(peer, 4096);
        ASSERT_GE(door, 0);
        OpenLine l;
        std::string error;
        ASSERT_TRUE(LineOpen(l.line, "fd:" + std::to_string(door), error)) << error;
        std::string accepted = FillUntilStalled(l.line, 5);
        EXPECT_GT(l->ops->queued(l.line), 0);
        std::string got;
        auto end = Deadline(5000);
        while (got.size() < accepted.size() && Clock::now() < end) {
            got += PeerRead(peer, 1, 20);
            l->ops->pending(l.line);
        }
        EXPECT_EQ(got.size(), accepted.size());
        EXPECT_EQ(l->ops->queued(l.line), 0);
        ::close(peer);
    }
    // A pipe on standard output: the bytes its reader has not read.
    int rc = InChild([] {
        int out[2];
        if (::pipe(out) != 0) return 2;
        ::dup2(out[1], 1);
        ::close(out[1]);
        Line line;
        std::string error;
        if (!LineOpen(line, "stdio", error)) return 3;
        if (!DoorWrite(line, std::string(3000, 'p'))) return 4;
        if (line.ops->queued(line) != 3000) return 5;
        char c[100];
        if (::read(out[0], c, sizeof c) != sizeof c) return 6;
        if (line.ops->queued(line) != 2900) return 7;
        line.ops->close(line);
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST(LineOutput, PurgeDropsHeldOutputOnlyBetweenCharacters) {
    // A terminal takes a write in part, also inside a character.
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    OpenLine l;
    std::string error;
    ASSERT_TRUE(LineOpen(l.line, "fd:" + std::to_string(slave) + ",utf8", error)) << error;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        std::string expected = Utf8Of(FillUntilStalled(l.line, seed));
        l->ops->purge(l.line);
        std::string got;
        for (int i = 0; i < 50; ++i) {
            got += PeerRead(master, 0);
            if (!l->ops->pending(l.line)) break;  // (pending also writes what is held)
        }
        got += PeerRead(master, 0);
        ASSERT_LT(got.size(), expected.size());
        EXPECT_EQ(expected.compare(0, got.size(), got), 0) << "a prefix of what was accepted";
        EXPECT_NE(static_cast<uint8_t>(expected[got.size()]) & 0xC0, 0x80) << "cut between characters";
    }
    // The line goes on after a purge.
    ASSERT_TRUE(DoorWrite(l.line, "ok"));
    EXPECT_EQ(PeerRead(master, 2), "ok");
    ::close(master);
}

// ---------------------------------------------------------------- serial device

bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetospeed(&a) == cfgetospeed(&b);
}

TEST(SerialLine, PtyAsModemLine) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    std::string error;
    {
        OpenLine l;
        ASSERT_TRUE(LineOpen(l.line, std::string(name) + "@38400", error)) << error;
        termios t{};
        ASSERT_EQ(::tcgetattr(slave, &t), 0);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB | CLOCAL), static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (CREAD | HUPCL), static_cast<tcflag_t>(CREAD | HUPCL));
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));

        PeerWrite(master, "\r1\xFF\x03");
        EXPECT_EQ(DoorRead(l.line, 4), "\r1\xFF\x03");
        ASSERT_TRUE(DoorWrite(l.line, "\r\n\xFF"));
        EXPECT_EQ(PeerRead(master, 3), "\r\n\xFF");
        EXPECT_TRUE(l->ops->carrier(l.line));
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_TRUE(SameModes(before, after)) << "modes given back at close";

    {
        // No modem lines on a pty: lowering DTR lets the line go.
        OpenLine l;
        ASSERT_TRUE(LineOpen(l.line, name, error)) << error;
        l->ops->setDtr(l.line, false);
        EXPECT_TRUE(l->gone);
        EXPECT_FALSE(l->ops->carrier(l.line));
    }
    OpenLine l;
    ASSERT_TRUE(LineOpen(l.line, name, error)) << error;
    ::close(master);
    EXPECT_TRUE(WaitGone(l.line)) << "hang-up is carrier loss";
    ::close(slave);
}

// ---------------------------------------------------------------- stdio

TEST(StdioLine, PtyInRawModeGivenBackAtClose) {
    int rc = InChild([] {
        int master, slave;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 2;
        termios before{};
        ::tcgetattr(slave, &before);
        ::dup2(slave, 0);
        ::dup2(slave, 1);
        int flags0 = ::fcntl(0, F_GETFL);
        Line line;
        std::string error;
        if (!LineOpen(line, "stdio", error)) return 3;
        if (!line.reservesStdio) return 4;
        termios during{};
        ::tcgetattr(0, &during);
        if (during.c_lflag & (ICANON | ECHO)) return 5;
        if (during.c_oflag & OPOST) return 6;
        if (::fcntl(0, F_GETFL) != flags0) return 7;  // other holders of the pty keep their mode
        if (::write(master, "a\rb", 3) != 3) return 8;
        if (DoorRead(line, 3) != "a\rb") return 9;
        if (!DoorWrite(line, "x\ny")) return 10;
        if (PeerRead(master, 3) != "x\ny") return 11;
        if (!line.ops->carrier(line)) return 12;
        line.ops->close(line);
        line.ops->close(line);
        termios after{};
        ::tcgetattr(0, &after);
        if (!SameModes(before, after)) return 13;
        if (::fcntl(0, F_GETFD) < 0 || ::fcntl(1, F_GETFD) < 0) return 14;  // not ours to close
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

TEST(StdioLine, PipesEndOfInputAndVanishedReader) {
    int rc = InChild([] {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return 2;
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::close(in[0]);
        ::close(out[1]);
        Line line;
        std::string error;
        if (!LineOpen(line, "stdio", error)) return 3;
        if (::write(in[1], "hi", 2) != 2) return 4;
        ::close(in[1]);
        if (DoorRead(line, 2) != "hi") return 5;
        if (!WaitGone(line)) return 6;  // end of input
        line.ops->close(line);

        if (!LineOpen(line, "stdio", error)) return 7;
        if (!DoorWrite(line, "yo")) return 8;
        if (PeerRead(out[0], 2) != "yo") return 9;
        ::close(out[0]);
        if (line.ops->carrier(line)) return 10;
        long w = line.ops->write(line, reinterpret_cast<const uint8_t*>("z"), 1);
        if (w != -1) return 11;  // and no SIGPIPE ended the program
        line.ops->close(line);
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
