#include "kit/lineedit.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "control/console.h"
#include "host/state.h"
#include "io/port.h"
#include "io/emulator.h"
#include "io/screen.h"
#include "platform/crt.h"
#include "platform/textio.h"
#include "zintrak/input.h"

namespace zt::kit {

namespace {

using host::Session;
using platform::Crt;

constexpr uint8_t kCtrlY = 25;

// A cell of the local screen (1-based in the door's window). A control
// byte there (drawn by an AVATAR repeat, say) cannot be sent again as text:
// it counts as a blank, which is what drawing it again gives both screens.
FieldCell screenCell(int col, int row) {
    int x = Crt.windMinX + col - 1, y = Crt.windMinY + row - 1;
    FieldCell c{platform::CellChar(x, y), platform::CellAttr(x, y)};
    if (control::kCallerBytes[c.ch] != control::CallerByte::Glyph) c.ch = ' ';
    return c;
}

void useAttr(uint8_t attr) {
    if (Crt.textAttr == attr) return;
    Crt.textAttr = attr;
    io::SyncRemoteAttr();
}

// A field's own bytes (glyphs, backspaces) to the line and the local screen.
// Not through a console write, whose poll could run a hotkey that writes
// amid the field: the keyboards are polled while a key is awaited, after
// which a field that was written over is drawn again.
void send(const uint8_t* p, std::size_t n) {
    io::ComSendBytes(p, n);
    io::LocalAnsiWriteBytes(p, n);
}

// Cells to both screens at the cursor, each run of one attribute in one go.
void sendCells(const FieldCell* cells, std::size_t n) {
    uint8_t run[platform::kScreenCols];
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i;
        for (; j < n && cells[j].attr == cells[i].attr; ++j) run[j - i] = cells[j].ch;
        useAttr(cells[i].attr);
        send(run, j - i);
        i = j;
    }
}

// Moves the cursor to column tx of row y by the shortest way: backspaces to
// the left, the cells in between sent again to the right (when they are in
// the current attribute, or the caller has no colours), else the cursor
// command of the caller's terminal.
void moveTo(int tx, int y) {
    const int cx = platform::WhereX(), cy = platform::WhereY();
    if (cy != y) return io::DoorGotoXY(static_cast<uint8_t>(tx), static_cast<uint8_t>(y));
    if (cx == tx) return;
    const std::size_t command = io::DoorGotoXYLength(static_cast<uint8_t>(tx), static_cast<uint8_t>(y));
    const auto k = static_cast<std::size_t>(std::abs(tx - cx));
    if (tx < cx && k <= command) {
        static constexpr auto kBackspaces = [] {
            std::array<uint8_t, platform::kScreenCols> t{};
            t.fill(8);
            return t;
        }();
        return send(kBackspaces.data(), k);
    }
    if (tx > cx && k <= command) {
        FieldCell between[platform::kScreenCols];
        const bool colours = Session.ansi || Session.avatar;
        bool same = true;
        for (std::size_t i = 0; i < k; ++i) {
            between[i] = screenCell(cx + static_cast<int>(i), y);
            same = same && (!colours || between[i].attr == Crt.textAttr);
        }
        if (same) return sendCells(between, k);
    }
    io::DoorGotoXY(static_cast<uint8_t>(tx), static_cast<uint8_t>(y));
}

bool isSpace(char c) { return c == ' '; }

}  // namespace

NoStopKeys::NoStopKeys() : saved(Session.stopKeys) { Session.stopKeys.clear(); }
NoStopKeys::~NoStopKeys() { Session.stopKeys = saved; }

void PlaceAtCursor(FieldView& v, int width) {
    if (kLastFieldColumn - platform::WhereX() + 1 < 2) platform::WriteLn(platform::Output);
    v.x = platform::WhereX();
    v.y = platform::WhereY();
    v.width = std::max(1, std::min(width, kLastFieldColumn - v.x + 1));
    OpenField(v);
}

void OpenField(FieldView& v) {
    v.under.resize(static_cast<std::size_t>(v.width));
    for (int i = 0; i < v.width; ++i) v.under[static_cast<std::size_t>(i)] = screenCell(v.x + i, v.y);
    v.shown = v.under;
}

void RereadField(FieldView& v) {
    for (int i = 0; i < v.width; ++i) v.shown[static_cast<std::size_t>(i)] = screenCell(v.x + i, v.y);
}

