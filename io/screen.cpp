#include "io/screen.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "host/nodefiles.h"
#include "host/state.h"
#include "host/strutil.h"
#include "io/hooks.h"
#include "io/port.h"
#include "platform/crt.h"
#include "platform/dosfile.h"
#include "platform/textio.h"

namespace zt::io {

using platform::Chr;
using platform::Crt;
using platform::Output;
using host::Session;

namespace {

constexpr uint8_t kCtrlV = 0x16;

void send(std::initializer_list<uint8_t> bytes) { ComSendBytes(bytes.begin(), bytes.size()); }

// The caller's emulation: AVATAR wins over ANSI; with neither, a TTY.
bool avatarCaller() { return Session.avatar; }
bool ansiCaller() { return !Session.avatar && Session.ansi; }

bool statusBarShown() { return Session.exitInfo.get(host::exitinfo::statusPage) < 10; }

// ShowNodeMessages clears the screen when it is done, and that clear would
// look for messages again; an undeletable file would then be shown forever.
bool showingMessages = false;
// A message file that could not be deleted is shown once and left alone for
// the rest of the run.
bool messagesStuck = false;

// A change the cache does not hold: built in the first place of its set.
[[gnu::noinline]] const AnsiColourCache::Entry& fillAnsiColour(AnsiColourCache::Entry (&set)[2], uint32_t pair) {
    set[1] = set[0];
    auto a = static_cast<uint8_t>(pair), r = static_cast<uint8_t>(pair >> 8);
    set[0].len = static_cast<uint8_t>(AnsiColourCommand(a, r, set[0].seq));
    set[0].pair = pair;
    return set[0];
}

void sendAnsiColour(uint8_t a, uint8_t r) {
    const uint32_t pair = AnsiColourPair(a, r);
    auto& set = AnsiColourSet(pair);
    const AnsiColourCache::Entry* e = AnsiColourFind(set, pair);
    if (e->pair != pair) e = &fillAnsiColour(set, pair);
    ComSendShort(e->seq, e->len);
}

PString ansiMove(const PString& n, char final) {
    PString s("\x1b[");
    s += n;
    s.push_back(static_cast<uint8_t>(final));
    return s;
}

}  // namespace

PString ShortestAnsiMove(int x, int y, int cx, int cy) {
    PString best = ansiMove(host::NumStr(y) + ";" + host::NumStr(x), 'H');
    auto consider = [&best](const PString& s) {
        if (s.size() < best.size()) best = s;
    };
    if (x == 1) consider(ansiMove(host::NumStr(y), 'H'));
    if (y == 1) consider(ansiMove(PString(";") + host::NumStr(x), 'H'));
    if (x == 1 && y == 1) consider(PString("\x1b[H"));
    if (x == cx) consider(y < cy ? ansiMove(host::NumStr(cy - y), 'A') : ansiMove(host::NumStr(y - cy), 'B'));
    if (y == cy) consider(x < cx ? ansiMove(host::NumStr(cx - x), 'D') : ansiMove(host::NumStr(x - cx), 'C'));
    return best;
}

namespace {

// A TTY caller's cursor only goes down and along the row. Every loop is
// bounded by the distance at its start, so stopped output cannot hang it;
// a column of 0 goes as far left as the row allows.
void ttyMove(int x, int y) {
    for (int n = y - platform::WhereY(); n > 0 && platform::WhereY() < y; --n) platform::WriteLn(Output);
    for (int n = x - platform::WhereX(); n > 0 && platform::WhereX() < x; --n) platform::Write(Output, ' ');
    for (int n = platform::WhereX() - std::max(x, 1); n > 0 && platform::WhereX() > x; --n)
        platform::Write(Output, Chr{8});
}

// DoorGotoXY's limits: the screen, and the window above the status bar.
void limitPosition(uint8_t& x, uint8_t& y) {
    if (x > 80) x = 80;
    if (y > 25) y = 25;
    if (statusBarShown() && y > 23) y = 23;
}

}  // namespace

AnsiColourCache AnsiColours;

int DoorRows() { return statusBarShown() ? ScreenRows() - 2 : ScreenRows(); }

void SyncRemoteAttrNow() {
    auto& s = Session;
    uint8_t a = Crt.textAttr, r = s.remoteAttr;
    if (!s.started || a == r) return;
    if (ansiCaller()) {
        s.remoteAttr = a;
        return sendAnsiColour(a, r);
    }
    if (avatarCaller()) {
        s.avatarInsert = false;
        if (((a ^ r) & 0x7F) == 0 && (a & 0x80)) {
            send({kCtrlV, 0x02});
        } else {
            send({kCtrlV, 0x01, static_cast<uint8_t>(a & 0x7F)});
            if (a & 0x80) send({kCtrlV, 0x02});
        }
        s.remoteAttr = a;
    }
}

// A row or column of 0 is passed to the caller as the emulation's rule makes
// it (ESC[0;5H, ^V^H 0 5, a one-step move to row 0); the local console
// ignores the position.
void DoorGotoXY(uint8_t x, uint8_t y) {
    auto& s = Session;
    if (!s.started) {
        platform::GotoXY(x, y);
        return;
    }
    limitPosition(x, y);
    int cx = platform::WhereX(), cy = platform::WhereY();
    if (x == cx && y == cy) return;
    if (avatarCaller()) {
        s.avatarInsert = false;
        if (x == cx && y == cy + 1) {
            send({kCtrlV, 0x04});
        } else if (x == cx && y == cy - 1) {
            send({kCtrlV, 0x03});
        } else if (y == cy && x == cx + 1) {
            send({kCtrlV, 0x06});
        } else if (y == cy && x == cx - 1) {
            send({kCtrlV, 0x05});
        } else {
            send({kCtrlV, 0x08, y, x});
        }
        platform::GotoXY(x, y);
    } else if (ansiCaller()) {
        ComSendString(ShortestAnsiMove(x, y, cx, cy));
        platform::GotoXY(x, y);
    } else {
        ttyMove(x, y);
    }
}

std::size_t DoorGotoXYLength(uint8_t x, uint8_t y) {
    if (!Session.started) return 0;
    limitPosition(x, y);
    int cx = platform::WhereX(), cy = platform::WhereY();
    if (x == cx && y == cy) return 0;
    if (avatarCaller()) return std::abs(x - cx) + std::abs(y - cy) == 1 ? 2 : 4;
    if (ansiCaller()) return ShortestAnsiMove(x, y, cx, cy).size();
    return kNoMoveCommand;
}

void DoorClrScr() {
    auto& s = Session;
    if (!s.started) {
        platform::ClrScr();
        return;
    }
    platform::Write(Output, "");
    platform::Write(Output, ":", Chr{8}, " ", Chr{8});
    Crt.textAttr = 3;
    s.remoteAttr = 3;
    platform::ClrScr();
    if (ansiCaller()) {
        static const char kClear[] = "\x1b[0;36m\x1b[2J\x1b[H";
        ComSendBytes(reinterpret_cast<const uint8_t*>(kClear), sizeof kClear - 1);
    } else {
        s.avatarInsert = false;
        send({kCtrlV, 0x01, 0x03, 0x0C});
    }
    ShowNodeMessages();
}

void DoorClrEol() {
    platform::ClrEol();
    if (!Session.started) return;
    if (avatarCaller()) {
        Session.avatarInsert = false;
        send({kCtrlV, 0x07});
    } else if (ansiCaller()) {
        send({0x1B, '[', 'K'});
    } else {
        for (int n = 80 - platform::WhereX(); n > 0 && platform::WhereX() < 80; --n) platform::Write(Output, ' ');
    }
}

void DoorRepeatChar(uint8_t c, uint8_t count) {
    if (Session.started && avatarCaller() && count >= 3) {
        platform::Write(Output, Chr{0x19}, Chr{c}, Chr{count});
        return;
    }
    for (int i = 0; i < count; ++i) platform::Write(Output, Chr{c});
}

uint8_t DoorWhereX() { return static_cast<uint8_t>(platform::WhereX()); }
uint8_t DoorWhereY() { return static_cast<uint8_t>(platform::WhereY()); }

void ShowNodeMessages() {
    auto& s = Session;
    if (s.config.get(host::configra::multiLine) == 0 || showingMessages || messagesStuck) return;
    PString path = host::nodeFileDir() + "NODE" + host::NumStr(s.nodeNumber) + ".RA";
    platform::TextRec f;
    platform::AssignText(f, path);
    // Read-only, deny-none; the open names its sharing mode, so no global
    // mode is left to put back.
    if (platform::ResetText(f, platform::omRead | platform::shDenyNone) != 0) return;
    showingMessages = true;
    // Also when the program ends while a message waits for Enter: the file is
    // closed and a later clear may look for messages again.
    struct Done {
        platform::TextRec& f;
        ~Done() {
            if (f.mode != platform::TextMode::Closed) platform::CloseText(f);
            showingMessages = false;
        }
    } done{f};
    const PString enter("\r");
    while (!platform::Eof(f)) {
        PString line;
        platform::ReadLn(f, line);
        for (uint8_t b : line.view()) {
            if (b == 0x01) {
                while (Hooks.waitForKeyIn && Hooks.waitForKeyIn(enter) != '\r') {
                }
            } else {
                platform::Write(Output, Chr{b});
            }
        }
        platform::WriteLn(Output);
    }
    platform::CloseText(f);
    if (platform::Erase(path) != 0) messagesStuck = true;
    DoorClrScr();
}

}  // namespace zt::io
