// The serial driver the port layer talks to: one entry point with the INT 14h
// register contract, and the buffering a resident driver did in the
// background. Each port n (COMn) is bound to a real line by the environment
// variable FOSSIL_COMn. Driver calls work on the transmit and receive rings
// only; system calls happen in batches: when the transmit ring fills, when the
// door waits (FossilService), and at most once a tick from a status request.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/linepace.h"

namespace zt::platform {

struct FossilRegs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
    const uint8_t* esdi = nullptr;  // ES:DI, the buffer of a block transfer
};

inline constexpr uint16_t kFossilSignature = 0x1954;
inline constexpr uint16_t kLineCarrier = 0x0080;    // DCD on
inline constexpr uint16_t kLineDataReady = 0x0100;  // a received byte is waiting
inline constexpr uint16_t kLineOutEmpty = 0x4000;   // everything has been sent
inline constexpr int kFossilPorts = 8;
inline constexpr std::size_t kFossilTxSize = 65536;  // a port's transmit ring
inline constexpr std::size_t kFossilRxSize = 4096;   // and its receive ring

// The driver entry point: function in AH, port in DX. Status, transmit and
// block write (19h: CX bytes at ES:DI, AX = bytes taken) during busy output
// are answered inline from the rings (below); everything else goes to the
// full driver.
inline void Int14(FossilRegs& r);
void Int14Full(FossilRegs& r);

// ---- lines ----
struct Line;
// What a line learns of the caller's terminal by itself once asked: the
// telnet client's window size and terminal types.
struct LineTerminal {
    bool asked = false;
    bool sizeAgreed = false, typeAgreed = false;    // the client will tell
    bool sizeRefused = false, typeRefused = false;  // it stopped telling
    int cols = 0, rows = 0;          // window size; 0 while not told
    std::vector<std::string> types;  // terminal types in the client's order
    bool typesDone = false;          // the client came round to a name again: the list is complete
};
// What one kind of line does with its descriptors. Bytes on this interface
// are the door's own (CP437, telnet and UTF-8 already handled by the line).
struct LineOps {
    // Takes what has arrived without waiting: bytes read, 0 for none now,
    // -1 when the line has gone (end of input, hang-up, peer closed).
    long (*read)(Line&, uint8_t* p, std::size_t n);
    // Gives the line what it takes without waiting: door bytes accepted, or
    // -1 when the line has gone. Encoded bytes the line could not write yet
    // it keeps itself (see pending) and pushes out first on the next call;
    // a call with n = 0 only pushes those out.
    long (*write)(Line&, const uint8_t* p, std::size_t n);
    // True while encoded output is held below the driver.
    bool (*pending)(Line&);
    // Carrier as the line sees it (DCD on a serial line, else "not gone").
    bool (*carrier)(Line&);
    void (*setDtr)(Line&, bool on);  // lowering DTR hangs up
    void (*setBreak)(Line&, bool on);
    void (*purge)(Line&);            // drops output queued below the driver
    void (*close)(Line&);            // gives everything back (modes restored)
    // The caller's terminal as the line knows it; null when it learns nothing.
    LineTerminal* (*terminal)(Line&);
    // Asks the client for its window size and terminal types; false when
    // the line has no one to ask (not telnet).
    bool (*askTerminal)(Line&);
    bool (*utf8)(Line&);    // door bytes go out as UTF-8
    void (*utf8On)(Line&);  // from now on they do, and UTF-8 input comes back as CP437
    // Bytes the kernel holds that the peer has not taken yet, -1 when the
    // line cannot tell. Goes down while the caller reads, also when the
    // descriptor has no room for more yet. May be null.
    long (*queued)(Line&);
};

struct Line {
    const LineOps* ops = nullptr;
    int inFd = -1;   // wait here for input
    int outFd = -1;  // wait here for room to write
    bool gone = false;
    bool reservesStdio = false;  // the caller is on standard input/output
    bool carrierFromReads = false;  // a read that finds nothing proves the line is there
    bool avatarCaller = false;   // 0x16 and 0x19 are the caller's AVATAR commands (UTF-8 lines)
    bool dropsCaller = false;    // lowering DTR drops the caller (not a relay the BBS keeps)
    uint64_t bytesOut = 0;       // bytes the descriptor has taken, held output included
    void* kind = nullptr;        // the kind's own state
    std::string binding;         // the FOSSIL_COMn text
};