void DrawField(FieldView& v, std::string_view text, int at) {
    const auto w = static_cast<std::size_t>(v.width);
    FieldCell want[platform::kScreenCols];
    for (std::size_t i = 0; i < w; ++i) {
        if (i < text.size()) {
            want[i] = {static_cast<uint8_t>(text[i]), v.attr};
        } else if (v.fill >= 0) {
            want[i] = {static_cast<uint8_t>(v.fill), v.attr};
        } else {
            want[i] = v.under[i];
        }
    }
    // Each run of cells that differ, reached from the last by moveTo (which
    // sends a short gap again rather than a longer command).
    for (std::size_t i = 0; i < w;) {
        if (want[i] == v.shown[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < w && !(want[j] == v.shown[j])) ++j;
        moveTo(v.x + static_cast<int>(i), v.y);
        sendCells(want + i, j - i);
        std::copy(want + i, want + j, v.shown.begin() + static_cast<std::ptrdiff_t>(i));
        i = j;
    }
    moveTo(v.x + at, v.y);
    useAttr(v.attr);
}

bool CursorInField(const FieldView& v, int at) {
    return platform::WhereX() == v.x + at && platform::WhereY() == v.y;
}

uint8_t TakenChar(const LineText& t, int c) {
    if (c < 0x20 || c > 0xFF || c == 0x7F) return 0;
    auto ch = static_cast<uint8_t>(c);
    if (t.upperCase && ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 'a' + 'A');
    if (!t.allowed.empty() && t.allowed.find(static_cast<char>(ch)) == std::string::npos) return 0;
    return ch;
}

void StartText(LineText& t) {
    t.maxLength = std::clamp<std::size_t>(t.maxLength, 1, 255);
    std::string clean;
    for (char c : t.value) {
        uint8_t ch = TakenChar(t, static_cast<uint8_t>(c));
        if (ch && clean.size() < t.maxLength) clean += static_cast<char>(ch);
    }
    t.value = clean;
    t.cursor = t.value.size();
    t.first = 0;
    if (control::kCallerBytes[static_cast<uint8_t>(t.hiddenChar)] != control::CallerByte::Glyph) t.hiddenChar = '*';
}

bool EditKey(LineText& t, int key, bool fromCaller) {
    std::string& v = t.value;
    std::size_t& c = t.cursor;
    switch (key) {
        case zintrak::kKeyLeft: c -= c > 0; return true;
        case zintrak::kKeyRight: c += c < v.size(); return true;
        case zintrak::kKeyHome: c = 0; return true;
        case zintrak::kKeyEnd: c = v.size(); return true;
        case zintrak::kKeyCtrlLeft:
            while (c > 0 && isSpace(v[c - 1])) --c;
            while (c > 0 && !isSpace(v[c - 1])) --c;
            return true;
        case zintrak::kKeyCtrlRight:
            while (c < v.size() && !isSpace(v[c])) ++c;
            while (c < v.size() && isSpace(v[c])) ++c;
            return true;
        case zintrak::kKeyDel:
            if (c < v.size()) {
                v.erase(c, 1);
                return true;
            }
            // At the end: a caller's terminal that sends DEL for BACKSPACE.
            if (!fromCaller) return true;
            [[fallthrough]];
        case zintrak::kKeyBackspace:
            if (c > 0) v.erase(--c, 1);
            return true;
        case zintrak::kKeyIns: t.insert = !t.insert; return true;
        case kCtrlY:
            v.clear();
            c = 0;
            return true;
        default: break;
    }
    uint8_t ch = TakenChar(t, key);
    if (!ch) return false;
    if (!t.insert && c < v.size()) {
        v[c++] = static_cast<char>(ch);
    } else if (v.size() < t.maxLength) {
        v.insert(c++, 1, static_cast<char>(ch));
    }
    return true;
}

std::string TextInView(LineText& t, int width, int& at) {
    const auto w = static_cast<std::size_t>(std::max(width, 1));
    const std::size_t size = t.value.size();
    // The cell the cursor shows in: at the end of a full text with no cell
    // after it, on its last character, so that a field as wide as the text
    // does not scroll.
    std::size_t pos = t.cursor;
    if (pos == size && size == t.maxLength && size >= w) --pos;
    // A jump of a quarter of the field at a time, not a column a key.
    const std::size_t jump = std::max<std::size_t>(1, w / 4);
    if (size < w) {
        t.first = 0;
    } else if (pos < t.first) {
        t.first = pos - std::min(pos, jump);
    } else if (pos >= t.first + w) {
        t.first = pos - (w - 1) + std::min(jump, w - 1);
    }
    at = static_cast<int>(pos - t.first);
    std::string view = t.value.substr(t.first, w);
    if (t.hidden) view.assign(view.size(), t.hiddenChar);
    return view;
}

int NextKey(bool& fromCaller) {
    int key = zintrak::GetKey();
    fromCaller = !Session.lastKeyLocal;
    return key;
}

}  // namespace zt::kit

namespace zintrak {

std::string ReadLine(const LineOptions& options) {
    zt::kit::LineText t;
    t.value = options.value;
    t.maxLength = options.maxLength;
    t.allowed = options.allowed;
    t.upperCase = options.upperCase;
    t.hidden = options.hidden;
    t.hiddenChar = options.hiddenChar;
    t.insert = !options.overwrite;
    zt::kit::StartText(t);
    zt::kit::FieldView v;
    v.attr = zt::platform::Crt.textAttr;
    int width = options.width > 0 ? options.width : static_cast<int>(t.maxLength) + 1;
    zt::kit::PlaceAtCursor(v, width);
    // No more keys (the caller has gone, in the exit): an empty line.
    if (zt::kit::EditInField(v, t, [](int key) { return key == kKeyEnter; }) == kNoKey) return {};
    zt::platform::WriteLn(zt::platform::Output);
    return t.value;
}

std::string ReadLine(std::size_t max_length) {
    LineOptions o;
    o.maxLength = max_length;
    return ReadLine(o);
}

}  // namespace zintrak
