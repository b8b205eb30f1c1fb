// The caller's line: a thin layer over the serial driver's INT 14h calls.
// With no port in use (a local session, or no caller name) every operation
// quietly does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <cstring>

#include "host/state.h"
#include "platform/fossil.h"
#include "platform/pstring.h"

namespace zt::io {

inline constexpr uint16_t kNoPort = 0x00FF;

void ComSetPort(uint16_t port);
void ComOpen();
void ComClose();
uint16_t ComStatus();
void ComSendChar(uint8_t c);
void ComSendString(const PString& s);
// Line output held back: while on, ComSendBytes collects the bytes here
// (as long as they fit) and ComReleaseHeld sends them in one block write.
// The console holds the commands of colour codes and the text between them,
// which nothing else can reach the line amid.
struct HeldOutput {
    bool on = false;
    std::size_t len = 0;
    uint8_t bytes[256];
};
extern HeldOutput Held;
inline void ComHold() { Held.on = true; }
// Sends what is held and ends the hold.
void ComSendHeld();
inline void ComReleaseHeld() {
    if (Held.on) ComSendHeld();
}
// Appends n bytes to the held output when output is held and they fit;
// false otherwise.
[[gnu::always_inline]] inline bool ComHeldTake(const uint8_t* p, std::size_t n) {
    if (!Held.on || n > sizeof Held.bytes - Held.len) return false;
    uint8_t* to = Held.bytes + Held.len;
    if (n >= 4 && n <= 16) {
        platform::CopyFew(to, p, n);
    } else if (n && n < 4) {
        // One to three bytes in three stores, no loop for the compiler to
        // make a library call of.
        to[0] = p[0];
        to[n / 2] = p[n / 2];
        to[n - 1] = p[n - 1];
    } else if (n) {
        std::memcpy(to, p, n);
    }
    Held.len += n;
    return true;
}

// What ComSendBytes' inline step has not sent.
void ComSendBytesRest(const uint8_t* p, std::size_t n);
// The bytes in order, as ComSendChar would send them, through the driver's
// block write: one status request per run of bytes, not per byte. The
// common case, everything taken at once, is answered inline.
inline void ComSendBytes(const uint8_t* p, std::size_t n) {
    if (Held.on) {
        if (ComHeldTake(p, n)) return;
        ComSendHeld();
    }
    const auto& s = host::Session;
    if (n && n <= 0xFFFF && !s.localMode && s.fossilPort != kNoPort) {
        long taken = platform::FossilStatusAndBlock(s.fossilPort, p, n);
        if (taken == 0 || taken == static_cast<long>(n)) return;  // no carrier, or all sent
        if (taken > 0) {
            p += taken;
            n -= static_cast<std::size_t>(taken);
        }
    }
    ComSendBytesRest(p, n);
}
// Where ComSendBytes would now put up to n bytes (1 to 0FFFFh) when it puts
// them straight into the driver's transmit ring in one piece; null when
// they would go any other way (held, no port or carrier, the full driver's
// turn, no room before the ring's end). ComSendCommit(k) then sends the
// first k of the bytes put there (1 <= k <= n) with the effect of
// ComSendBytes of them: one scan can copy a run while it looks for its end.
inline uint8_t* ComSendRoom(std::size_t n) {
    const auto& s = host::Session;
    if (Held.on || s.localMode || n > 0xFFFF) return nullptr;
    return platform::FossilBlockRoom(s.fossilPort, n);  // none for kNoPort
}
inline void ComSendCommit(std::size_t k) { platform::FossilBlockCommit(host::Session.fossilPort, k); }
// The first n of the 16 bytes at p (all 16 readable): held output takes
// them in one fixed-size copy.
inline void ComSendShort(const uint8_t* p, std::size_t n) {
    if (Held.on && sizeof Held.bytes - Held.len >= 16) {
        std::memcpy(Held.bytes + Held.len, p, 16);
        Held.len += n;
        return;
    }
    ComSendBytes(p, n);
}
uint8_t ComReadChar();
// True when a byte from the caller waits. The driver's inline answer is
// taken here; the rest is ComCharReadySlow's.
bool ComCharReadySlow();
inline bool ComCharReady() {
    if (host::Session.fossilPort == kNoPort) return false;
    int ready = platform::FossilDataReadyInline(host::Session.fossilPort);
    return ready >= 0 ? ready : ComCharReadySlow();
}
// True while the caller is there (the status's carrier). The driver's
// inline answer is taken here; the rest is ComCarrierSlow's.
bool ComCarrierSlow();
inline bool ComCarrier() {
    if (host::Session.fossilPort == kNoPort) return false;
    int carrier = platform::FossilCarrierInline(host::Session.fossilPort);
    return carrier >= 0 ? carrier : ComCarrierSlow();
}
void ComWaitSent();
// Output still on its way to the caller, in bytes: the driver's ring, and
// what the kernel holds or, where more, what the caller's side cannot have
// taken yet at the line's rate. 0 without a port.
std::size_t ComOutQueued();
// The rate the caller's side takes output at, in bytes a second (0:
// unknown): the line's speed as the session knows it, or slower where the
// line's queue is seen to drain slower.
int64_t ComLineRate();
// The line's speed in bps (10 bits a byte): the record's connect speed from
// the start, a measured one once known.
void ComSetLineSpeed(int64_t bps);
// The caller has shown (by an answer) that everything sent so far reached it.
void ComLineCaughtUp();
void ComPurgeOutput();
void ComSetDtr(bool on);  // lowering waits (briefly) until what was sent has gone
// Whether lowering DTR will drop the caller (always, without a port); when
// it will not, why not, in the log's words ("stdio cannot hang up").
bool ComHangUpDropsCaller(std::string& why);
// What the log says when the watch finds the line gone: "Carrier lost.",
// unless it was the door that let go of a line that cannot hang up.
std::string ComLineLostText();
// The door drops the caller next: the waits for output before it end once
// the caller has taken nothing for two seconds.
void ComHangUpComing();
void ComStart();

}  // namespace zt::io