// Opens the line a binding names ("stdio", "fd:N", "telnet-fd:N",
// "connect:HOST:PORT", "telnet:HOST:PORT", "/dev/...[@SPEED]", each with an
// optional ",utf8"). False with a one-line reason when it cannot.
bool LineOpen(Line& line, const std::string& binding, std::string& error);
// True when a binding puts the caller on standard input/output.
bool BindingUsesStdio(const std::string& binding);

// ---- a hang-up that reaches the caller ----
// Lowering DTR drops the caller where the line is the caller's own (a modem,
// the caller's socket). Where it is the BBS's relay (stdio, fd:N,
// connect:), the BBS keeps the caller when the door lets go of it, unless
// the BBS can be asked to hang the node up. FOSSIL_HANGUP_COMn says how:
// "synchronet:NODE:PATH" sets the interrupt flag of NODE's record in
// Synchronet's node file PATH (ctrl/node.dab), as its node utility does.
struct BbsHangUp {
    std::string bbs;  // "Synchronet"; empty: the BBS cannot be asked
    int node = 0;
    std::string path;
};
// Synchronet's node record: 15 bytes a node, the first at offset 0.
namespace sbbsnode {
inline constexpr std::size_t kSize = 15;
inline constexpr std::size_t kStatus = 0;  // byte
inline constexpr std::size_t kMisc = 7;    // little-endian flags word
inline constexpr uint8_t kInUse = 3, kInUseQuiet = 4;
inline constexpr uint16_t kInterrupt = 0x0004;  // "interrupted - hang up"
}  // namespace sbbsnode
// Reads a FOSSIL_HANGUP_COMn value; false with a one-line reason.
bool BbsHangUpParse(const std::string& text, BbsHangUp& out, std::string& error);
// True when the node's record is there, in use and writable; else why not.
bool BbsHangUpReady(const BbsHangUp& h, std::string& why);
// Sets the flag (the record locked meanwhile); false with the reason.
bool BbsHangUpAsk(const BbsHangUp& h, std::string& why);

// What lowering DTR on port did, once it has been lowered.
struct FossilHangUp {
    bool done = false;     // the door lowered DTR on a line that was up
    bool reached = false;  // ... and that drops the caller
    std::string text;      // how it was dropped, or why the caller was not
};

// ---- driver state ----
struct FossilPortState {
    Line line;
    bool bound = false;   // a line is open behind the port
    bool active = false;  // initialised (04h) and not yet deinitialised
    uint8_t* tx = nullptr;  // kFossilTxSize bytes, mapped when a line is first bound
    std::size_t txHead = 0, txLen = 0;
    uint8_t* rx = nullptr;  // kFossilRxSize bytes, made with tx
    std::size_t rxHead = 0, rxLen = 0;
    bool scripted = false;       // an in-process line: refreshed on every status
    bool carrierSeen = false;    // carrier at the last refresh
    bool linePending = false;    // the line held encoded output at the last flush
    int64_t nextRefreshMs = 0;   // a status request refreshes from this moment on
    uint32_t refreshEpoch = 0;   // the wait count at the last refresh
    uint32_t statusCalls = 0;
    int32_t stallSince = -1;     // tick since which output is pending and the peer takes none
    bool hangUpComing = false;   // the door drops the caller next: a peer stalled for 2 s has gone
    long queueSeen = -1;         // the line's kernel queue at the last look (-1: no look to compare with)
    BbsHangUp bbsHangUp;         // FOSSIL_HANGUP_COMn, read when the line is bound
    FossilHangUp hangUp;         // the door's last lowering of DTR
    LinePace pace;               // how far the caller's side is behind the line
};

struct FossilState {
    FossilPortState ports[kFossilPorts];
    uint64_t calls[0x20] = {};     // driver calls by function number, for tests
    uint64_t lineWrites = 0;       // writes handed to lines, for measurements
    int64_t stallLimitMs = 60000;  // FOSSIL_STALL_SECONDS: a peer not reading this long has gone
    std::string lastError;         // why the last initialisation failed
};
extern FossilState Fossil;

