#include "text/expander.h"

#include <algorithm>
#include <array>
#include <utility>

#include "host/state.h"
#include "host/strutil.h"
#include "io/emulator.h"
#include "io/port.h"
#include "io/screen.h"
#include "platform/crt.h"
#include "text/hooks.h"
#include "text/kitoptions.h"
#include "text/language.h"
#include "text/macros.h"

namespace zt::text {

ExpanderState Expander;

namespace {

using host::Session;

constexpr uint8_t kBackquote = '`';
constexpr uint8_t kPlaceholder = 'x';

// Character classes, one byte per character.
constexpr uint8_t kControlCode = 0x01;  // a control-character code: ^A ^F ^G ^K ^L ^W ^X ^Z
constexpr uint8_t kCodeChar = 0x02;     // may appear in a backquote code (after upper-casing)
constexpr uint8_t kCodeLetter = 0x04;   // names a backquote code
constexpr uint8_t kArgChar = 0x08;      // may appear in a code's argument, colon included

constexpr std::array<uint8_t, 256> kClass = [] {
    std::array<uint8_t, 256> t{};
    for (uint8_t c : {0x01, 0x06, 0x07, 0x0B, 0x0C, 0x17, 0x18, 0x1A}) t[c] |= kControlCode;
    for (uint8_t c : {'+', ',', '-', ':', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'})
        t[c] |= kCodeChar | kArgChar;
    for (uint8_t c : {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'L', 'S', 'X', 'Y'}) t[c] |= kCodeChar | kCodeLetter;
    t[kBackquote] |= kCodeChar;
    return t;
}();

// The code letter a byte names, upper-cased; 0 for none.
constexpr std::array<uint8_t, 256> kLetterOf = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c)
        if (kClass[c] & kCodeLetter) t[c] = t[c | 0x20] = static_cast<uint8_t>(c);
    return t;
}();

// Set while RunCommand runs a ^X command: a "|" written meanwhile does not
// start the same command again.
bool commandRunning = false;

template <std::size_t N>
PString withoutPlaceholder(const PStr<N>& buffer) {
    return PString(buffer).substr(1);
}

bool relative(std::string_view number) { return !number.empty() && (number[0] == '+' || number[0] == '-'); }

uint8_t low8(int32_t n) { return static_cast<uint8_t>(n); }

// A coordinate of a move: a relative number is added to the current one and
// the result raised to 1 (and kept below 256); an absolute one is raised to 1
// only where the code asks for it (G).
uint8_t coordinate(std::string_view number, uint8_t current, bool raiseAbsolute) {
    int32_t n = host::StrNum(number);
    if (!relative(number)) {
        uint8_t v = low8(n);
        return raiseAbsolute && v < 1 ? 1 : v;
    }
    int32_t v = current + n;
    if (v < 1) v = 1;
    return low8(v > 255 ? 255 : v);
}

// A completed backquote code: its letter (upper-cased), its argument and
// the argument's value as a number.
void actOnCode(uint8_t letter, std::string_view arg, int32_t number) {
    if (ExpandColour(letter, number)) return;
    // G and D take two numbers: the text before the first comma and all after
    // it. Without a comma the second is empty and counts as 0.
    auto firstOf = [&arg] { return arg.substr(0, arg.find(',')); };
    auto secondOf = [&arg] {
        std::size_t comma = arg.find(',');
        return comma == std::string_view::npos ? std::string_view() : arg.substr(comma + 1);
    };
    switch (letter) {
        case 'E': io::DoorClrEol(); break;
        case 'S': io::DoorClrScr(); break;
        case 'X': io::DoorGotoXY(coordinate(arg, io::DoorWhereX(), false), io::DoorWhereY()); break;
        case 'Y': io::DoorGotoXY(io::DoorWhereX(), coordinate(arg, io::DoorWhereY(), false)); break;
        case 'G': {
            uint8_t x = coordinate(firstOf(), io::DoorWhereX(), true);
            uint8_t y = coordinate(secondOf(), io::DoorWhereY(), true);
            io::DoorGotoXY(x, y);
            break;
        }
        case 'D': io::DoorRepeatChar(low8(host::StrNum(firstOf())), low8(host::StrNum(secondOf()))); break;
        default: break;  // C: the console centres such a write before it gets here
    }
}

// One character of a backquote code.
void backquoteChar(uint8_t c, PString& out) {
    PStr<10>& b = Expander.codeBuffer;
    uint8_t cls = kClass[host::UpCaseChar(c)];
    if (!(cls & kCodeChar)) {
        out += b;
        out.push_back(c);
        b.clear();
        return;
    }
    b.push_back(c);  // dropped once the buffer is full
    bool invalid = (b.size() == 2 && !(cls & kCodeLetter)) || (b.size() > 2 && !(kClass[b.back()] & kArgChar));
    if (invalid) {
        if (b == "``")
            out.push_back(kBackquote);
        else
            out += b;
        b.clear();
        return;
    }
    if (c != ':') return;
    // Complete: drop the backquote and the last stored character (the colon,
    // or the tenth character of an over-long code). The buffer is emptied
    // before the code acts, so that what the action writes through the
    // console (D's characters, a TTY caller's cursor moves) is door text of
    // its own and not part of this code.
    // The letter, then the argument up to the last stored character.
    if (b.size() < 3) {
        b.clear();
        return;
    }
    uint8_t letter = host::UpCaseChar(b[1]);
    PStr<10> code = b;
    b.clear();
    std::string_view arg(reinterpret_cast<const char*>(code.data()) + 2, code.size() - 3);
    actOnCode(letter, arg, host::StrNum(arg));
}

void fileChar(uint8_t c) {
    PStr<81>& b = Expander.fileBuffer;
    if (c != '|') {
        b.push_back(c);
        return;
    }
    PString name = withoutPlaceholder(b);
    b.clear();
    if (!Hooks.displayFile) return;
    if (!Session.displayActive)
        Hooks.displayFile(name, KitOptions.displayStopKeys, KitOptions.displayPaging ? 1 : 0);
    else
        Hooks.displayFile(name, PString(), Session.displayPaging);
}

void commandChar(uint8_t c) {
    PStr<81>& b = Expander.commandBuffer;
    if (c != '|' || commandRunning) {
        b.push_back(c);
        return;
    }
    PString command = withoutPlaceholder(b);
    auto screen = io::SaveScreenArea(1, 1, 80, 25);
    platform::ClrScr();  // the local window only; the caller's screen stays
    {
        struct Running {
            Running() { commandRunning = true; }
            ~Running() { commandRunning = false; }
        } running;
        if (Hooks.runCommand) Hooks.runCommand(command);
    }
    io::RestoreScreenArea(std::move(screen));
    if (Hooks.showCommandFailure) Hooks.showCommandFailure();
    b.clear();
}

void attrChar(uint8_t c) {
    PStr<3>& b = Expander.attrBuffer;
    b.push_back(host::UpCaseChar(c));
    if (b.size() < 3) return;
    uint8_t attr = host::HexValue(withoutPlaceholder(b));
    b.clear();
    platform::Crt.textAttr = attr;
    io::SyncRemoteAttr();
}

void promptChar(uint8_t c, PString& out) {
    PStr<4>& b = Expander.promptBuffer;
    b.push_back(host::UpCaseChar(c));
    if (b.size() < 4) return;
    int32_t n = host::StrNum(withoutPlaceholder(b));
    b.clear();  // before the look-up, which may write a warning through the console
    out += PromptText(static_cast<PromptId>(n));
}

// Appends a macro's text with every control byte (below 0x20, and 0x7F) as
// a space; CP437 characters from 0x80 up stay as they are.
void appendData(PString& out, const PString& data) {
    std::size_t from = out.size();
    out += data;
    for (std::size_t i = from; i < out.size(); ++i)
        if (out[i] < 0x20 || out[i] == 0x7F) out[i] = ' ';
}

void controlChar(uint8_t c, PString& out) {
    ExpanderState& e = Expander;
    switch (c) {
        case 0x01:
            if (Hooks.waitForKeyIn) Hooks.waitForKeyIn(PString("\r"));
            break;
        case 0x06: e.fPending = true; break;
        case 0x07: io::ComSendChar(0x07); break;
        case 0x0B: e.kPending = true; break;
        case 0x0C: io::DoorClrScr(); break;
        case 0x17:
            if (Hooks.delay) Hooks.delay(1000);
            break;
        case 0x18:
            // Commands from door text only where the sysop's configuration
            // allows them; otherwise the ^X alone is dropped.
            if (Session.config.get(host::configra::allowShellCode) != 0) e.commandBuffer = PStr<81>::ofChar(kPlaceholder);
            break;
        case 0x1A: break;
        default: out.push_back(c); break;
    }
}

}  // namespace

void ExpandChar(uint8_t c, PString& out) {
    ExpanderState& e = Expander;
    if (KitOptions.backquoteCodes && (c == kBackquote || e.codeBuffer.front() == kBackquote))
        return backquoteChar(c, out);
    if (!KitOptions.controlCodes) return out.push_back(c);
    if (!e.fileBuffer.empty()) return fileChar(c);
    if (!e.commandBuffer.empty()) return commandChar(c);
    if (!e.attrBuffer.empty()) return attrChar(c);
    if (!e.promptBuffer.empty()) return promptChar(c, out);
    // What a macro returns is data, never door text: it is not expanded
    // again, and its control bytes go out as spaces, so a code, an escape
    // sequence or an AVATAR command inside a caller's name is shown and
    // not obeyed on either screen.
    if (e.kPending) {
        e.kPending = false;
        appendData(out, MacroK(c));
        return;
    }
    if (e.fPending) {
        e.fPending = false;
        appendData(out, MacroF(c));
        return;
    }
    if (kClass[c] & kControlCode) return controlChar(c, out);
    out.push_back(c);
}

// Carries out the whole code at p whose colon is at p[colon]; its length.
[[gnu::always_inline]] inline std::size_t wholeCode(uint8_t letter, const uint8_t* p, std::size_t colon,
                                                    int32_t number) {
    if (!ExpandColour(letter, number))
        actOnCode(letter, std::string_view(reinterpret_cast<const char*>(p) + 2, colon - 2), number);
    return colon + 1;
}

std::size_t ExpandCode(const uint8_t* p, std::size_t n) {
    if (!KitOptions.backquoteCodes || !Expander.codeBuffer.empty() || n < 3 || p[0] != kBackquote) return 0;
    uint8_t letter = kLetterOf[p[1]];
    if (!letter) return 0;
    // The commonest argument, one or two digits, read at once.
    if (unsigned d = static_cast<unsigned>(p[2] - '0'); d < 10 && n > 3) {
        if (p[3] == ':') return wholeCode(letter, p, 3, static_cast<int32_t>(d));
        unsigned e = static_cast<unsigned>(p[3] - '0');
        if (e < 10 && n > 4 && p[4] == ':') return wholeCode(letter, p, 4, static_cast<int32_t>(d * 10 + e));
    }
    // The colon within the characters the code buffer holds; anything else
    // (an over-long code, a character that ends it early) goes byte by byte.
    // Any other argument of digits alone (at most eight) is read on the way.
    std::size_t end = std::min(n, decltype(Expander.codeBuffer)::capacity);
    uint32_t value = 0;
    bool digits = true;
    for (std::size_t i = 2; i < end; ++i) {
        uint8_t c = p[i];
        if (unsigned d = static_cast<unsigned>(c - '0'); d < 10) {
            value = value * 10 + d;
            continue;
        }
        if (c == ':') {
            std::string_view arg(reinterpret_cast<const char*>(p) + 2, i - 2);
            return wholeCode(letter, p, i, digits ? static_cast<int32_t>(value) : host::StrNum(arg));
        }
        if (!(kClass[c] & kArgChar)) return 0;
        digits = false;
    }
    return 0;
}

bool ExpandPlain(uint8_t c) {
    const ExpanderState& e = Expander;
    if (KitOptions.backquoteCodes && (c == kBackquote || e.codeBuffer.front() == kBackquote)) return false;
    if (!KitOptions.controlCodes) return true;
    return !(kClass[c] & kControlCode) && !ExpandControlBusy(e);
}

bool ExpandStops(uint8_t c) {
    return (KitOptions.backquoteCodes && c == kBackquote) || (KitOptions.controlCodes && (kClass[c] & kControlCode));
}

}  // namespace zt::text
