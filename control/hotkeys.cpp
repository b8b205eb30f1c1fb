#include "control/hotkeys.h"

#include <chrono>
#include <random>

#include "control/commands.h"
#include "control/display.h"
#include "control/stopkeys.h"
#include "control/watch.h"
#include "host/hostconfig.h"
#include "host/nodefiles.h"
#include "host/state.h"
#include "host/strutil.h"
#include "host/syslog.h"
#include "io/emulator.h"
#include "io/port.h"
#include "io/screen.h"
#include "platform/crt.h"
#include "platform/runtime.h"
#include "platform/textio.h"
#include "text/language.h"
#include "text/statusbar.h"

namespace zt::control {

using platform::Output;
using host::Session;
namespace ei = host::exitinfo;

HotkeyTable Hotkeys{};

namespace {

constexpr uint8_t kBackspace = 8, kEnter = 13, kEsc = 27;
constexpr uint16_t kTicksPerMinute = 1092;
constexpr uint32_t kMaxSecurity = 65535;

// A small generator: line noise needs no more, and a door that never makes
// noise keeps no page for it.
std::minstd_rand& noiseGenerator() {
    static std::minstd_rand gen(static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    return gen;
}

uint8_t defaultNoiseDraw() { return static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 254)(noiseGenerator())); }

// Bytes line noise never contains: control codes the door console or the
// caller's terminal would act on, and the backquote.
bool excludedNoise(uint8_t r) {
    switch (r) {
        case 1: case 6: case 11: case 12: case 17: case 19:
        case 22: case 23: case 25: case 26: case 96:
            return true;
        default:
            return false;
    }
}

// Up to three draws, each further one only while the value is not a
// control character, so control characters come far above their share.
uint8_t pickNoiseByte() {
    for (;;) {
        uint8_t r = NoiseDraw();
        if (r > 32) r = NoiseDraw();
        if (r > 32) r = NoiseDraw();
        if (!excludedNoise(r)) return r;
    }
}

void redrawStatusPage() { text::StatusLine(static_cast<uint8_t>(Session.exitInfo.get(ei::statusPage) + 10)); }

template <uint8_t N>
void altFunctionKey() {
    text::RunAltKeyCommand(N);
}

}  // namespace

NoiseDrawFunc NoiseDraw = defaultNoiseDraw;

void SeedLineNoise(uint32_t seed) { noiseGenerator().seed(seed); }

void QuitToBbs() { platform::Halt(0); }

// Remote: the modem hangs up, and the watch ends the session when it finds
// the carrier gone.
void HangUp() {
    if (Session.localMode) platform::Halt(0);
    io::ComSetDtr(false);
}

void LockOutCaller() {
    auto& s = Session;
    s.exitInfo.set(ei::securityLevel, 0);
    if (!s.localMode) io::ComPurgeOutput();
    SetStopKeys(PString());
    platform::Write(Output, "`a255:`a7:");
    io::DoorClrScr();
    if (DisplayFile(PString("LockOut"), PString(), 0) != 0) platform::WriteLn(Output, text::PromptText(37));
    // The log claims no disconnect that a relaying BBS will not carry out.
    std::string why;
    host::writeLogLine(io::ComHangUpDropsCaller(why)
                           ? PString("User disconnected after lockout message.")
                           : PString("Lockout message shown; " + why + ": the caller is back at the BBS."));
    io::ComHangUpComing();
    io::ComWaitSent();
    // AdjustTimeLeft takes a signed count; a time left beyond its range is
    // taken in more than one go.
    for (uint16_t left = s.exitInfo.get(ei::timeLeft); left > 0; left = s.exitInfo.get(ei::timeLeft)) {
        int16_t step = left > 32767 ? 32767 : static_cast<int16_t>(left);
        AdjustTimeLeft(static_cast<int16_t>(-step));
    }
    s.lineEnded = true;  // logged above: no "Carrier lost." after it
    io::ComSetDtr(false);
    platform::Halt(0);
}

void SysopShell() {
    auto& s = Session;
    platform::Write(Output, s.shellEnterText);
    auto screen = io::SaveScreenArea(1, 1, 80, 25);
    text::StatusLine(10);
    platform::ClrScr();
    RunCommand(PString(s.config.get(host::configra::shellOption) ? "*C*M" : "*C"));
    io::RestoreScreenArea(std::move(screen));
    ShowCommandFailure();
    platform::Write(Output, s.shellLeaveText);
}

void SendLineNoise() {
    PString noise;
    for (int i = 0; i < 51; ++i) noise.push_back(pickNoiseByte());
    platform::Write(Output, noise);
}

