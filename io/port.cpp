#include "io/port.h"

#include "host/state.h"
#include "host/syslog.h"
#include "platform/crt.h"
#include "platform/fossil.h"
#include "platform/runtime.h"
#include "platform/textio.h"

namespace zt::io {

using host::Session;
namespace exitinfo = host::exitinfo;
namespace modemra = host::modemra;

namespace {

bool noPort() { return Session.fossilPort == kNoPort; }

[[gnu::always_inline]] inline uint16_t driver(uint8_t fn, uint8_t al = 0, uint16_t bx = 0) {
    platform::FossilRegs r;
    r.ax = static_cast<uint16_t>(fn << 8 | al);
    r.bx = bx;
    r.dx = Session.fossilPort;
    platform::Int14(r);
    return r.ax;
}

}  // namespace

void ComSetPort(uint16_t port) { Session.fossilPort = port; }

void ComOpen() {
    if (noPort()) return;
    if (driver(0x04, 0, 0) == platform::kFossilSignature) return;
    platform::WriteLn(platform::Output, "Unable to initialize fossil driver!!");
    platform::ReportOnStderr("Unable to initialize fossil driver!!" +
                             (platform::Fossil.lastError.empty() ? std::string() : " " + platform::Fossil.lastError));
    platform::Write(platform::Output, platform::Chr{7}, platform::Chr{7}, platform::Chr{7});
    // Why, for the sysop only: the caller's screen never shows it.
    if (!platform::Fossil.lastError.empty()) {
        std::string why = platform::Fossil.lastError + "\r\n";
        platform::CrtWrite(reinterpret_cast<const uint8_t*>(why.data()), why.size());
    }
    platform::Halt(0);
}

void ComClose() {
    if (noPort()) return;
    driver(0x05);
}

namespace {

// Inlined into the loops below: the driver's fast paths then cost a few
// instructions a byte.
[[gnu::always_inline]] inline uint16_t status() {
    if (noPort()) return 0;
    int st = platform::FossilStatusInline(Session.fossilPort);
    return st >= 0 ? static_cast<uint16_t>(st) : driver(0x03);
}

[[gnu::always_inline]] inline void sendChar(uint8_t c) {
    uint16_t st = status();
    if (!(st & platform::kLineCarrier)) return;
    if (Session.localMode) return;
    if (noPort()) return;
    driver(0x01, c);
}

}  // namespace

uint16_t ComStatus() { return status(); }

void ComSendChar(uint8_t c) { sendChar(c); }

void ComSendString(const PString& s) { ComSendBytes(s.data(), s.size()); }

HeldOutput Held;

void ComSendHeld() {
    Held.on = false;
    std::size_t n = Held.len;
    Held.len = 0;
    ComSendBytes(Held.bytes, n);
}

void ComSendBytesRest(const uint8_t* p, std::size_t n) {
    if (Session.localMode || noPort()) return;
    // The line status once per run of bytes, then the driver's block write
    // takes what its ring has room for; without carrier the rest is dropped.
    // Both calls are answered inline in one step while the driver can.
    while (n) {
        std::size_t want = n < 0xFFFF ? n : 0xFFFF;
        long taken = platform::FossilStatusAndBlock(Session.fossilPort, p, want);
        if (taken < 0) {
            if (!(status() & platform::kLineCarrier)) return;
            platform::FossilRegs r;
            r.ax = 0x1900;
            r.cx = static_cast<uint16_t>(want);
            r.dx = Session.fossilPort;
            r.esdi = p;
            platform::Int14(r);
            taken = r.ax;
        }
        if (taken == 0) return;  // no carrier; the driver only takes nothing once the line has gone
        p += taken;
        n -= static_cast<std::size_t>(taken);
    }
}

uint8_t ComReadChar() { return noPort() ? 0 : static_cast<uint8_t>(driver(0x02)); }

bool ComCharReadySlow() { return driver(0x03) & platform::kLineDataReady; }

bool ComCarrierSlow() { return driver(0x03) & platform::kLineCarrier; }

void ComWaitSent() {
    if (noPort()) return;
    while ((ComStatus() & (platform::kLineOutEmpty | platform::kLineCarrier)) == platform::kLineCarrier) {
        // The driver's background work: the line takes what it can.
        platform::FossilService(Session.fossilPort, 55);
    }
}

std::size_t ComOutQueued() { return noPort() ? 0 : platform::FossilOutQueued(Session.fossilPort); }

int64_t ComLineRate() { return noPort() ? 0 : platform::FossilLineRate(Session.fossilPort); }

void ComSetLineSpeed(int64_t bps) {
    if (!noPort()) platform::FossilSetLineRate(Session.fossilPort, bps / 10);
}

void ComLineCaughtUp() {
    if (!noPort()) platform::FossilLineCaughtUp(Session.fossilPort);
}

void ComPurgeOutput() {
    if (noPort()) return;
    driver(0x09);
    if (Session.modem.get(modemra::breakOption) != 0) {
        driver(0x1A, 1);
        platform::Delay(250);
        driver(0x1A, 0);
        platform::Delay(250);
    }
}

void ComSetDtr(bool on) {
    if (noPort()) return;
    driver(0x06, on ? 1 : 0);
    // A BBS asked to drop its caller is in the log, as the line's end is.
    const auto& h = platform::FossilLastHangUp(Session.fossilPort);
    if (!on && h.done && h.reached && !h.text.empty()) host::writeLogLine(PString(h.text + "."));
}

bool ComHangUpDropsCaller(std::string& why) {
    why.clear();
    return noPort() || platform::FossilHangUpDropsCaller(Session.fossilPort, why);
}

std::string ComLineLostText() {
    const auto& h = platform::FossilLastHangUp(Session.fossilPort);
    if (h.done && !h.reached) return "Line closed; " + h.text + ": the caller is back at the BBS.";
    return "Carrier lost.";
}

void ComHangUpComing() {
    if (!noPort()) platform::FossilHangUpComing(Session.fossilPort);
}

void ComStart() {
    if (Session.localMode || Session.exitInfo.get(exitinfo::userName).empty()) return;
    // The port number is a byte: COM0, or no drop file, gives 0 - 1 = 0xFF,
    // which is "no port".
    ComSetPort(static_cast<uint8_t>(Session.comPort - 1));
    // A remote call without a port ends as a lost carrier at the first watch;
    // the sysop is told why the drop file gave none.
    if (noPort() && !platform::Fossil.lastError.empty()) {
        std::string why = platform::Fossil.lastError + "\r\n";
        platform::ReportOnStderr(platform::Fossil.lastError);
        platform::CrtWrite(reinterpret_cast<const uint8_t*>(why.data()), why.size());
    }
    ComOpen();
    if (noPort()) return;
    platform::FossilSetAvatarCaller(Session.fossilPort, Session.avatar);
    ComSetLineSpeed(Session.exitInfo.get(exitinfo::baudRate));
}

}  // namespace zt::io