// Copies n bytes, at most 16 (a colour command, a word), in two
// overlapping word copies at most rather than a library call.
[[gnu::always_inline]] inline void CopyFew(uint8_t* to, const uint8_t* from, std::size_t n) {
    if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
}

// Copies as much of n bytes as the port's transmit ring has room for, in at
// most two copies (the ring's end, then its start); returns how many.
[[gnu::always_inline]] inline std::size_t FossilRingPut(FossilPortState& p, const uint8_t* src, std::size_t n) {
    n = std::min<std::size_t>(n, kFossilTxSize - p.txLen);
    std::size_t tail = (p.txHead + p.txLen) % kFossilTxSize;
    std::size_t first = std::min(n, kFossilTxSize - tail);
    uint8_t* to = p.tx + tail;
    if (first <= 16) {
        CopyFew(to, src, first);  // a colour command, a word
    } else {
        std::memcpy(p.tx + tail, src, first);
    }
    if (n > first) std::memcpy(p.tx, src + first, n - first);
    p.txLen += n;
    return n;
}

// True when the driver answers a status request (03h) of an initialised,
// unscripted port inline, the request then counted; false when the full
// driver must answer: after a wait, and every 64th request, which may look
// at the line.
[[gnu::always_inline]] inline bool FossilStatusDueInline(const FossilPortState& p) {
    return p.refreshEpoch == WaitEpoch() && ((p.statusCalls + 1) & 63) != 0;
}
// Carrier as the driver last saw it.
[[gnu::always_inline]] inline bool FossilCarrierSeen(const FossilPortState& p) {
    return p.carrierSeen && p.bound && !p.line.gone;
}
[[gnu::always_inline]] inline bool FossilQuickStatusCounted(FossilPortState& p) {
    if (!FossilStatusDueInline(p)) return false;
    ++p.statusCalls;
    ++Fossil.calls[0x03];
    return true;
}
// The status (03h) of such a port as the driver answers it inline, or -1.
[[gnu::always_inline]] inline int FossilQuickStatus(FossilPortState& p) {
    if (!FossilQuickStatusCounted(p)) return -1;
    int st = FossilCarrierSeen(p) ? kLineCarrier : 0;
    if (p.rxLen) st |= kLineDataReady;
    if (!p.txLen && !p.linePending) st |= kLineOutEmpty;
    return st;
}

// Port number port when it is initialised and unscripted, the ports whose
// status can be answered inline; null otherwise.
[[gnu::always_inline]] inline FossilPortState* FossilInlinePort(uint16_t port) {
    if (port >= kFossilPorts) return nullptr;
    FossilPortState& p = Fossil.ports[port];
    return p.active && !p.scripted ? &p : nullptr;
}

// Whether the status (03h) of port says a received byte waits (1 or 0), or
// -1 when the full driver must answer: the status request is counted, but
// only the receive ring is looked at.
[[gnu::always_inline]] inline int FossilDataReadyInline(uint16_t port) {
    FossilPortState* p = FossilInlinePort(port);
    if (!p || !FossilQuickStatusCounted(*p)) return -1;
    return p->rxLen != 0;
}

// Whether the status (03h) of port shows carrier (1 or 0), or -1 when the
// full driver must answer: the status request is counted, but only the
// carrier is looked at.
[[gnu::always_inline]] inline int FossilCarrierInline(uint16_t port) {
    FossilPortState* p = FossilInlinePort(port);
    if (!p || !FossilQuickStatusCounted(*p)) return -1;
    return FossilCarrierSeen(*p);
}

// The status (03h) of port, or -1 when the full driver must answer it.
[[gnu::always_inline]] inline int FossilStatusInline(uint16_t port) {
    FossilPortState* p = FossilInlinePort(port);
    return p ? FossilQuickStatus(*p) : -1;
}

