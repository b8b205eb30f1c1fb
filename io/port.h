// The caller's line: a thin layer over the serial driver's INT 14h calls.
// With no port in use (a local session, or no caller name) every operation
// quietly does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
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
void ComHold();
void ComReleaseHeld();

// What ComSendBytes' inline step has not sent.
void ComSendBytesRest(const uint8_t* p, std::size_t n);
// The bytes in order, as ComSendChar would send them, through the driver's
// block write: one status request per run of bytes, not per byte. The
// common case, everything taken at once, is answered inline.
inline void ComSendBytes(const uint8_t* p, std::size_t n) {
    if (Held.on) {
        if (n <= sizeof Held.bytes - Held.len) {
            if (n <= 16) {
                platform::CopyFew(Held.bytes + Held.len, p, n);
            } else {
                std::memcpy(Held.bytes + Held.len, p, n);
            }
            Held.len += n;
            return;
        }
        ComReleaseHeld();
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
uint8_t ComReadChar();
bool ComCharReady();
bool ComCarrier();
void ComWaitSent();
void ComPurgeOutput();
void ComSetDtr(bool on);  // lowering waits (briefly) until what was sent has gone
// The door drops the caller next: the waits for output before it end once
// the caller has taken nothing for two seconds.
void ComHangUpComing();
void ComStart();

}  // namespace zt::io
