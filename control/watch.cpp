#include "control/watch.h"

#include "host/state.h"
#include "host/strutil.h"
#include "host/syslog.h"
#include "io/port.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/runtime.h"
#include "platform/textio.h"
#include "text/language.h"
#include "text/statusbar.h"

namespace zt::control {

using host::Session;
namespace ei = host::exitinfo;

namespace {

constexpr uint16_t kTicksPerMinute = 1092;

// Gathers the ticks since the previous run. The first run only takes the
// starting point; the run that sees midnight's return to 0 counts nothing
// for that interval. Used minutes are gathered in 32 bits, so a door that
// missed polls for over an hour (a suspended machine) still counts them all.
void AccountTicks() {
    auto& s = Session;
    int32_t now = platform::BiosTicks();
    if (now > s.lastTick && s.lastTick > 0) {
        int32_t delta = now - s.lastTick;
        if (s.countElapsed) s.idleTicks = static_cast<uint16_t>(s.idleTicks + delta);
        if (!s.timeFrozen) s.minuteTicks += static_cast<uint32_t>(delta);
    }
    s.lastTick = now;
}

// The page 1 and page 4 fields between full repaints, on the local screen only.
void refreshStatusFields() {
    auto& s = Session;
    uint8_t page = s.exitInfo.get(ei::statusPage);
    if (page != 1 && page != 4) return;
    uint16_t left = s.exitInfo.get(ei::timeLeft);
    uint8_t chat = s.exitInfo.get(ei::wantsChat);
    uint8_t saved = platform::Crt.textAttr;
    if (page == 1 && (s.shownMinutes != left || s.shownWantsChat != chat)) {
        platform::Crt.textAttr = text::StatusAttr();
        text::FastWrite(22, 24, host::PadRight(host::NumStr(left) + " mins ", 10));
        if (chat) {
            platform::Crt.textAttr = text::ChatAttr();
            text::FastWrite(56, 24, PString("[WANTS CHAT]"));
        }
        s.shownMinutes = left;
        s.shownWantsChat = chat;
    } else if (page == 4 && (s.lastTick < s.clockShownTick || s.lastTick > s.clockShownTick + kTicksPerMinute)) {
        s.clockShownTick = s.lastTick;
        platform::Crt.textAttr = text::StatusAttr();
        text::FastWrite(67, 23, PString("[Time:") + host::TimeStr(false, false) + "]");
    }
    platform::Crt.textAttr = saved;
}

}  // namespace

bool LineEnded() {
    auto& s = Session;
    if (s.lineEnded) return true;
    if (s.localMode || io::ComCarrier()) return false;
    host::writeLogLine(PString(io::ComLineLostText()));
    s.lineEnded = true;
    return true;
}

void WatchSession() {
    auto& s = Session;
    AccountTicks();
    if (LineEnded() && !s.exiting) platform::Halt(0);
    // The exit runs to its end: no minute is taken, nothing ends it.
    if (s.exiting) {
        refreshStatusFields();
        return;
    }
    while (s.minuteTicks >= kTicksPerMinute) {
        // The minute is taken before the handler runs: a console write in it
        // polls again, and the nested run must not count it a second time.
        s.minuteTicks -= kTicksPerMinute;
        uint16_t left = static_cast<uint16_t>(s.exitInfo.get(ei::timeLeft) - 1);
        s.exitInfo.set(ei::timeLeft, left);
        s.exitInfo.set(ei::minutesUsed, static_cast<uint16_t>(s.exitInfo.get(ei::minutesUsed) + 1));
        if (s.onTimeWarning) s.onTimeWarning(left);
        text::StatusLine(static_cast<uint8_t>(s.exitInfo.get(ei::statusPage) + 10));
        left = s.exitInfo.get(ei::timeLeft);
        if (left == 0 || left > 60000) platform::Halt(0);
    }
    refreshStatusFields();
}

void AdjustTimeLeft(int16_t minutes) {
    auto& s = Session;
    int n = minutes;
    while (n != 0) {
        int step = n < 0 ? 1 : -1;  // minutes used move against time left
        s.exitInfo.set(ei::minutesUsed, static_cast<uint16_t>(s.exitInfo.get(ei::minutesUsed) + step));
        s.exitInfo.set(ei::timeLeft, static_cast<uint16_t>(s.exitInfo.get(ei::timeLeft) - step));
        n += step;
        WatchSession();
    }
}

void WarnTimeLeft(uint16_t minutesLeft) {
    using platform::Output;
    if (minutesLeft >= 1 && minutesLeft <= 3) {
        platform::WriteLn(Output, text::PromptText(65), ' ', minutesLeft, ' ', text::PromptText(40), '!',
                          platform::Chr{7});
    } else if (minutesLeft == 0) {
        platform::WriteLn(Output, text::PromptText(64));
        io::ComHangUpComing();
        io::ComWaitSent();
    }
}

bool WarnInactivity(uint16_t idleMinutes) {
    using platform::Output;
    if (idleMinutes == 3) {
        platform::WriteLn(Output, text::PromptText(67), platform::Chr{7});
    } else if (idleMinutes == 4) {
        platform::WriteLn(Output, text::PromptText(66), platform::Chr{7});
        io::ComHangUpComing();
        io::ComWaitSent();
    }
    return idleMinutes == 4;
}

}  // namespace zt::control