[[gnu::always_inline]] inline void Int14(FossilRegs& r) {
    auto fn = static_cast<uint8_t>(r.ax >> 8);
    if (r.dx < kFossilPorts && (fn == 0x01 || fn == 0x03 || fn == 0x19)) {
        FossilPortState& p = Fossil.ports[r.dx];
        if (p.active && !p.scripted) {
            bool carrier = FossilCarrierSeen(p);
            if (fn == 0x01 && carrier && p.txLen < kFossilTxSize) {
                ++Fossil.calls[fn];
                p.tx[(p.txHead + p.txLen) % kFossilTxSize] = static_cast<uint8_t>(r.ax);
                ++p.txLen;
                return;
            }
            if (fn == 0x19 && carrier && p.txLen < kFossilTxSize) {
                // As much of the block as the ring has room for, in at most
                // two copies (the ring's end, then its start).
                ++Fossil.calls[fn];
                r.ax = static_cast<uint16_t>(FossilRingPut(p, r.esdi, r.cx));
                return;
            }
            if (fn == 0x03) {
                if (int st = FossilQuickStatus(p); st >= 0) {
                    r.ax = static_cast<uint16_t>(st);
                    return;
                }
            }
        }
    }
    Int14Full(r);
}

// A status request (03h) and, with carrier, a block write (19h) of n bytes
// (at most 0FFFFh) in one go, with the effect of the two calls, when both
// are answered inline; returns the bytes taken, 0 without carrier, or -1
// when either call needs the full driver (nothing done then).
[[gnu::always_inline]] inline long FossilStatusAndBlock(uint16_t port, const uint8_t* src, std::size_t n) {
    FossilPortState* inl = FossilInlinePort(port);
    if (!inl || !FossilStatusDueInline(*inl)) return -1;
    FossilPortState& p = *inl;
    bool carrier = FossilCarrierSeen(p);
    if (carrier && p.txLen >= kFossilTxSize) return -1;
    ++p.statusCalls;
    ++Fossil.calls[0x03];
    if (!carrier) return 0;
    ++Fossil.calls[0x19];
    return static_cast<long>(FossilRingPut(p, src, n));
}

// Where a status request and block write (as FossilStatusAndBlock) of up to
// n bytes would put them when both are answered inline and the ring takes
// all of them in one piece: the ring's tail, with room for n bytes before
// the ring's end. Null otherwise (nothing done then). FossilBlockCommit(port,
// k) then has the effect of FossilStatusAndBlock of the first k bytes put
// there (1 <= k <= n); what lies past them is not sent.
[[gnu::always_inline]] inline uint8_t* FossilBlockRoom(uint16_t port, std::size_t n) {
    FossilPortState* inl = FossilInlinePort(port);
    if (!inl || !FossilStatusDueInline(*inl) || !FossilCarrierSeen(*inl)) return nullptr;
    FossilPortState& p = *inl;
    std::size_t tail = (p.txHead + p.txLen) % kFossilTxSize;
    if (p.txLen + n > kFossilTxSize || tail + n > kFossilTxSize) return nullptr;
    return p.tx + tail;
}
[[gnu::always_inline]] inline void FossilBlockCommit(uint16_t port, std::size_t k) {
    FossilPortState& p = Fossil.ports[port];
    ++p.statusCalls;
    ++Fossil.calls[0x03];
    ++Fossil.calls[0x19];
    p.txLen += k;
}

// What the driver does in the background: writes out what the line takes and
// reads in what has arrived. waitMs > 0 waits that long at most for the line
// to take pending output.
void FossilService(int port, int waitMs = 0);
// Writes out pending output only (before an idle wait).
void FossilFlush(int port);
// True when an initialised port's line has gone: a wait should end now, so
// the watch sees it.
bool FossilLineDown(int port);
// Descriptors an idle wait should watch for this port: input (unless the
// door has no room for it), and output while bytes are pending. Returns how
// many were filled (0 to 2).
int FossilWaitFds(int port, WaitFd* out, bool input = true);
// The door is about to drop the caller: from now on a peer that takes
// nothing for two seconds (or the stall limit, when lower) has gone.
void FossilHangUpComing(int port);
// Tells an initialised port's line whether the caller speaks AVATAR, which
// decides the bytes a UTF-8 line passes as commands.
void FossilSetAvatarCaller(int port, bool avatar);
// Whether lowering DTR on port will drop the caller; when it will not,
// why not ("stdio cannot hang up"), and when it will by asking the BBS, how.
bool FossilHangUpDropsCaller(int port, std::string& how);
// What the door's last lowering of DTR on port did.
const FossilHangUp& FossilLastHangUp(int port);
// True when any FOSSIL_COMn binding puts a caller on standard input/output.
bool FossilLineOnStdio();
// Closes every line (terminal modes restored); the end of the program.
void FossilShutdown();
// Resets the driver to its start (tests).
void FossilReset();

