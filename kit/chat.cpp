// Chat and paging. The split screen is two panes of lines, each side's own,
// painted as cells after every key so that the caller is sent only what
// changed (a typed character is a byte, a pane scrolls by the terminal's
// command); a plain terminal gets lines headed with the typist's name.
// Alt-C is a hotkey: a chat it starts runs inside the poll that saw it.
#include "zintrak/chat.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "control/hotkeys.h"
#include "control/keys.h"
#include "host/nodefiles.h"
#include "host/state.h"
#include "io/multitasker.h"
#include "io/paint.h"
#include "io/screen.h"
#include "kit/typing.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "text/statusbar.h"
#include "zintrak/input.h"
#include "zintrak/output.h"
#include "zintrak/session.h"

namespace zintrak {

namespace {

namespace io = zt::io;
namespace platform = zt::platform;
using zt::host::Session;
using zt::kit::kKeyAltC;
namespace ei = zt::host::exitinfo;

constexpr int kAltCScan = 0x2E;
constexpr int kBackspace = 8, kTab = 9;
// An idle chat sleeps until a key comes, a second at most.
constexpr int kWaitTicks = 18;

struct ChatState {
    bool active = false;
    bool endAsked = false;  // Alt-C in a chat the door started
    unsigned held = 0;      // chats held so far
    ChatStyle style;
    void (*endHook)() = nullptr;
};
ChatState Chat;

std::string callerName() {
    Caller c = GetCaller();
    return c.handle.empty() ? std::string("Caller") : c.handle;
}

// Runs a hotkey of the sysop's that the poll could not (a chat Alt-C
// started runs inside a hotkey, and hotkeys do not nest).
void runHotkeyKey(int k) {
    int scan = k - kExtended;
    if (scan > 0 && scan < zt::control::kHotkeySlots && zt::control::Hotkeys[static_cast<std::size_t>(scan)])
        zt::control::Hotkeys[static_cast<std::size_t>(scan)]();
}

// The next key of either side for the chat into k (local: the sysop's);
// false once the chat ends: either side's ESC, the sysop's Alt-C as a key,
// or Alt-C as the hotkey in a chat the door started.
bool nextKey(int& k, bool& local) {
    for (;;) {
        while (!zt::control::PollInput()) {
            if (Chat.endAsked) return false;
            io::ReleaseTimeSlice(kWaitTicks);
        }
        if (Chat.endAsked) return false;
        k = zt::kit::GetEditKey();
        local = Session.lastKeyLocal;
        if (k == kKeyEscape || (local && k == kKeyAltC)) return false;
        if (k == kNoKey) continue;
        if (local && k > kExtended && !Session.hotkeyReady) {
            runHotkeyKey(k);
            continue;
        }
        return true;
    }
}

// ---- The split screen ----

// One side's half: its lines, the last the one being typed.
struct Pane {
    int top = 1, rows = 1;
    uint8_t attr = 7;
    std::vector<std::string> lines{std::string()};

    // Takes a typed key; returns how many lines the pane scrolled, or -1
    // for a key that types nothing.
    int type(int k, std::size_t width) {
        int scrolled = 0;
        auto newLine = [&] {
            if (static_cast<int>(lines.size()) == rows) {
                lines.erase(lines.begin());
                ++scrolled;
            }
            lines.emplace_back();
        };
        std::string& line = lines.back();
        if (k == kKeyEnter) {
            newLine();
        } else if (k == kBackspace) {
            if (!line.empty()) line.pop_back();
        } else if (k == kTab || zt::kit::IsText(k)) {
            line += k == kTab ? std::string(8 - line.size() % 8, ' ') : std::string(1, static_cast<char>(k));
            while (lines.back().size() > width) {
                std::string carried = zt::kit::CarryWord(lines.back(), width);
                newLine();
                lines.back() = carried;
            }
        } else {
            return -1;
        }
        return scrolled;
    }
};

struct SplitScreen {
    Pane sysop, caller;
    std::size_t width = 79;
    int leftX = 0, leftY = 0;  // where the last paint left the cursor

