#include "control/console.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "control/keys.h"
#include "control/stopkeys.h"
#include "host/state.h"
#include "host/strutil.h"
#include "io/emulator.h"
#include "io/port.h"
#include "io/screen.h"
#include "platform/crt.h"
#include "platform/terminal.h"
#include "text/expander.h"
#include "text/kitoptions.h"

namespace zt::control {

using platform::TextRec;
using host::Session;

LocalConsoleRec LocalConsole;

namespace {

void identity(uint8_t c, PString& out) { out.push_back(c); }

// A line holds at most this many characters before its CR LF.
constexpr std::size_t kLineCap = TextRec::kDeviceBufSize - 2;

bool isCentringCode(const uint8_t* p, std::size_t n) {
    return n >= 3 && p[0] == '`' && host::UpCaseChar(p[1]) == 'C' && p[2] == ':';
}

// The backquote codes that only set the colour: A, B, F, H and L.
constexpr std::array<bool, 256> kColourLetter = [] {
    std::array<bool, 256> t{};
    for (uint8_t c : {'A', 'B', 'F', 'H', 'L'}) t[c] = t[c | 0x20] = true;
    return t;
}();
bool isColourLetter(uint8_t c) { return kColourLetter[c]; }

bool isCodeLetter(uint8_t c) {
    c = host::UpCaseChar(c);
    return c == '+' || c == ',' || c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'H') || c == 'L' ||
           c == 'S' || c == 'X' || c == 'Y';
}

// Replaces the ^F and ^K codes of the door's own text by what the expander
// makes of them: the ^F results in front of the rest, the ^K results in front
// of those, each later result before the earlier ones. What the expander
// returns is never searched again, so data holding a code byte cannot act.
void expandCodes(std::string& t) {
    std::string fFront, kFront, rest;
    for (std::size_t i = 0; i < t.size(); ++i) {
        auto b = static_cast<uint8_t>(t[i]);
        if (b != 6 && b != 11) {
            rest += t[i];
            continue;
        }
        PString out;
        ConsoleExpand(b, out);
        if (i + 1 < t.size()) ConsoleExpand(static_cast<uint8_t>(t[i + 1]), out);
        ++i;
        (b == 6 ? fFront : kFront).insert(0, reinterpret_cast<const char*>(out.data()), out.size());
    }
    t = kFront + fFront + rest;
}

// An empty text for what the expander makes of a byte. A new PString clears
// all its bytes, so each nesting level of the console (a code's output may
// write through it again) keeps one to reuse; deeper levels make their own.
struct Scratch {
    static constexpr int kLevels = 8;
    static inline PString pool[kLevels];
    static inline int depth = 0;
    std::optional<PString> own;
    PString* text;
    Scratch() {
        if (depth < kLevels) {
            text = &pool[depth];
            text->clear();
        } else {
            text = &own.emplace();
        }
        ++depth;
    }
    ~Scratch() { --depth; }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

// Bytes past the AVATAR interpreter: through the expander, to the line and
// the local screen.
void expandAndWrite(const uint8_t* p, std::size_t n) {
    Scratch scratch;
    PString& joined = *scratch.text;
    for (std::size_t i = 0; i < n; ++i) ConsoleExpand(p[i], joined);
    io::ComSendString(joined);
    for (std::size_t i = 0; i < joined.size(); ++i) io::LocalAnsiWrite(joined[i]);
}

// Sends one byte of the chunk through the AVATAR interpreter, the expander,
// the line and the local screen.
void writeByte(uint8_t c) {
    uint8_t passed[2];
    std::size_t n = io::AvatarFilter(c, passed);
    if (n == 0) return;
    // The common case: a plain byte that the expander gives back as it is.
    if (n == 1 && (ConsoleExpand == identity || (ConsoleExpand == text::ExpandChar && text::ExpandPlain(passed[0])))) {
        io::ComSendChar(passed[0]);
        io::LocalAnsiWrite(passed[0]);
        return;
    }
    expandAndWrite(passed, n);
}

// The stop-key check before each byte; true when the byte is to be dropped.
// A stop key typed (put back for the door) stops the output from the next
// byte on.
bool stopped() {
    PString& keys = Session.stopKeys;
    if (keys.empty()) return false;
    if (keys[0] == 0) return true;
    if (StopKeyPressed()) keys.insert(0, PString::ofChar(0));
    return false;
}

// The bytes that end a plain run: those that start an AVATAR command, and
// those the expander acts on when it is idle. Built again only when the
// expander hook or its switches change.
struct RunStops {
    int key = -1;
    bool plain = false;  // the hook passes plain runs whole (the expander or none)
    std::array<bool, 256> stop{};
};

const RunStops& runStops() {
    static RunStops t;
    bool expanding = ConsoleExpand == text::ExpandChar;
    int key = (ConsoleExpand == identity) | expanding << 1 | text::KitOptions.backquoteCodes << 2 |
              text::KitOptions.controlCodes << 3;
    if (key == t.key) return t;
    t.key = key;
    t.plain = key & 3;
    for (int c = 0; c < 256; ++c) {
        auto b = static_cast<uint8_t>(c);
        t.stop[c] = io::AvatarStarts(b) || (expanding && text::ExpandStops(b));
    }
    return t;
}

// The first byte from i on that ends a plain run, or n. Every such byte is
// a backquote or below 0x20 and not ESC (which ANSI text is full of), so
// sixteen bytes with no such byte are passed at once and only the others
// are looked up (CR and LF among them, a line's last two bytes). A piece of
// at least sixteen bytes ends with the sixteen before its end, the bytes
// already passed masked off: only a shorter piece is looked at byte by byte.
std::size_t runEnd(const RunStops& stops, const uint8_t* p, std::size_t i, std::size_t n) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('`'), below = _mm_set1_epi8(0x1F);
    const __m128i esc = _mm_set1_epi8(0x1B);
    auto maybe = [&](std::size_t at) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, below), v);
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_andnot_si128(_mm_cmpeq_epi8(v, esc), low))));
    };
    for (; i + 16 <= n; i += 16) {
        for (unsigned bits = maybe(i); bits; bits &= bits - 1) {
            std::size_t k = i + static_cast<std::size_t>(__builtin_ctz(bits));
            if (stops.stop[p[k]]) return k;
        }
    }
    if (n >= 16 && i < n) {
        // The last sixteen bytes, those already passed masked off.
        std::size_t at = n - 16;
        for (unsigned bits = maybe(at) & (0xFFFFu << (i - at)); bits; bits &= bits - 1) {
            std::size_t k = at + static_cast<std::size_t>(__builtin_ctz(bits));
            if (stops.stop[p[k]]) return k;
        }
        return n;
    }
