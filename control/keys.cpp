#include "control/keys.h"

#include <array>

#include "control/hotkeys.h"
#include "control/watch.h"
#include "host/state.h"
#include "host/syslog.h"
#include "io/multitasker.h"
#include "io/port.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/runtime.h"
#include "platform/signals.h"
#include "text/statusbar.h"

namespace zt::control {

using host::Session;

namespace {

constexpr std::size_t kQueueLimit = io::kKeyQueueLimit;
constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kF1 = 0x3B, kF7 = 0x41, kF8 = 0x42, kF9 = 0x43, kF10 = 0x44;
// A wait for a key sleeps about a second at a time: a key from either side,
// a caller who hangs up or a signal wake it at once, and nothing else in it
// needs the door sooner (the watch counts whole minutes).
constexpr int kKeyWaitTicks = 18;

// Control bytes from the caller that stand for an extended key (0 = none).
constexpr auto kRemoteScan = [] {
    std::array<uint8_t, 256> t{};
    t[0x01] = 0x73;  // Ctrl-A: Ctrl-Left
    t[0x03] = 0x51;  // Ctrl-C: PgDn
    t[0x06] = 0x74;  // Ctrl-F: Ctrl-Right
    t[0x07] = 0x53;  // Ctrl-G: Del
    t[0x12] = 0x49;  // Ctrl-R: PgUp
    t[0x16] = 0x52;  // Ctrl-V: Ins
    t[0x7F] = 0x53;  // DEL: Del
    return t;
}();

// Final bytes of ESC [ that stand for an extended key (0 = none).
constexpr auto kCsiScan = [] {
    std::array<uint8_t, 256> t{};
    t['A'] = 0x48;  // Up
    t['B'] = 0x50;  // Down
    t['C'] = 0x4D;  // Right
    t['D'] = 0x4B;  // Left
    t['H'] = 0x47;  // Home
    t['K'] = 0x4F;  // End
    t['Z'] = 0x0F;  // Shift-Tab
    return t;
}();

void pushPair(PString& q, uint8_t scan) {
    q.push_back(0);
    q.push_back(scan);
}

// Any key ends a pause; the key is consumed.
void pause() {
    PString saved = Session.pauseKeys;
    Session.pauseKeys.clear();
    while (GetKey() == 0) {
    }
    Session.pauseKeys = saved;
}

void runHotkey(uint8_t scan) {
    Session.hotkeyReady = false;
    PString savedStop = Session.stopKeys;
    Session.stopKeys.clear();
    Hotkeys[scan]();
    Session.stopKeys = savedStop;
    Session.hotkeyReady = true;
}

// The key readers and the ends below are called rarely: kept out of line,
// the poll after each console write stays small.
[[gnu::noinline]] void readLocalKey() {
    uint8_t b = platform::ReadKey();
    if (b != 0) {
        if (Session.pauseKeys.contains(b)) {
            pause();
        } else {
            Session.localKeys.push_back(b);
        }
        return;
    }
    uint8_t s = platform::ReadKey();
    if ((s >= kF1 && s <= kF7) || s == kF10) {
        // Status pages only.
    } else if (s < kHotkeySlots && Hotkeys[s] && Session.hotkeyReady) {
        runHotkey(s);
    } else if (s != kF8 && s != kF9) {
        pushPair(Session.localKeys, s);
    }
    if (s >= kF1 && s <= kF10 && !Session.statusFrozen) text::StatusLine(static_cast<uint8_t>(s - 0x30));
}

[[gnu::noinline]] void readRemoteKey() {
    PString& q = Session.remoteKeys;
    uint8_t b = io::ComReadChar();
    if (b == 0) {
        for (int i = 0; i < 255; ++i) {
            if (io::ComCharReady()) {
                pushPair(q, io::ComReadChar());
                return;
            }
        }
        return;  // a 0 with nothing after it is dropped
    }
    if (b == kEsc) {
        bool more = false;
        for (int i = 0; i < 10 && !(more = io::ComCharReady()); ++i) platform::Delay(10);
        if (!more) {
            q.push_back(kEsc);
            return;
        }
        uint8_t x = io::ComReadChar();
        if (x != '[') {
            q.push_back(kEsc);
            q.push_back(x);
            return;
        }
        // The final byte has no time limit; only the watch's own ends
        // (carrier lost, time up) cut the wait short, and in the exit the
        // end of input.
        for (;;) {
            WatchSession();
            if (io::ComCharReady()) break;
            if (InputEnded()) {
                q.push_back(kEsc);
                q.push_back('[');
                return;
            }
            io::ReleaseTimeSlice();
        }
        uint8_t y = io::ComReadChar();
        if (kCsiScan[y]) {
            pushPair(q, kCsiScan[y]);
        } else {
            q.push_back(kEsc);
            q.push_back('[');
            q.push_back(y);
        }
        return;
    }
    if (kRemoteScan[b]) {
        pushPair(q, kRemoteScan[b]);
    } else if (Session.pauseKeys.contains(b)) {
        pause();
    } else {
        q.push_back(b);
    }
}

// In the exit the caller is hung up all the same, and the exit goes on.
[[gnu::noinline]] void inactivityCheckDue() {
    Session.idleTicksAtCheck = Session.idleTicks;
    if (Session.lineEnded) return;
    if (!Session.onInactivity || !Session.onInactivity(static_cast<uint16_t>(Session.idleTicks / 1092))) return;
    std::string why;
    host::writeLogLine(io::ComHangUpDropsCaller(why)
                           ? PString("Keyboard inactivity timeout. User disconnected.")
                           : PString("Keyboard inactivity timeout; " + why + ": the caller is back at the BBS."));
    Session.lineEnded = true;
    io::ComSetDtr(false);
    if (!Session.exiting) platform::Halt(0);
}

void checkInactivity() {
    if (static_cast<uint16_t>(Session.idleTicks - Session.idleTicksAtCheck) > 1092) inactivityCheckDue();
}

[[gnu::noinline]] void stopSignalled() {
    Session.exiting = true;
    host::writeLogLine("Stopped by the system, back to the BBS.");
    platform::Halt(0);
}

}  // namespace

bool InputEnded() {
    auto& s = Session;
    if (!s.exiting) return false;
    if (platform::StopSignalled || platform::HangupSignalled) return true;
    // The exit's own watch, run only while a wait finds no key: a lost line
    // is noted, an idle caller still hung up at the limit.
    WatchSession();
    checkInactivity();
    return LineEnded() || (s.localMode && platform::KeyboardGone());
}

bool PollInput() {
    if (!Session.started) return platform::KeyPressed();
    // The exit procedure's own writes poll too; nothing may end it again.
    if (!Session.exiting) {
        if (platform::StopSignalled) stopSignalled();
        WatchSession();
    }
    if (platform::KeyPressed() && Session.localKeys.size() < kQueueLimit) readLocalKey();
    if (!Session.localMode && io::ComCharReady() && Session.remoteKeys.size() < kQueueLimit) readRemoteKey();
    bool queued = !Session.localKeys.empty() || !Session.remoteKeys.empty();
    if (queued) Session.idleTicks = Session.idleTicksAtCheck = 0;
    if (!Session.exiting) checkInactivity();
    return queued;
}

bool AwaitKey() {
    while (!PollInput()) {
        if (InputEnded()) return false;
        io::ReleaseTimeSlice(kKeyWaitTicks);
    }
    return true;
}

uint8_t GetKey() {
    if (!Session.started) return platform::ReadKey();
    if (!AwaitKey()) return 13;  // ENTER ends the line or the prompt waiting
    return TakeQueuedKey();
}

uint8_t TakeQueuedKey() {
    auto& s = Session;
    if (s.localKeys.empty() && s.remoteKeys.empty()) return 0;
    if ((s.remotePairPending && !s.remoteKeys.empty()) || s.localKeys.empty()) {
        s.remotePairPending = false;
        uint8_t b = s.remoteKeys[0];
        if (b == 0 && s.remoteKeys.size() > 1) s.remotePairPending = true;
        s.remoteKeys.erase(0, 1);
        s.lastKeyLocal = false;
        return b;
    }
    uint8_t b = s.localKeys[0];
    s.localKeys.erase(0, 1);
    s.lastKeyLocal = true;
    return b;
}

uint8_t WaitForKeyIn(const PString& set) {
    for (;;) {
        if (!AwaitKey()) return set.contains(13) ? 13 : 0;
        uint8_t b = GetKey();
        if (b == 0) GetKey();
        if (set.contains(b)) return b;
    }
}

void FlushInput() {
    while (PollInput()) GetKey();
}

namespace {

// Calls step once per idle moment until it returns true or ms (in whole
// ticks) have passed; true when step ended it.
template <typename Step>
bool pollFor(uint16_t ms, Step step) {
    int32_t ticks = (ms + 27) / 55;
    int32_t start = platform::BiosTicks();
    // Ticks since the start, across midnight's return to 0.
    auto elapsed = [start] {
        int32_t d = platform::BiosTicks() - start;
        return d < 0 ? d + platform::kTicksPerDay : d;
    };
    while (elapsed() < ticks) {
        if (step()) return true;
        if (InputEnded()) return false;
        io::ReleaseTimeSlice();
    }
    return false;
}

}  // namespace

void DoorDelay(uint16_t ms) {
    if (!Session.started) {
        platform::Delay(ms);
        return;
    }
    pollFor(ms, [] {
        PollInput();
        return false;
    });
}

namespace {

// The key GetKey would return next, or -1 when none is waiting.
int nextKey() {
    const auto& s = Session;
    if ((s.remotePairPending && !s.remoteKeys.empty()) || s.localKeys.empty())
        return s.remoteKeys.empty() ? -1 : s.remoteKeys[0];
    return s.localKeys[0];
}

}  // namespace

bool DelayUntilKey(uint16_t ms, uint8_t key) {
    if (!Session.started) {
        platform::Delay(ms);
        return false;
    }
    return pollFor(ms, [key] {
        PollInput();
        return nextKey() == key;
    });
}

bool WaitForKey(uint16_t ms) {
    if (PollInput()) return true;
    if (!Session.started) {
        platform::Delay(ms);
        return PollInput();
    }
    return pollFor(ms, [] { return PollInput(); });
}

}  // namespace zt::control