void ToggleSysopNext() {
    auto& s = Session;
    s.exitInfo.set(ei::sysopNext, s.exitInfo.get(ei::sysopNext) == 0 ? 1 : 0);
    if (!s.statusFrozen) text::StatusLine(11);
}

// Reads the local keyboard directly: the caller's keys and the watch wait.
// An extended key comes as 0 and its scan code, each tested as a character.
void SetPagingMode() {
    if (Session.statusFrozen) return;
    platform::NoSound();
    uint8_t saved = platform::Crt.textAttr;
    platform::Crt.textAttr = text::StatusAttr();
    text::FastWrite(0, 23, host::PadRight(PString("Paging options: Paging Hours/Off/oN. (H/O/N)"), 80));
    text::FastWrite(0, 24, host::PadRight(PString(), 80));
    platform::Crt.textAttr = saved;
    static constexpr char kModes[] = "HON";
    uint8_t k;
    do {
        // A keyboard that has gone answers as ESC would: nothing changes.
        k = platform::KeyboardGone() ? kEsc : host::UpCaseChar(platform::ReadKey());
    } while (k != kEsc && k != 'H' && k != 'O' && k != 'N');
    if (k != kEsc) {
        uint8_t mode = 1;
        while (kModes[mode - 1] != k) ++mode;
        host::writePagingMode(mode);
    }
    redrawStatusPage();
}

// The first digit replaces the level shown; digits that would pass 65535 are
// ignored; ENTER alone applies the current level again.
void ChangeSecurity() {
    auto& s = Session;
    if (s.statusFrozen) return;
    uint8_t saved = platform::Crt.textAttr;
    uint32_t value = s.exitInfo.get(ei::securityLevel);
    bool first = true;
    uint8_t k;
    platform::Crt.textAttr = text::StatusAttr();
    text::FastWrite(0, 24, host::PadRight(PString(), 80));
    do {
        text::FastWrite(0, 23, host::PadRight(PString("Enter new security: ") + host::NumStr(value) + "_", 80));
        do {
            k = platform::KeyboardGone() ? kEsc : platform::ReadKey();
        } while (k != kBackspace && k != kEnter && k != kEsc && (k < '0' || k > '9'));
        if (first && k != kBackspace && k != kEnter) value = 0;
        if (k == kBackspace) {
            value /= 10;
        } else if (k >= '0' && k <= '9') {
            uint32_t next = value * 10 + (k - '0');
            if (next <= kMaxSecurity) value = next;
        }
        first = false;
    } while (k != kEnter && k != kEsc);
    if (k == kEnter) host::applySecurityLevel(static_cast<uint16_t>(value));
    redrawStatusPage();
    platform::Crt.textAttr = saved;
}

namespace {

// Up and Down show page 1 with the new time, unless the door's own page 8
// is up: it stays until the door or the sysop picks another.
void showTimePage() {
    if (!Session.statusFrozen && Session.exitInfo.get(ei::statusPage) != 8) text::StatusLine(1);
}

}  // namespace

// The watch has already updated page 1's time field; showing page 1 redraws
// nothing when it is up.
void AddMinute() {
    AdjustTimeLeft(1);
    showTimePage();
}

// The partial minute is dropped and a whole one taken through the watch,
// with its warning and, at the last minute, the end of the session.
void TakeMinute() {
    Session.minuteTicks = kTicksPerMinute;
    showTimePage();
    WatchSession();
}

void InstallHotkeys() {
    Hotkeys.fill(nullptr);
    Hotkeys[0x10] = QuitToBbs;
    Hotkeys[0x18] = SetPagingMode;
    Hotkeys[0x1F] = ChangeSecurity;
    Hotkeys[0x22] = SendLineNoise;
    Hotkeys[0x23] = HangUp;
    Hotkeys[0x24] = SysopShell;
    Hotkeys[0x26] = LockOutCaller;
    Hotkeys[0x31] = ToggleSysopNext;
    Hotkeys[0x48] = AddMinute;
    Hotkeys[0x50] = TakeMinute;
    Hotkeys[0x68] = altFunctionKey<1>;
    Hotkeys[0x69] = altFunctionKey<2>;
    Hotkeys[0x6A] = altFunctionKey<3>;
    Hotkeys[0x6B] = altFunctionKey<4>;
    Hotkeys[0x6C] = altFunctionKey<5>;
    Hotkeys[0x6D] = altFunctionKey<6>;
    Hotkeys[0x6E] = altFunctionKey<7>;
    Hotkeys[0x6F] = altFunctionKey<8>;
    Hotkeys[0x70] = altFunctionKey<9>;
    Hotkeys[0x71] = altFunctionKey<10>;
}

}  // namespace zt::control
