// The caller's bytes as they come off the wire: through a telnet line (the
// telnet and UTF-8 layers) on a socket pair, then as the door's received
// bytes through the key decoding of the input loop. The first byte chooses
// the line's options, how the bytes arrive, and what the door does around
// them; the rest is what the caller sends. With its top bit set the line is
// COM1 of the serial driver instead and the keys are read through it.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "control/keys.h"
#include "fuzz/fuzzsupport.h"
#include "io/port.h"
#include "platform/fossil.h"
#include "platform/fossil_line.h"
#include "support/testsupport.h"

using namespace zt;

namespace {

// Takes whatever the line has sent the peer (negotiation, echoes) so the
// socket never fills.
void DrainPeer(int fd) {
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

// Reads what the line has for the door now, until it has nothing more.
bool ReadLine(platform::Line& line, std::string& got) {
    for (;;) {
        uint8_t buf[512];
        long r = line.ops->read(line, buf, sizeof buf);
        if (r < 0) return false;
        if (r == 0) return true;
        got.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(r));
    }
}

// The bytes through a telnet line; what the door receives.
std::string ThroughTelnet(const uint8_t* p, std::size_t n, uint8_t flags) {
    std::string got;
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) ::abort();
    platform::Line line;
    std::string error;
    std::string binding = "telnet-fd:" + std::to_string(sv[0]) + ((flags & 1) ? ",utf8" : "");
    if (!platform::LineOpen(line, binding, error)) ::abort();
    static constexpr std::size_t kCuts[] = {1, 3, 16, SIZE_MAX};
    const std::size_t cut = kCuts[(flags >> 1) & 3];
    bool up = true;
    for (std::size_t at = 0; at < n && up; at += cut) {
        std::size_t len = n - at < cut ? n - at : cut;
        if (::send(sv[1], p + at, len, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(len)) ::abort();
        up = ReadLine(line, got);
        if (flags & 8) {
            // The door answers with the same bytes (0xFF and CR must be escaped).
            line.ops->write(line, p + at, len);
        }
        DrainPeer(sv[1]);
    }
    if (up && (flags & 32)) {
        ::close(sv[1]);
        sv[1] = -1;
        ReadLine(line, got);
        line.ops->carrier(line);
    }
    line.ops->close(line);
    if (sv[1] >= 0) ::close(sv[1]);
    return got;
}

// Every byte makes at most one key, a cursor sequence at most two.
void ReadKeys(std::size_t budget) {
    for (std::size_t i = 0; i < budget; ++i) {
        if (!control::PollInput()) break;
        control::GetKey();
    }
}

// The bytes sent to COM1 bound to a telnet line, and read as keys between
// the door's idle waits (simulated: they only move the clock on).
void ThroughDriver(const uint8_t* p, std::size_t n, uint8_t flags) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) ::abort();
    test::StartScriptedSession((flags & 16) != 0);
    platform::FossilReset();
    test::SetEnv("FOSSIL_COM1", "telnet-fd:" + std::to_string(sv[0]) + ((flags & 1) ? ",utf8" : ""));
    fuzz::QuietSeams();
    fuzz::Guard([&] {
        io::ComOpen();
        static constexpr std::size_t kCuts[] = {1, 3, 16, SIZE_MAX};
        const std::size_t cut = kCuts[(flags >> 1) & 3];
        for (std::size_t at = 0; at < n; at += cut) {
            std::size_t len = n - at < cut ? n - at : cut;
            if (::send(sv[1], p + at, len, MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(len)) ::abort();
            platform::IdleUntilNextTick();
            ReadKeys(2 * len + 8);
            if (flags & 8) io::ComSendBytes(p + at, len);
            DrainPeer(sv[1]);
        }
        if (flags & 32) {
            ::close(sv[1]);
            sv[1] = -1;
        }
        // The driver looks at the line once a tick: a few ticks take in the
        // rest, or see the caller gone.
        for (int t = 0; t < 4; ++t) {
            platform::IdleUntilNextTick();
            ReadKeys(2 * n + 8);
        }
    });
    // A bound line closes its descriptor; one never bound is still ours.
    if (!platform::Fossil.ports[0].bound) ::close(sv[0]);
    platform::FossilShutdown();
    if (sv[1] >= 0) ::close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    test::ResetRuntime();
    if (flags & 128) {
        ThroughDriver(data + 1, size - 1, flags);
        return 0;
    }
    std::string received = ThroughTelnet(data + 1, size - 1, flags);

    platform::ScriptLine& line = test::StartScriptedSession((flags & 16) != 0);
    line.toDoor = received;
    line.hangUpWhenDrained = (flags & 64) != 0;
    fuzz::QuietSeams();
    fuzz::Guard([&] {
        ReadKeys(2 * received.size() + 8);
        // With the line hanging up once it is drained, a wait for one more
        // key must end with the session.
        if (line.hangUpWhenDrained) control::GetKey();
    });
    return 0;
}