    void paintPane(const Pane& p, int scrolled) {
        io::CellArea a;
        a.x = 1;
        a.y = p.top;
        a.w = io::ScreenColumns();
        a.h = p.rows;
        a.cells.resize(static_cast<std::size_t>(a.w) * a.h * 2);
        for (int y = 0; y < a.h; ++y) {
            std::string_view line;
            if (y < static_cast<int>(p.lines.size())) line = p.lines[static_cast<std::size_t>(y)];
            for (int x = 0; x < a.w; ++x) {
                const auto at = static_cast<std::size_t>(x);
                a.at(x, y)[0] = at < line.size() ? static_cast<uint8_t>(line[at]) : ' ';
                a.at(x, y)[1] = p.attr;
            }
        }
        int cx = std::min(static_cast<int>(p.lines.back().size()) + 1, a.w);
        int cy = p.top + static_cast<int>(p.lines.size()) - 1;
        bool known = platform::Crt.curX + 1 == leftX && platform::Crt.curY + 1 == leftY;
        io::PaintCells(a, cx, cy, p.attr, scrolled, p.attr, known);
        leftX = cx;
        leftY = cy;
    }

    void run() {
        const ChatStyle& st = Chat.style;
        const int cols = io::ScreenColumns(), rows = io::DoorRows();
        const int upper = std::max(1, (rows - 1) / 2), middle = upper + 1;
        width = static_cast<std::size_t>(cols - 1);
        sysop.top = 1;
        sysop.rows = upper;
        sysop.attr = zt::kit::AttrByte(st.sysopAttribute);
        caller.top = middle + 1;
        caller.rows = std::max(1, rows - middle);
        caller.attr = zt::kit::AttrByte(st.callerAttribute);

        // The middle line with the names across the screen, then both
        // panes blank, the cursor in the sysop's.
        io::CellArea line = io::CopyCells(1, middle, cols, 1);
        const std::string title = " " + st.sysopName + " and " + callerName() + " are chatting; ESC ends it ";
        const int from = std::max(0, (cols - static_cast<int>(title.size())) / 2);
        for (int x = 0; x < line.w; ++x) {
            const int t = x - from;
            const bool named = t >= 0 && t < static_cast<int>(title.size());
            line.at(x, 0)[0] = named ? static_cast<uint8_t>(title[static_cast<std::size_t>(t)]) : 0xC4;
            line.at(x, 0)[1] = zt::kit::AttrByte(st.lineAttribute);
        }
        io::PaintCells(line, 1, 1, sysop.attr);
        paintPane(caller, 0);
        paintPane(sysop, 0);
        int k = 0;
        bool local = false;
        while (nextKey(k, local)) {
            Pane& p = local ? sysop : caller;
            if (int scrolled = p.type(k, width); scrolled >= 0) paintPane(p, scrolled);
        }
    }
};

// ---- Lines, for a plain terminal ----

void lineChat() {
    const ChatStyle& st = Chat.style;
    const std::string names[2] = {st.sysopName, callerName()};
    const uint8_t attrs[2] = {zt::kit::AttrByte(st.sysopAttribute), zt::kit::AttrByte(st.callerAttribute)};
    const std::size_t width = static_cast<std::size_t>(io::ScreenColumns() - 1);
    int speaker = -1;
    std::string head, line;
    auto start = [&](int side) {
        if (speaker >= 0) WriteLn();
        speaker = side;
        platform::Crt.textAttr = attrs[side];
        head = names[side] + "> ";
        line.clear();
        zt::kit::WritePlain(head);
    };
    WriteLn();
    zt::kit::WritePlain("Chat with the sysop; ESC ends it.");
    WriteLn();
    int k = 0;
    bool local = false;
    while (nextKey(k, local)) {
        const int side = local ? 0 : 1;
        if (k == kKeyEnter) {
            start(side);
            continue;
        }
        if (k == kTab) k = ' ';
        if (k != kBackspace && !zt::kit::IsText(k)) continue;
        if (side != speaker) start(side);
        if (k == kBackspace) {
            if (!line.empty()) {
                line.pop_back();
                Write("\b \b");
            }
            continue;
        }
        line += static_cast<char>(k);
        if (head.size() + line.size() <= width) {
            zt::kit::WritePlain(std::string(1, static_cast<char>(k)));
            continue;
        }
        // The word that does not fit goes on to the next line.
        std::string shown = line.substr(0, line.size() - 1);
        std::string carried = zt::kit::CarryWord(line, width - head.size());
        for (std::size_t i = line.size(); i < shown.size(); ++i) Write("\b \b");
        start(side);
        line = carried;
        zt::kit::WritePlain(line);
    }
    WriteLn();
    zt::kit::WritePlain("Chat ended.");
    WriteLn();
}

// Puts things back however the chat ends, the end of the program included.
struct Frozen {
    bool time, elapsed, status;
    uint8_t attr;
    Frozen() {
        auto& s = Session;
        time = s.timeFrozen;
        elapsed = s.countElapsed;
        status = s.statusFrozen;
        attr = platform::Crt.textAttr;
        s.timeFrozen = s.statusFrozen = true;
        s.countElapsed = false;
        Chat.active = true;
        Chat.endAsked = false;
    }
    ~Frozen() {
        auto& s = Session;
        s.timeFrozen = time;
        s.countElapsed = elapsed;
        s.statusFrozen = status;
        // The wait for the sysop's keys is not the caller's inactivity.
        s.idleTicks = s.idleTicksAtCheck = 0;
        Chat.active = false;
    }
};

void runChat() {
    auto& s = Session;
    if (Chat.active || !s.started || s.exiting) return;
    s.exitInfo.set(ei::wantsChat, 0);
    WriteLog("Chat with the sysop began.");
    {
        Frozen frozen;
        if (io::CallerHasScreen()) {
            const SavedScreen before = SaveScreen();
            SplitScreen().run();
            RestoreScreen(before);
        } else {
            lineChat();
            platform::Crt.textAttr = frozen.attr;
            io::SyncRemoteAttr();
        }
    }
    // The page shown again, without the wants-chat mark.
    uint8_t page = s.exitInfo.get(ei::statusPage);
    if (page >= 1 && page <= 9) zt::text::StatusLine(static_cast<uint8_t>(page + 10));
    WriteLog("Chat with the sysop ended.");
    ++Chat.held;
    if (Chat.endHook) Chat.endHook();
}

void chatHotkey() {
    if (Chat.active) {
        Chat.endAsked = true;
        return;
    }
    runChat();
}

// [WANTS CHAT] where status page 1 shows it, on whatever page is up.
void showWantsChat() {
    if (io::DoorRows() == io::ScreenRows()) return;
    uint8_t saved = platform::Crt.textAttr;
    platform::Crt.textAttr = zt::text::ChatAttr();
    zt::text::FastWrite(56, static_cast<uint8_t>(io::ScreenRows() - 1), zt::PString("[WANTS CHAT]"));
    platform::Crt.textAttr = saved;
}

}  // namespace

void EnableChat(bool on) {
    auto& slot = zt::control::Hotkeys[kAltCScan];
    if (on) {
        slot = chatHotkey;
    } else if (slot == chatHotkey) {
        slot = nullptr;
    }
}

void SetChatStyle(const ChatStyle& style) { Chat.style = style; }

void SetChatEndHook(void (*hook)()) { Chat.endHook = hook; }

void RunChat() { runChat(); }

int PageSysop(unsigned seconds) {
    auto& s = Session;
    if (!s.started || !zt::host::pagingAvailable()) return kPageUnavailable;
    s.exitInfo.set(ei::wantsChat, 1);
    WriteLog("Paged the sysop.");
    const unsigned held = Chat.held;
    const int32_t start = platform::BiosTicks();
    auto elapsed = [start] {
        int32_t d = platform::BiosTicks() - start;
        return d < 0 ? d + platform::kTicksPerDay : d;
    };
    const int64_t limit = static_cast<int64_t>(seconds) * 182 / 10;
    int64_t ring = 0;
    while (elapsed() < limit) {
        if (elapsed() >= ring) {
            showWantsChat();
            zt::kit::RingLocalBell();
            zt::kit::WritePlain(".");
            ring += kWaitTicks;
        }
        const auto ms = static_cast<uint16_t>(std::max<int64_t>(1, ring - elapsed()) * 55);
        int k = zt::control::WaitForKey(ms) ? zt::kit::GetEditKey() : kNoKey;
        if (Chat.held != held) return kPageAnswered;
        if (k == kKeyAltC && s.lastKeyLocal) {
            runChat();
            return kPageAnswered;
        }
        if (k == kKeyEscape && !s.lastKeyLocal) break;
    }
    return kPageUnanswered;
}

}  // namespace zintrak