#endif
    while (i < n && !stops.stop[p[i]]) ++i;
    return i;
}

// The text after a colour code that is drawn here at once: a word or two.
// Longer text (and text with an ESC) goes through the ANSI interpreter.
constexpr std::size_t kShortText = 16;

// The bytes that end such text: those that end a run, and ESC. All of them
// are backquotes or below 0x20 unless a hook says otherwise (vector: false).
struct TextStops {
    int key = -1;
    bool vector = false;
    std::array<bool, 256> end{};
};

const TextStops& textStops(const RunStops& stops) {
    static TextStops t;
    if (stops.key != t.key) {
        t.key = stops.key;
        t.vector = true;
        for (int c = 0; c < 256; ++c) {
            t.end[c] = stops.stop[c] || c == 0x1B;
            if (t.end[c] && c != '`' && c >= 0x20) t.vector = false;
        }
    }
    return t;
}

// Where the short text from i on ends: at the first byte that ends it, or
// kShortText bytes on (or n). Sixteen bytes are looked at once when there
// are as many, only the backquotes and control bytes among them one by one.
std::size_t shortTextEnd(const TextStops& ends, const uint8_t* p, std::size_t i, std::size_t n) {
    static_assert(kShortText == 16);
#ifdef __SSE2__
    if (ends.vector && i + kShortText <= n) {
        // The first backquote (when it ends text) is found from the vector
        // alone; only the control bytes before it are looked up.
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        unsigned low = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v)));
        unsigned quotes = 0;
        if (ends.end['`']) quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('`'))));
        unsigned first = static_cast<unsigned>(__builtin_ctz(quotes | 1u << kShortText));
        for (unsigned bits = low & ((1u << first) - 1); bits; bits &= bits - 1) {
            std::size_t k = i + static_cast<std::size_t>(__builtin_ctz(bits));
            if (ends.end[p[k]]) return k;
        }
        return i + first;
    }