// ---- beyond the classic functions: pacing output to the line ----
// Output still on its way to the caller, in bytes: what the transmit ring
// holds, and what the kernel holds for the line or, where that is more,
// what the caller's side cannot have taken yet at the line's rate.
std::size_t FossilOutQueued(int port);
// The line's rate in bytes a second as the session knows it (measured, or
// the record's connect speed; 0: unknown), and the rate in use: that, or
// the rate the kernel's queue is seen to drain at where that is lower.
void FossilSetLineRate(int port, int64_t bytesPerSecond);
int64_t FossilLineRate(int port);
// The caller's side has shown (by answering) that it has taken everything
// the line has taken so far.
void FossilLineCaughtUp(int port);

// ---- beyond the classic functions: measuring the caller's terminal ----
// Reads in what has arrived and copies the waiting input, oldest first,
// without taking it.
std::size_t FossilPeekInput(int port, uint8_t* out, std::size_t max);
// Reads in what has arrived and takes the waiting input out, oldest first,
// at most max bytes.
std::size_t FossilTakeInput(int port, uint8_t* out, std::size_t max);
// Puts n bytes back in front of the waiting input, as far as the receive
// ring has room (the first of them then); returns how many.
std::size_t FossilUnreadInput(int port, const uint8_t* p, std::size_t n);
// Bytes the line's descriptor has taken so far, as the line carries them
// (telnet and UTF-8 encoded, the line's own telnet replies included).
uint64_t FossilBytesOut(int port);
// Writes out what is queued and waits up to ms for input to come; input
// that has come since the waiting input was last looked at ends it at once.
// The simulated clock moves on a millisecond at a time until input has come.
void FossilWaitInput(int port, int ms);
// The line's knowledge of the caller's terminal, null when it has none.
LineTerminal* FossilTerminal(int port);
bool FossilAskTerminal(int port);
bool FossilUtf8(int port);
void FossilUtf8On(int port);

// ---- scripted line for tests ----
struct ScriptLine {
    std::string toDoor;    // caller bytes not yet read by the door
    std::string fromDoor;  // bytes the door has sent
    bool carrier = true;
    bool refuseInit = false;  // 04h answers without the signature
    int dtrDrops = 0;
    int breaks = 0;
    std::size_t acceptLimit = SIZE_MAX;       // bytes the "peer" takes before it stops reading
    std::size_t carrierLostAfter = SIZE_MAX;  // carrier drops once this many bytes were sent
    bool hangUpWhenDrained = false;           // carrier drops once the door has read everything
    std::size_t bytesPerSecond = 0;           // the peer reads this fast (0: at once)
    int64_t readingSinceMs = -1;              // when the slow reader took its first byte
    std::size_t slowTaken = 0;                // what the slow reader has taken since
    bool utf8 = false;                        // door bytes go out as UTF-8 (the door may switch it on)
    // A kernel queue in front of the slow reader, as a socket has: a write
    // fills it with up to this many bytes, the reader takes them at
    // bytesPerSecond, and room opens only once it has read them all (0: no
    // queue, the reader takes writes as they come).
    std::size_t queueLimit = 0;
    std::string queue;       // door bytes in the queue, not read yet
    int64_t queueReadMs = -1;  // the reader has taken what was due up to this moment
    // A caller that answers: told what the door has just sent (as it went
    // out), and asked before every read to queue what is due by then.
    std::function<void(ScriptLine&, std::string_view sent)> onSent;
    std::function<void(ScriptLine&)> onRead;
};
// Binds port (0-based) to a fresh scripted line and returns it.
ScriptLine& FossilAttachScript(int port);

}  // namespace zt::platform
