// The door kit's public calls: each forwards to the runtime, turning the
// kit's plain types (string views, ints) into the runtime's and back.
#include "zintrak/door.h"

#include <string>

#include "control/commands.h"
#include "control/console.h"
#include "control/display.h"
#include "control/hotkeys.h"
#include "control/keys.h"
#include "control/stopkeys.h"
#include "control/watch.h"
#include "host/nodefiles.h"
#include "host/state.h"
#include "host/syslog.h"
#include "io/screen.h"
#include "kit/kit.h"
#include "platform/runtime.h"
#include "platform/textio.h"
#include "session/session.h"
#include "text/kitoptions.h"
#include "text/language.h"
#include "text/statusbar.h"

namespace zintrak {

namespace {

using zt::PString;
using zt::host::Session;
namespace ei = zt::host::exitinfo;

PString text(std::string_view s) { return PString(s); }

uint8_t byte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A key code of the runtime (a byte, or 0 and a scan code) as one int.
int keyFrom(uint8_t b) { return b != 0 ? b : kExtended + zt::control::TakeQueuedKey(); }

}  // namespace

// ---- Life cycle ----

int RunDoor(DoorMain door_main) { return zt::kit::Run(door_main); }

void Start() { zt::kit::Start(); }

std::string GetProgramDir() {
    const std::string& program = zt::platform::Runtime.programPath;
    return program.substr(0, program.rfind('/') + 1);
}

StartedFrom GetStartedFrom() { return zt::kit::Kit.from; }

void Halt(int code) { zt::platform::Halt(code); }

void SetExitHook(void (*hook)()) { zt::kit::Kit.exitHook = hook; }

// ---- The caller's record ----

Caller GetCaller() {
    Caller c;
    if (!Session.started) return c;
    const auto& x = Session.exitInfo;
    c.name = x.get(ei::userName).str();
    c.handle = x.get(ei::userHandle).str();
    if (c.handle.empty()) c.handle = c.name;
    c.location = x.get(ei::userLocation).str();
    c.speed = x.get(ei::baudRate);
    c.local = Session.localMode;
    c.ansi = Session.ansi;
    c.avatar = Session.avatar;
    c.rip = x.get(ei::ripGraphics) != 0;
    c.security = x.get(ei::securityLevel);
    c.timeLeft = x.get(ei::timeLeft);
    c.minutesUsed = x.get(ei::minutesUsed);
    c.screenLength = x.get(ei::screenLength);
    c.node = Session.nodeNumber;
    return c;
}

// ---- Log, dates, activity, commands ----

int WriteLog(std::string_view line) { return zt::host::writeLogLine(text(line)); }

std::string FormatDate(std::string_view date, int format) {
    return zt::host::formatDate(text(date), byte(format)).str();
}

void SetUserActivity(std::string_view activity) { zt::host::setUserActivity(text(activity)); }

void RunCommand(std::string_view command, RunOn where) {
    zt::control::RunCommand(text(command), where == RunOn::CallerLine ? zt::control::ProgramPlace::CallerLine
                                                                      : zt::control::ProgramPlace::SysopTerminal);
}

// ---- Output ----

// An empty view may hold no pointer at all, which the byte copies below
// must not be given.
void Write(std::string_view s) {
    if (s.empty()) return zt::platform::Write(zt::platform::Output);
    zt::platform::Write(zt::platform::Output, s);
}

void WriteLn(std::string_view s) {
    if (s.empty()) return zt::platform::WriteLn(zt::platform::Output);
    zt::platform::WriteLn(zt::platform::Output, s);
}

void SetTextCodes(bool backquote_codes, bool control_codes) {
    zt::text::KitOptions.backquoteCodes = backquote_codes;
    zt::text::KitOptions.controlCodes = control_codes;
}

void ClearScreen() { zt::io::DoorClrScr(); }
void ClearToEndOfLine() { zt::io::DoorClrEol(); }
void SetTextColor(int colour) { zt::io::DoorTextColor(byte(colour)); }
void SetTextBackground(int colour) { zt::io::DoorTextBackground(byte(colour)); }
void MoveCursor(int column, int line) { zt::io::DoorGotoXY(byte(column), byte(line)); }
int GetCursorColumn() { return zt::io::DoorWhereX(); }
int GetCursorLine() { return zt::io::DoorWhereY(); }

int DisplayFile(std::string_view name, std::string_view stop_keys, bool paging) {
    return zt::control::DisplayFile(text(name), text(stop_keys), paging ? 1 : 0);
}

int ShowMorePrompt() { return zt::control::MorePrompt(zt::text::PromptText(68)); }

void SetStopKeys(std::string_view keys) { zt::control::SetStopKeys(text(keys)); }
bool IsOutputStopped() { return zt::control::StopKeyPressed(); }
int TakeStopKey() { return zt::control::TakeStopKey(); }

std::string GetPromptText(int id) {
    if (id < 1 || id > 65535) return {};
    return zt::text::PromptText(static_cast<zt::text::PromptId>(id)).str();
}

// ---- Input ----

bool PollInput() { return zt::control::PollInput(); }

// In the exit hook, once the line has ended, waits give kNoKey at once.
int GetKey() { return zt::control::AwaitKey() ? keyFrom(zt::control::TakeQueuedKey()) : kNoKey; }

int WaitForKey(unsigned ms) {
    // Long waits go in pieces the runtime's 16-bit delay holds.
    while (ms > 60000) {
        if (zt::control::WaitForKey(60000)) return GetKey();
        ms -= 60000;
    }
    return zt::control::WaitForKey(static_cast<uint16_t>(ms)) ? GetKey() : kNoKey;
}

int WaitForKeyIn(std::string_view keys) {
    for (;;) {
        int key = GetKey();
        if (key == kNoKey || (key < kExtended && keys.find(static_cast<char>(key)) != std::string_view::npos))
            return key;
    }
}

void FlushInput() { zt::control::FlushInput(); }

void Delay(unsigned ms) {
    while (ms > 60000) {
        zt::control::DoorDelay(60000);
        ms -= 60000;
    }
    zt::control::DoorDelay(static_cast<uint16_t>(ms));
}

// ---- Sysop ----

void ShowStatusPage(int page) {
    if (page >= 1 && page <= 10) zt::text::StatusLine(static_cast<uint8_t>(page));
}

void FreezeStatusBar(bool frozen) { Session.statusFrozen = frozen; }

void SetStatusLines(std::string_view line1, std::string_view line2) {
    zt::text::KitOptions.extraLine1 = text(line1.substr(0, 80));
    zt::text::KitOptions.extraLine2 = text(line2.substr(0, 80));
    if (Session.started && Session.exitInfo.get(ei::statusPage) == 8) zt::text::StatusLine(18);
}

void SetHotkey(int scan_code, Hotkey handler) {
    if (scan_code >= 0 && scan_code < zt::control::kHotkeySlots) zt::control::Hotkeys[scan_code] = handler;
}

void AdjustTimeLeft(int minutes) {
    if (minutes < -32768) minutes = -32768;
    if (minutes > 32767) minutes = 32767;
    zt::control::AdjustTimeLeft(static_cast<int16_t>(minutes));
}

void SetTimeWarning(void (*handler)(unsigned minutes_left)) { zt::kit::SetTimeWarning(handler); }

void SetInactivityLimit(unsigned minutes) { zt::kit::SetInactivityLimit(minutes < 60 ? minutes : 60); }

}  // namespace zintrak
