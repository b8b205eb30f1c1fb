#include "platform/fossil.h"

#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/cp437.h"
#include "platform/signals.h"

namespace zt::platform {

FossilState Fossil;

namespace {

constexpr std::size_t kTxCap = kFossilTxSize;
constexpr std::size_t kRxCap = kFossilRxSize;
constexpr int64_t kRefreshMs = 55;  // a status request looks at the line once a tick at most

int32_t ticksSince(int32_t since) {
    int32_t d = BiosTicks() - since;
    return d < 0 ? d + kTicksPerDay : d;
}

int32_t stallLimitTicks() { return static_cast<int32_t>(Fossil.stallLimitMs * 1193180 / 65536 / 1000); }

// Carrier as the driver last saw it; asking the line costs a system call, so
// that happens at refreshes only.
bool carrierOf(FossilPortState& p) { return FossilCarrierSeen(p); }

void seeCarrier(FossilPortState& p, bool readFoundNothing = false) {
    if (LineHangupSignalled && p.bound) p.line.gone = true;  // the BBS has hung up
    if (!p.bound || p.line.gone) {
        p.carrierSeen = false;
    } else if (readFoundNothing && p.line.carrierFromReads) {
        p.carrierSeen = true;  // the read just asked the peer
    } else {
        p.carrierSeen = !p.line.ops->carrier || p.line.ops->carrier(p.line);
    }
}

void dropOutput(FossilPortState& p) {
    p.txHead = p.txLen = 0;
    p.stallSince = -1;
    p.queueSeen = -1;
    p.linePending = false;
}

void lineGone(FossilPortState& p) {
    p.line.gone = true;
    dropOutput(p);
}

// True when the line's kernel queue has gone down since the last look: the
// peer is reading, though the descriptor may have no room for more yet (a
// socket can free room a whole buffer at a time, seconds apart for a slow
// caller). Looked at only when no write got through; after one, the next
// look starts the comparison again.
bool queueWentDown(FossilPortState& p, bool wrote) {
    if (wrote || !p.line.ops->queued) {
        p.queueSeen = -1;
        return false;
    }
    long q = p.line.ops->queued(p.line);
    bool down = q >= 0 && p.queueSeen >= 0 && q < p.queueSeen;
    p.queueSeen = q;
    return down;
}

// Writes out what the line takes now; notes a peer that has stopped reading.
void flushTx(FossilPortState& p) {
    if (!p.bound || p.line.gone) {
        dropOutput(p);
        return;
    }
    // Progress is anything the descriptor took, also of output the line held.
    const uint64_t outBefore = p.line.bytesOut;
    bool progress = false;
    while (p.txLen) {
        std::size_t seg = std::min(p.txLen, kTxCap - p.txHead);
        long w = p.line.ops->write(p.line, p.tx + p.txHead, seg);
        ++Fossil.lineWrites;
        if (w < 0) {
            lineGone(p);
            return;
        }
        if (w == 0) break;
        progress = true;
        p.txHead = (p.txHead + static_cast<std::size_t>(w)) % kTxCap;
        p.txLen -= static_cast<std::size_t>(w);
    }
    if (!p.txLen) {
        p.txHead = 0;
        if (p.line.ops->pending && p.line.ops->pending(p.line)) {
            long w = p.line.ops->write(p.line, nullptr, 0);
            if (w < 0) {
                lineGone(p);
                return;
            }
            progress = progress || !p.line.ops->pending(p.line);
        }
    }
    p.linePending = p.line.ops->pending && p.line.ops->pending(p.line);
    if (p.line.bytesOut != outBefore) PaceNoteSent(p.pace, p.line.bytesOut, MonoUs());
    progress = progress || p.line.bytesOut != outBefore;
    bool waiting = p.txLen || p.linePending;
    if (waiting) progress = queueWentDown(p, progress) || progress;
    if (!waiting || progress) {
        p.stallSince = waiting ? BiosTicks() : -1;
    } else if (p.stallSince < 0) {
        p.stallSince = BiosTicks();
    } else if (ticksSince(p.stallSince) > stallLimitTicks() ||
               ((StopSignalled || p.hangUpComing) && ticksSince(p.stallSince) > 36)) {
        // A peer that takes nothing for this long has gone; when the door is
        // being stopped, or is about to drop the caller, it is given two
        // seconds at most.
        lineGone(p);
    }
}

// True when the line was asked and had nothing more.
bool fillRx(FossilPortState& p) {
    if (!p.bound || p.line.gone) return false;
    while (p.rxLen < kRxCap) {
        std::size_t tail = (p.rxHead + p.rxLen) % kRxCap;
        std::size_t seg = std::min(kRxCap - p.rxLen, kRxCap - tail);
        long r = p.line.ops->read(p.line, p.rx + tail, seg);
        if (r < 0) {
            p.line.gone = true;
            return false;
        }
        if (r == 0) return true;
        p.rxLen += static_cast<std::size_t>(r);
    }
    return false;
}

void refresh(FossilPortState& p) {
    bool nothingMore = fillRx(p);
    flushTx(p);
    seeCarrier(p, nothingMore);
    p.nextRefreshMs = CoarseMonoMs() + kRefreshMs;
    p.refreshEpoch = WaitEpoch();
}

// Output not yet sent: in the ring, or held by the line as of the last flush.
bool outputWaiting(FossilPortState& p) { return p.txLen || p.linePending; }

// Lets the line send what the driver holds before the port is let go or the
// caller dropped: until all of it has gone or the carrier has (a caller who
// hung up is not waited for), or until the peer has taken nothing for two
// seconds, or for the stall limit when that is lower.
void drainOutput(FossilPortState& p) {
    const int32_t quietLimit = std::min<int32_t>(36, stallLimitTicks());
    for (;;) {
        refresh(p);
        if (!outputWaiting(p) || !carrierOf(p)) return;
        if (p.stallSince >= 0 && ticksSince(p.stallSince) > quietLimit) return;
        if (!WaitReady(p.line.outFd, POLLOUT, 55) && ClockIsSimulated()) IdleUntilNextTick();
    }
}

// Waits for room in the transmit ring, as a driver's transmit-with-wait does.
void waitForRoom(FossilPortState& p) {
    while (p.txLen == kTxCap && carrierOf(p)) {
        refresh(p);
        if (p.txLen < kTxCap) return;
        if (!WaitReady(p.line.outFd, POLLOUT, 55) && ClockIsSimulated()) IdleUntilNextTick();
    }
}

// Waits for a received byte, as a driver's receive-with-wait does; gives up
// when the line goes or the door is being stopped.
void waitForByte(FossilPortState& p) {
    while (!p.rxLen && carrierOf(p) && !StopSignalled) {
        refresh(p);
        if (p.rxLen) return;
        if (!WaitReady(p.line.inFd, POLLIN, 55) && ClockIsSimulated()) IdleUntilNextTick();
    }
}

// The name of a line in the log's words: its binding without options.
std::string lineName(const FossilPortState& p) { return p.line.binding.substr(0, p.line.binding.find(',')); }

// What lowering DTR will do to the caller of a line that is up: true when
// it drops them; how (a BBS asked) or why not goes into how.
bool planHangUp(FossilPortState& p, bool ask, std::string& how) {
    how.clear();
    if (p.line.dropsCaller) return true;
    if (!p.bbsHangUp.bbs.empty()) {
        std::string why;
        const std::string node = " node " + std::to_string(p.bbsHangUp.node);
        if (ask ? BbsHangUpAsk(p.bbsHangUp, why) : BbsHangUpReady(p.bbsHangUp, why)) {
            how = p.bbsHangUp.bbs + (ask ? " asked to hang up" : " will be asked to hang up") + node;
            return true;
        }
        how = lineName(p) + " cannot hang up, and " + p.bbsHangUp.bbs + " could not be asked to hang up" + node +
              ": " + why;
        return false;
    }
    how = lineName(p) + " cannot hang up";
    return false;
}

// The door lowers DTR: a relaying BBS is asked to hang up first, while the
// relay is still up, and what happened is kept for the log. A line that
// has gone already needs nothing: the caller left by themselves.
void noteHangUp(FossilPortState& p) {
    if (!p.bound || p.line.gone) return;
    p.hangUp.done = true;
    p.hangUp.reached = planHangUp(p, true, p.hangUp.text);
}

// A port's rings, mapped when a line is first bound to it and kept: a
// mapping of their own, so a door's pages of them are only the ones its
// output and input have reached. False when there is no memory for them.
bool giveRings(FossilPortState& p) {
    if (p.tx) return true;
    void* m = ::mmap(nullptr, kTxCap + kRxCap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return false;
    p.tx = static_cast<uint8_t*>(m);
    p.rx = p.tx + kTxCap;
    return true;
}

bool bind(int port, FossilPortState& p) {
    if (p.bound) return true;
    std::string var = "FOSSIL_COM" + std::to_string(port + 1);
    const char* binding = std::getenv(var.c_str());
    if (!binding || !*binding) {
        Fossil.lastError = var + " is not set: no line is bound to COM" + std::to_string(port + 1);
        return false;
    }
    std::string error;
    if (!LineOpen(p.line, binding, error)) {
        Fossil.lastError = var + ": " + error;
        return false;
    }
    if (const char* s = std::getenv("FOSSIL_STALL_SECONDS"); s && *s) {
        long v = std::strtol(s, nullptr, 10);
        if (v > 0) Fossil.stallLimitMs = v * 1000;
    }
    if (!giveRings(p)) {
        if (p.line.ops->close) p.line.ops->close(p.line);
        p.line = Line{};
        Fossil.lastError = var + ": no memory for the line's buffers";
        return false;
    }
    // How a relaying BBS is asked to hang up; a value that cannot be read
    // fails the port as a bad binding does.
    p.bbsHangUp = BbsHangUp{};
    const std::string hangVar = "FOSSIL_HANGUP_COM" + std::to_string(port + 1);
    if (const char* h = std::getenv(hangVar.c_str()); h && *h && !BbsHangUpParse(h, p.bbsHangUp, error)) {
        Fossil.lastError = hangVar + ": " + error;
        if (p.line.ops->close) p.line.ops->close(p.line);
        p.line = Line{};
        return false;
    }
    p.bound = true;
    p.scripted = false;
    p.nextRefreshMs = 0;
    p.pace = LinePace{};
    return true;
}

// ---- scripted line ----
// Made when a test first attaches one, so a door's start writes nothing here.
std::unique_ptr<ScriptLine> Scripts[kFossilPorts];

ScriptLine& scriptOf(Line& l) { return *static_cast<ScriptLine*>(l.kind); }

// Bytes that have reached the caller.
void scriptDeliver(ScriptLine& s, const uint8_t* p, std::size_t k) {
    std::size_t from = s.fromDoor.size();
    if (s.utf8) {
        for (std::size_t i = 0; i < k; ++i) AppendCp437AsUtf8Text(s.fromDoor, p[i]);
    } else {
        s.fromDoor.append(reinterpret_cast<const char*>(p), k);
    }
    if (s.fromDoor.size() >= s.carrierLostAfter) s.carrier = false;
    if (s.onSent && s.fromDoor.size() > from) s.onSent(s, std::string_view(s.fromDoor).substr(from));
}

// The reader behind a kernel queue takes what it has read by now.
void scriptReadQueue(ScriptLine& s) {
    int64_t now = CoarseMonoMs();
    std::size_t want = s.acceptLimit > s.fromDoor.size() ? s.acceptLimit - s.fromDoor.size() : 0;
    if (s.queue.empty() || !want || s.queueReadMs < 0) {
        s.queueReadMs = now;
        return;
    }
    std::size_t k = s.queue.size();
    if (s.bytesPerSecond)
        k = std::min(k, static_cast<std::size_t>((now - s.queueReadMs) * static_cast<int64_t>(s.bytesPerSecond) / 1000));
    k = std::min(k, want);
    if (!k) return;
    s.queueReadMs = s.bytesPerSecond ? s.queueReadMs + static_cast<int64_t>(k * 1000 / s.bytesPerSecond) : now;
    scriptDeliver(s, reinterpret_cast<const uint8_t*>(s.queue.data()), k);
    s.queue.erase(0, k);
}

long scriptRead(Line& l, uint8_t* p, std::size_t n) {
    ScriptLine& s = scriptOf(l);
    if (s.queueLimit) scriptReadQueue(s);
    if (s.onRead) s.onRead(s);
    if (!s.carrier) return -1;
    std::size_t k = std::min(n, s.toDoor.size());
    std::memcpy(p, s.toDoor.data(), k);
    s.toDoor.erase(0, k);
    if (s.toDoor.empty() && s.hangUpWhenDrained) s.carrier = false;
    return static_cast<long>(k);
}

long scriptWrite(Line& l, const uint8_t* p, std::size_t n) {
    ScriptLine& s = scriptOf(l);
    if (!s.carrier) return -1;
    if (s.queueLimit) {
        scriptReadQueue(s);
        if (!s.carrier) return -1;
        if (!s.queue.empty()) return 0;  // room opens once the reader has taken it all
        std::size_t k = std::min(n, s.queueLimit);
        s.queue.append(reinterpret_cast<const char*>(p), k);
        l.bytesOut += k;
        return static_cast<long>(k);
    }
    std::size_t room = s.acceptLimit > s.fromDoor.size() ? s.acceptLimit - s.fromDoor.size() : 0;
    if (s.bytesPerSecond) {
        // A slow reader: from the first byte on, so many bytes a second.
        int64_t now = CoarseMonoMs();
        if (s.readingSinceMs < 0) s.readingSinceMs = now;
        std::size_t cap = static_cast<std::size_t>((now - s.readingSinceMs) * static_cast<int64_t>(s.bytesPerSecond) / 1000) + 1;
        room = std::min(room, cap > s.slowTaken ? cap - s.slowTaken : 0);
    }
    std::size_t k = std::min(n, room);
    s.slowTaken += k;
    std::size_t before = s.fromDoor.size();
    scriptDeliver(s, p, k);
    l.bytesOut += s.fromDoor.size() - before;
    return static_cast<long>(k);
}

long scriptQueued(Line& l) {
    ScriptLine& s = scriptOf(l);
    if (!s.queueLimit) return -1;
    scriptReadQueue(s);
    return static_cast<long>(s.queue.size());
}

bool scriptCarrier(Line& l) { return scriptOf(l).carrier; }
void scriptDtr(Line& l, bool on) {
    if (!on) {
        ++scriptOf(l).dtrDrops;
        scriptOf(l).carrier = false;
    }
}
void scriptBreak(Line& l, bool on) {
    if (on) ++scriptOf(l).breaks;
}
void scriptNothing(Line&) {}
bool scriptUtf8(Line& l) { return scriptOf(l).utf8; }
void scriptUtf8On(Line& l) { scriptOf(l).utf8 = true; }

const LineOps kScriptOps = {scriptRead,    scriptWrite,   nullptr, scriptCarrier, scriptDtr,    scriptBreak, scriptNothing,
                            scriptNothing, nullptr,       nullptr, scriptUtf8,    scriptUtf8On, scriptQueued};

}  // namespace

void Int14Full(FossilRegs& r) {
    uint8_t fn = static_cast<uint8_t>(r.ax >> 8);
    uint8_t al = static_cast<uint8_t>(r.ax);
    ++Fossil.calls[fn & 0x1F];
    if (r.dx >= kFossilPorts) {
        if (fn == 0x04 || fn == 0x03 || fn == 0x02) r.ax = 0;
        return;
    }
    FossilPortState& p = Fossil.ports[r.dx];
    switch (fn) {
        case 0x01:  // transmit with wait
            if (!p.active) return;
            if (p.txLen == kTxCap) waitForRoom(p);
            if (!carrierOf(p)) return;
            p.tx[(p.txHead + p.txLen) % kTxCap] = al;
            ++p.txLen;
            if (p.scripted) flushTx(p);
            return;
        case 0x19: {  // block write: AX = bytes taken, after a wait for room
            r.ax = 0;
            if (!p.active || !r.cx) return;
            if (p.scripted) {
                // An in-process line sees every byte on its own, each after a
                // look at the line, as status and transmit calls would.
                uint16_t n = 0;
                while (n < r.cx) {
                    refresh(p);
                    if (p.txLen == kTxCap) waitForRoom(p);
                    if (!carrierOf(p)) break;
                    p.tx[(p.txHead + p.txLen) % kTxCap] = r.esdi[n++];
                    ++p.txLen;
                    flushTx(p);
                }
                r.ax = n;
                return;
            }
            if (p.txLen == kTxCap) waitForRoom(p);
            if (!carrierOf(p)) return;
            std::size_t n = std::min<std::size_t>(r.cx, kTxCap - p.txLen);
            for (std::size_t i = 0; i < n; ++i) p.tx[(p.txHead + p.txLen + i) % kTxCap] = r.esdi[i];
            p.txLen += n;
            r.ax = static_cast<uint16_t>(n);
            return;
        }
        case 0x02:  // receive with wait
            if (!p.active) {
                r.ax = 0;
                return;
            }
            waitForByte(p);
            if (!p.rxLen) {
                r.ax = 0;
                return;
            }
            r.ax = p.rx[p.rxHead];
            p.rxHead = (p.rxHead + 1) % kRxCap;
            if (!--p.rxLen) p.rxHead = 0;
            return;
        case 0x03: {  // status
            if (!p.active) {
                r.ax = 0;
                return;
            }
            // The line is looked at after any wait, and during busy output
            // once a tick at most (the clock itself is read every 64 calls).
            if (p.scripted || p.refreshEpoch != WaitEpoch() ||
                ((++p.statusCalls & 63) == 0 && CoarseMonoMs() >= p.nextRefreshMs))
                refresh(p);
            uint16_t st = 0;
            if (carrierOf(p)) st |= kLineCarrier;
            if (p.rxLen) st |= kLineDataReady;
            if (!outputWaiting(p)) st |= kLineOutEmpty;
            r.ax = st;
            return;
        }
        case 0x04:  // initialise
            if (p.scripted && Scripts[r.dx]->refuseInit) {
                r.ax = 0;
                return;
            }
            if (!bind(r.dx, p)) {
                r.ax = 0;
                return;
            }
            p.active = true;
            p.hangUpComing = false;
            refresh(p);
            r.ax = kFossilSignature;
            return;
        case 0x05:  // deinitialise: what was sent still reaches the caller
            if (!p.active) return;
            drainOutput(p);
            p.active = false;
            return;
        case 0x06:  // DTR; lowered only once what was sent has reached the caller
            if (al == 0 && p.active && p.bound) drainOutput(p);
            if (al == 0) noteHangUp(p);
            if (p.bound && p.line.ops->setDtr) p.line.ops->setDtr(p.line, al != 0);
            if (al == 0) dropOutput(p);
            seeCarrier(p);
            return;
        case 0x09:  // purge output
            dropOutput(p);
            if (p.bound && p.line.ops->purge) p.line.ops->purge(p.line);
            return;
        case 0x1A:  // break
            if (p.bound && p.line.ops->setBreak) p.line.ops->setBreak(p.line, al != 0);
            return;
        default:
            return;
    }
}

void FossilService(int port, int waitMs) {
    if (port < 0 || port >= kFossilPorts) return;
    FossilPortState& p = Fossil.ports[port];
    if (!p.bound) return;
    refresh(p);
    if (waitMs > 0 && outputWaiting(p) && carrierOf(p)) {
        // On the simulated clock the wait is a tick's idle wait.
        if (!WaitReady(p.line.outFd, POLLOUT, waitMs) && ClockIsSimulated()) IdleUntilNextTick();
        flushTx(p);
    }
}

void FossilFlush(int port) {
    if (port < 0 || port >= kFossilPorts) return;
    FossilPortState& p = Fossil.ports[port];
    if (p.bound && outputWaiting(p)) flushTx(p);
}

bool FossilLineDown(int port) {
    if (port < 0 || port >= kFossilPorts) return false;
    FossilPortState& p = Fossil.ports[port];
    return p.active && !carrierOf(p);
}

int FossilWaitFds(int port, WaitFd* out, bool input) {
    if (port < 0 || port >= kFossilPorts) return 0;
    FossilPortState& p = Fossil.ports[port];
    if (!p.bound || p.line.gone) return 0;
    int n = 0;
    short inEv = input && p.rxLen < kRxCap ? POLLIN : 0;
    short outEv = outputWaiting(p) ? POLLOUT : 0;
    if (p.line.inFd >= 0 && p.line.inFd == p.line.outFd) {
        if (inEv | outEv) out[n++] = WaitFd{p.line.inFd, static_cast<short>(inEv | outEv)};
        return n;
    }
    if (p.line.inFd >= 0 && inEv) out[n++] = WaitFd{p.line.inFd, inEv};
    if (p.line.outFd >= 0 && outEv) out[n++] = WaitFd{p.line.outFd, outEv};
    return n;
}

void FossilHangUpComing(int port) {
    if (port >= 0 && port < kFossilPorts) Fossil.ports[port].hangUpComing = true;
}

void FossilSetAvatarCaller(int port, bool avatar) {
    if (port >= 0 && port < kFossilPorts) Fossil.ports[port].line.avatarCaller = avatar;
}

bool FossilHangUpDropsCaller(int port, std::string& how) {
    how.clear();
    if (port < 0 || port >= kFossilPorts) return false;
    FossilPortState& p = Fossil.ports[port];
    if (!p.bound || p.line.gone) return true;  // nothing left to drop
    return planHangUp(p, false, how);
}

const FossilHangUp& FossilLastHangUp(int port) {
    static const FossilHangUp none;
    return port >= 0 && port < kFossilPorts ? Fossil.ports[port].hangUp : none;
}

bool BindingUsesStdio(const std::string& binding) {
    return binding == "stdio" || binding.rfind("stdio,", 0) == 0;
}

bool FossilLineOnStdio() {
    for (int i = 1; i <= kFossilPorts; ++i) {
        const char* b = std::getenv(("FOSSIL_COM" + std::to_string(i)).c_str());
        if (b && BindingUsesStdio(b)) return true;
    }
    return false;
}

void FossilShutdown() {
    for (auto& p : Fossil.ports) {
        if (p.bound && p.line.ops->close) p.line.ops->close(p.line);
        p.bound = p.active = false;
        dropOutput(p);
        p.rxHead = p.rxLen = 0;
    }
}

void FossilReset() {
    FossilShutdown();
    for (auto& p : Fossil.ports) {
        p.line = Line{};
        p.scripted = false;
        p.nextRefreshMs = 0;
        p.hangUpComing = false;
        p.bbsHangUp = BbsHangUp{};
        p.hangUp = FossilHangUp{};
        p.pace = LinePace{};
    }
    std::memset(Fossil.calls, 0, sizeof Fossil.calls);
    Fossil.lineWrites = 0;
    Fossil.stallLimitMs = 60000;
    Fossil.lastError.clear();
}

namespace {

FossilPortState* activePort(int port) {
    if (port < 0 || port >= kFossilPorts) return nullptr;
    FossilPortState& p = Fossil.ports[port];
    return p.active && p.bound ? &p : nullptr;
}

}  // namespace

std::size_t FossilOutQueued(int port) {
    FossilPortState* p = activePort(port);
    if (!p) return 0;
    const int64_t now = MonoUs();
    LinePace& pace = p->pace;
    PaceNoteSent(pace, p->line.bytesOut, now);  // the line's own telnet replies too
    if (PaceQueueDue(pace, WaitEpoch(), now)) {
        pace.queueSeen = p->line.ops->queued ? p->line.ops->queued(p->line) : -1;
        pace.queueEpoch = WaitEpoch();
        pace.queueAskedUs = now;
        PaceNoteQueue(pace, pace.queueSeen, p->line.bytesOut, now);
    }
    int64_t behind = std::max<int64_t>(pace.queueSeen, PaceBehind(pace, now));
    // Output the line holds itself is on its way too, however little.
    return p->txLen + static_cast<std::size_t>(behind) + (p->linePending ? 1 : 0);
}

void FossilSetLineRate(int port, int64_t bytesPerSecond) {
    if (port >= 0 && port < kFossilPorts) PaceSetRate(Fossil.ports[port].pace, bytesPerSecond, MonoUs());
}

void FossilLineCaughtUp(int port) {
    if (port >= 0 && port < kFossilPorts) PaceCaughtUp(Fossil.ports[port].pace, MonoUs());
}

int64_t FossilLineRate(int port) {
    return port >= 0 && port < kFossilPorts ? PaceRate(Fossil.ports[port].pace) : 0;
}

std::size_t FossilPeekInput(int port, uint8_t* out, std::size_t max) {
    FossilPortState* p = activePort(port);
    if (!p) return 0;
    refresh(*p);
    std::size_t n = std::min(max, p->rxLen);
    for (std::size_t i = 0; i < n; ++i) out[i] = p->rx[(p->rxHead + i) % kRxCap];
    return n;
}

std::size_t FossilTakeInput(int port, uint8_t* out, std::size_t max) {
    std::size_t n = FossilPeekInput(port, out, max);
    if (n) {
        FossilPortState& p = Fossil.ports[port];
        p.rxHead = (p.rxHead + n) % kRxCap;
        p.rxLen -= n;
        if (!p.rxLen) p.rxHead = 0;
    }
    return n;
}

std::size_t FossilUnreadInput(int port, const uint8_t* in, std::size_t n) {
    FossilPortState* p = activePort(port);
    if (!p) return 0;
    n = std::min(n, kRxCap - p->rxLen);
    p->rxHead = (p->rxHead + kRxCap - n) % kRxCap;
    for (std::size_t i = 0; i < n; ++i) p->rx[(p->rxHead + i) % kRxCap] = in[i];
    p->rxLen += n;
    return n;
}

uint64_t FossilBytesOut(int port) {
    FossilPortState* p = activePort(port);
    return p ? p->line.bytesOut : 0;
}

void FossilWaitInput(int port, int ms) {
    FossilPortState* p = activePort(port);
    if (!p) return;
    // Input that has come since the caller last looked ends the wait at once.
    const std::size_t had = p->rxLen;
    refresh(*p);
    if (p->rxLen != had) return;
    if (ClockIsSimulated()) {
        for (int i = 0; i < ms && p->rxLen == had && carrierOf(*p); ++i) {
            SleepMs(1);
            refresh(*p);
        }
        return;
    }
    if (!carrierOf(*p) || ms <= 0) return;
    if (p->rxLen == kRxCap) {
        // Nothing more can be read in until the door takes some.
        SleepMs(static_cast<unsigned>(ms));
        return;
    }
    pollfd fds[2];
    nfds_t n = 0;
    short out = outputWaiting(*p) ? POLLOUT : 0;
    bool shared = p->line.inFd == p->line.outFd;
    if (p->line.inFd >= 0) fds[n++] = pollfd{p->line.inFd, static_cast<short>(POLLIN | (shared ? out : 0)), 0};
    if (out && p->line.outFd >= 0 && !shared) fds[n++] = pollfd{p->line.outFd, out, 0};
    if (n) {
        ++WaitCount;
        ::poll(fds, n, ms);
    } else {
        SleepMs(static_cast<unsigned>(ms));  // a line without descriptors (scripted)
    }
    refresh(*p);
}

LineTerminal* FossilTerminal(int port) {
    FossilPortState* p = activePort(port);
    return p && p->line.ops->terminal ? p->line.ops->terminal(p->line) : nullptr;
}

bool FossilAskTerminal(int port) {
    FossilPortState* p = activePort(port);
    if (!p || !p->line.ops->askTerminal || !p->line.ops->askTerminal(p->line)) return false;
    flushTx(*p);
    return true;
}

bool FossilUtf8(int port) {
    FossilPortState* p = activePort(port);
    return p && p->line.ops->utf8 && p->line.ops->utf8(p->line);
}

void FossilUtf8On(int port) {
    FossilPortState* p = activePort(port);
    if (!p || !p->line.ops->utf8On) return;
    // What is queued was meant for the terminal as it was: it goes out first.
    flushTx(*p);
    p->line.ops->utf8On(p->line);
}

ScriptLine& FossilAttachScript(int port) {
    FossilPortState& p = Fossil.ports[port];
    if (p.bound && p.line.ops->close) p.line.ops->close(p.line);
    if (Scripts[port])
        *Scripts[port] = ScriptLine{};
    else
        Scripts[port] = std::make_unique<ScriptLine>();
    p.line = Line{};
    p.line.ops = &kScriptOps;
    p.line.kind = Scripts[port].get();
    p.line.binding = "script";
    p.line.dropsCaller = true;
    p.bbsHangUp = BbsHangUp{};
    p.hangUp = FossilHangUp{};
    if (!giveRings(p)) throw std::bad_alloc();
    p.bound = true;
    p.active = false;
    p.scripted = true;
    p.pace = LinePace{};
    dropOutput(p);
    p.rxHead = p.rxLen = 0;
    return *Scripts[port];
}

}  // namespace zt::platform