#endif
    std::size_t last = std::min(n, i + kShortText);
    while (i < last && !ends.end[p[i]]) ++i;
    return i;
}

// Backquote codes from chunk[i] on (a backquote; the expander is the hook
// and no AVATAR command is open), each whole in one call. A colour code only
// changes the attribute and sends the command for it, so its bytes and the
// plain text after it are held and go to the line together; that text goes
// on here, and so do the colour codes after it. Returns where the codes end:
// i when the first is no whole code, which then goes on byte by byte.
std::size_t backquoteCodes(const RunStops& stops, const uint8_t* chunk, std::size_t i, std::size_t n) {
    // Nothing here changes what the expander holds, so text that it passes
    // as it is now it passes after each of these codes too.
    const bool idle = text::ExpandIdle();
    const TextStops& ends = textStops(stops);
    for (;;) {
        bool colour = i + 1 < n && isColourLetter(chunk[i + 1]);
        if (colour) {
            io::ComHold();
        } else {
            io::ComReleaseHeld();
        }
        std::size_t used = text::ExpandCode(chunk + i, n - i);
        if (!used) return i;
        i += used;
        // Any other code may write through the console itself: the caller's
        // loop looks at everything again.
        if (!colour || i == n || !Session.stopKeys.empty()) return i;
        if (uint8_t c = chunk[i]; !stops.stop[c] && (idle || text::ExpandPlain(c))) {
            // Short text without an ESC is drawn as it is when the local ANSI
            // interpreter is between sequences (and not inserting): all the
            // interpreter would do with it. Anything else goes through it.
            std::size_t j = shortTextEnd(ends, chunk, i, n);
            bool plainText = j == n || stops.stop[chunk[j]];
            if (!plainText) j = runEnd(stops, chunk, j, n);
            if (plainText && i + kShortText <= n) {
                io::ComSendShort(chunk + i, j - i);  // sixteen bytes there to copy
            } else {
                io::ComSendBytes(chunk + i, j - i);
            }
            if (plainText && !io::Emulator.ansi.escape && !Session.avatarInsert) {
                platform::CrtWrite(chunk + i, j - i);
            } else {
                io::LocalAnsiWriteBytes(chunk + i, j - i);
            }
            i = j;
        }
        if (i == n || chunk[i] != '`') return i;
    }
}

}  // namespace

ExpandHook ConsoleExpand = text::ExpandChar;
ExpandHook ConsoleIdentity = identity;

uint8_t CentredColumn(const uint8_t* p, std::size_t n) {
    std::string t(reinterpret_cast<const char*>(p), n);
    for (std::size_t at; (at = t.find('`')) != std::string::npos;) {
        t.erase(at, 1);
        while (at < t.size() && isCodeLetter(static_cast<uint8_t>(t[at]))) t.erase(at, 1);
        if (at < t.size() && t[at] == ':') t.erase(at, 1);
    }
    expandCodes(t);
    while (!t.empty() && t.find('\n') != std::string::npos) t.pop_back();
    while (!t.empty() && t.find('\r') != std::string::npos) t.pop_back();
    std::size_t len = t.size();
    return static_cast<uint8_t>(len <= 80 ? 41 - len / 2 : 1);
}

void ConsoleInitDevice(TextRec& f) {
    f = TextRec{};
    f.handle = -1;
    f.mode = platform::TextMode::Closed;
    f.bufSize = TextRec::kDeviceBufSize;
    f.openFunc = ConsoleOpen;
    f.inOutFunc = ConsoleTransfer;
    f.flushFunc = ConsoleTransfer;
    f.closeFunc = ConsoleNoOp;
}

int ConsoleOpen(TextRec& f) {
    if (f.mode == platform::TextMode::Input) f.flushFunc = ConsoleNoOp;
    return 0;
}

int ConsoleNoOp(TextRec&) { return 0; }

int ConsoleTransfer(TextRec& f) {
    if (f.mode == platform::TextMode::Input) {
        ConsoleReadLine(f);
    } else {
        ConsoleWriteChunk(f);
        platform::TerminalRefreshDue();
    }
    PollInput();
    return 0;
}

std::size_t LineInputLimit = kLineCap;

void ConsoleWriteChunk(TextRec& f) {
    // A private copy: whatever this chunk writes in turn goes through a
    // nested call with the device's own (now empty) buffer.
    uint8_t chunk[TextRec::kDeviceBufSize];
    std::size_t n = f.bufPos < sizeof chunk ? f.bufPos : sizeof chunk;
    std::memcpy(chunk, f.buffer, sizeof chunk);  // a fixed size: a few moves, no library call
    f.bufPos = 0;

    if (isCentringCode(chunk, n)) io::DoorGotoXY(CentredColumn(chunk, n), io::DoorWhereY());

    const RunStops& stops = runStops();
    // Colour codes and the plain runs between them send the caller's bytes
    // held (see below); everything else sends them first.
    if (io::Held.on) io::ComReleaseHeld();
    struct Release {
        ~Release() {
            if (io::Held.on) io::ComReleaseHeld();
        }
    } release;
    for (std::size_t i = 0; i < n;) {
        if (!Session.stopKeys.empty()) {
            io::ComReleaseHeld();
            if (!stopped()) writeByte(chunk[i]);
            ++i;
            continue;
        }
        // A run of bytes that the AVATAR interpreter and the expander pass as
        // they are goes to the line and the local screen in one piece: the
        // scan for its end looks at each byte once, and the byte that ends it
        // goes on alone, the scan taking up after it.
        uint8_t c = chunk[i];
        if (stops.plain && !stops.stop[c] && io::Emulator.avatarBuffer.empty() &&
            (ConsoleExpand == identity || text::ExpandIdle() || text::ExpandPlain(c))) {
            std::size_t j = runEnd(stops, chunk, i + 1, n);
            io::ComSendBytes(chunk + i, j - i);
            io::LocalAnsiWriteBytes(chunk + i, j - i);
            i = j;
            continue;
        }
        // Whole backquote codes (and the text after colour codes) when the
        // expander is the hook.
        if (c == '`' && ConsoleExpand == text::ExpandChar && io::Emulator.avatarBuffer.empty()) {
            if (std::size_t j = backquoteCodes(stops, chunk, i, n); j != i) {
                i = j;
                continue;
            }
        }
        io::ComReleaseHeld();
        writeByte(c);
        ++i;
    }
}

void ConsoleReadLine(TextRec& f) {
    using platform::Chr;
    using platform::Output;
    std::size_t n = 0;
    for (;;) {
        uint8_t k = GetKey();
        if (k == 0) {
            GetKey();
            continue;
        }
        if (k == 13) {
            platform::Write(Output, Chr{13}, Chr{10});
            break;
        }
        if (k == 8) {
            if (n > 0) {
                --n;
                platform::Write(Output, Chr{8}, Chr{' '}, Chr{8});
            }
            continue;
        }
        if (k < 32) continue;
        // A line longer than the device holds (or than the door asked for)
        // takes no more characters.
        if (n >= kLineCap || n >= LineInputLimit) continue;
        if (k == '`') {
            platform::Write(Output, Chr{k}, Chr{k});
        } else {
            platform::Write(Output, Chr{k});
        }
        f.buffer[n++] = k;
    }
    f.buffer[n] = 13;
    f.buffer[n + 1] = 10;
    f.bufPos = 0;
    f.bufEnd = static_cast<uint16_t>(n + 2);
}

void ConsoleInstall() {
    LocalConsole.input = platform::Input;
    LocalConsole.output = platform::Output;
    LocalConsole.saved = true;
    ConsoleInitDevice(platform::Input);
    ConsoleInitDevice(platform::Output);
    platform::Input.mode = platform::TextMode::Input;
    ConsoleOpen(platform::Input);
    platform::Output.mode = platform::TextMode::Output;
    ConsoleOpen(platform::Output);
}

void ConsoleEndAvatarCommand() {
    PString held = io::Emulator.avatarBuffer;
    if (held.empty()) return;
    io::Emulator.avatarBuffer.clear();
    // Stopped output stays thrown away, on both screens.
    if (!Session.stopKeys.empty() && Session.stopKeys[0] == 0) return;
    // One byte at a time: each byte's expansion may be a whole text.
    for (std::size_t i = 0; i < held.size(); ++i) expandAndWrite(&held[i], 1);
}

void ConsoleRestore() {
    if (!LocalConsole.saved) return;
    platform::Input = LocalConsole.input;
    platform::Output = LocalConsole.output;
    LocalConsole.saved = false;
}

}  // namespace zt::control
