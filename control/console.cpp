#include "control/console.h"

#include "platform/simd.h"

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

// The switches of the expander as one number, for one comparison.
uint8_t codeSwitches() {
    return static_cast<uint8_t>(text::KitOptions.backquoteCodes | text::KitOptions.controlCodes << 1);
}

// The bytes that end a plain run: those that start an AVATAR command, and
// those the expander acts on when it is idle. Built again only when the
// expander hook or its switches change.
struct RunStops {
    ExpandHook hook = nullptr;
    uint8_t switches = 0;  // codeSwitches() at the build
    int generation = 0;  // counts the builds
    bool plain = false;  // the hook passes plain runs whole (the expander or none)
    std::array<bool, 256> stop{};
};

RunStops builtStops;

[[gnu::noinline]] const RunStops& rebuildStops();

// Looked at before every chunk: the build in place unless the hook or a
// switch has changed since (ConsoleExpand is never null, so the empty table
// is always built first).
const RunStops& runStops() {
    const RunStops& t = builtStops;
    if (ConsoleExpand == t.hook && codeSwitches() == t.switches) return t;
    return rebuildStops();
}

const RunStops& rebuildStops() {
    RunStops& t = builtStops;
    t.hook = ConsoleExpand;
    t.switches = codeSwitches();
    ++t.generation;
    const bool expanding = ConsoleExpand == text::ExpandChar;
    t.plain = expanding || ConsoleExpand == identity;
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
// kCopy: the bytes looked at are copied to `to` on the way (to[0] = p[i];
// room for n - i bytes), those of the run among them; then a short piece is
// one of fewer than sixteen bytes from i.
template <bool kCopy>
[[gnu::always_inline]] inline std::size_t scanRun(const RunStops& stops, const uint8_t* p, std::size_t i,
                                                  std::size_t n, uint8_t* to) {
    const std::size_t from = i;
#ifdef ZT_SSE2
    const __m128i quote = _mm_set1_epi8('`'), below = _mm_set1_epi8(0x1F);
    const __m128i esc = _mm_set1_epi8(0x1B);
    auto maybe = [&](std::size_t at) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        if constexpr (kCopy) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + (at - from)), v);
        __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, below), v);
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_andnot_si128(_mm_cmpeq_epi8(v, esc), low))));
    };
    // Thirty-two bytes a step, then sixteen: the candidates of a step are
    // looked up in order, the first that ends the run returned.
    for (; i + 32 <= n; i += 32) {
        for (unsigned bits = maybe(i) | maybe(i + 16) << 16; bits; bits &= bits - 1) {
            std::size_t k = i + static_cast<std::size_t>(__builtin_ctz(bits));
            if (stops.stop[p[k]]) return k;
        }
    }
    if (i + 16 <= n) {
        for (unsigned bits = maybe(i); bits; bits &= bits - 1) {
            std::size_t k = i + static_cast<std::size_t>(__builtin_ctz(bits));
            if (stops.stop[p[k]]) return k;
        }
        i += 16;
    }
    if ((kCopy ? n - from : n) >= 16 && i < n) {
        // The last sixteen bytes, those already passed masked off.
        std::size_t at = n - 16;
        for (unsigned bits = maybe(at) & (0xFFFFu << (i - at)); bits; bits &= bits - 1) {
            std::size_t k = at + static_cast<std::size_t>(__builtin_ctz(bits));
            if (stops.stop[p[k]]) return k;
        }
        return n;
    }
#endif
    for (; i < n && !stops.stop[p[i]]; ++i)
        if constexpr (kCopy) to[i - from] = p[i];
    return i;
}

std::size_t runEnd(const RunStops& stops, const uint8_t* p, std::size_t i, std::size_t n) {
    return scanRun<false>(stops, p, i, n, nullptr);
}

// A plain run from chunk[i] on (a byte that ends none) to the line and the
// local screen; returns where it ends. When the line's ring takes the rest
// of the chunk in one piece, the scan for the run's end copies it there.
std::size_t sendRun(const RunStops& stops, const uint8_t* chunk, std::size_t i, std::size_t n) {
    std::size_t j;
    if (uint8_t* to = io::ComSendRoom(n - i)) {
        j = scanRun<true>(stops, chunk, i, n, to);
        io::ComSendCommit(j - i);
    } else {
        j = runEnd(stops, chunk, i + 1, n);
        io::ComSendBytes(chunk + i, j - i);
    }
    io::LocalAnsiWriteBytes(chunk + i, j - i);
    return j;
}

// The text after a colour code that is drawn here at once: a word or two.
// Longer text (and text with an ESC) goes through the ANSI interpreter.
constexpr std::size_t kShortText = 16;

// The bytes that end such text: those that end a run, and ESC. All of them
// are backquotes or below 0x20 unless a hook says otherwise (vector: false).
struct TextStops {
    int generation = 0;  // that of the run stops it was built from
    bool vector = false;
    std::array<bool, 256> end{};
};

const TextStops& textStops(const RunStops& stops) {
    static TextStops t;
    if (stops.generation != t.generation) {
        t.generation = stops.generation;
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
#ifdef ZT_SSE2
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

#ifdef ZT_SSE2
// The first n (1 to 15) of the sixteen glyphs in v, none below 0x20, drawn
// as CrtWrite draws them when they end before the window's right edge: the
// cells stored, the cursor moved on, the terminal told; anything else is
// CrtWrite's. The cells are made in one go and stored in two overlapping
// copies, no loop.
[[gnu::always_inline]] inline void drawGlyphs(__m128i v, const uint8_t* p, std::size_t n) {
    using platform::Crt;
    if (Crt.curX + n > Crt.windMaxX) return platform::CrtWrite(p, n);
    const __m128i attrs = _mm_set1_epi8(static_cast<char>(Crt.textAttr));
    uint8_t cells[32];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells), _mm_unpacklo_epi8(v, attrs));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cells + 16), _mm_unpackhi_epi8(v, attrs));
    uint8_t* at = &platform::CellChar(Crt.curX, Crt.curY);
    if (std::size_t len = 2 * n; len >= 16) {
        std::memcpy(at, cells, 16);
        std::memcpy(at + len - 16, cells + len - 16, 16);
    } else if (len >= 4) {
        platform::CopyFew(at, cells, len);
    } else {
        std::memcpy(at, cells, 2);
    }
    Crt.curX = static_cast<uint8_t>(Crt.curX + n);
    if (Crt.hooks.text) Crt.hooks.text(p, n);
}
#endif

// Bytes a chunk has readable past its end, so that the sixteen bytes at
// any place in it, or a few places on, can be looked at in one load.
constexpr std::size_t kChunkSlack = 32;

#ifdef ZT_SSE2
// What colour codes met before did for an ANSI caller whose output was
// held: the code's bytes and the attributes before it (the local one and
// the caller's) give the attribute after it, both sides', and the command
// the caller was sent. Each is a function of those alone, and a door uses
// a few codes in a few colours: nearly every code is found here and then
// carried out as a copy. In one place per hash.
struct CodeEffect {
    uint64_t code = 0;  // the code's bytes, the rest zero; 0: empty
    uint16_t attrs = 0;  // the local attribute, the caller's << 8
    uint8_t after = 0;
    uint8_t len = 0;  // of the command
    uint8_t seq[16] = {};
};
CodeEffect codeEffects[256];

CodeEffect& codeEffectOf(uint64_t code, uint16_t attrs) {
    return codeEffects[((code ^ attrs) * 0x9E3779B97F4A7C15ull) >> 56];
}

// A colour code at chunk[i] (a backquote) with an argument of at most two
// digits (or none), and the glyphs after it up to the next backquote or
// the chunk's end, all within the sixteen bytes there: the code carried out
// as ExpandCode carries it out (from what it did before when that is
// known), its command and the glyphs held for the line, the glyphs drawn.
// direct: as the local ANSI interpreter would draw them (see
// backquoteCodes); ansiCaller: the session is started, for an ANSI caller.
// Returns where the glyphs end; 0 for anything else, nothing done then.
// The expander is idle and takes backquote codes, and every byte that ends
// a run is a backquote or below 0x20.
std::size_t colourCodeAndGlyphs(const uint8_t* chunk, std::size_t i, std::size_t n, bool direct, bool ansiCaller) {
    const uint8_t* p = chunk + i;
    if (!isColourLetter(p[1])) return 0;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto bytesOf = [&v](char c) { return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c)))); };
    const unsigned inChunk = n - i >= 16 ? 0xFFFFu : (1u << (n - i)) - 1;
    // The colon at 2, 3 or 4; the glyphs up to the next backquote or the
    // chunk's end, no byte below 0x20 (a control byte or ESC) among them.
    const unsigned colon = static_cast<unsigned>(__builtin_ctz((bytesOf(':') & inChunk) | 1u << 16));
    if (colon > 4) return 0;
    const unsigned after = ~((2u << colon) - 1);
    const unsigned end = static_cast<unsigned>(__builtin_ctz(((bytesOf('`') | ~inChunk) & after & 0xFFFFu) | 1u << 16));
    if (end == 16 || (platform::CrtLowBytesIn(v) & after & ((1u << end) - 1))) return 0;

    // The code: carried out from what it did before when that is known
    // (its bytes then are a code's); else its argument, digits from 2 on,
    // read, and the code carried out, what it did kept.
    auto& s = Session;
    auto& held = io::Held;
    uint64_t code = 0;
    uint16_t attrs = 0;
    CodeEffect* e = nullptr;
    if (ansiCaller && sizeof held.bytes - held.len >= 16) {
        // The code's bytes, the colon the last: a mask for each place of it.
        static constexpr uint64_t kUpToColon[5] = {0, 0, 0xFFFFFF, 0xFFFFFFFF, 0xFFFFFFFFFF};
        std::memcpy(&code, p, 8);  // the chunk's slack: eight readable
        code &= kUpToColon[colon];
        attrs = static_cast<uint16_t>(platform::Crt.textAttr | s.remoteAttr << 8);
        e = &codeEffectOf(code, attrs);
    }
    if (e && e->code == code && e->attrs == attrs) {
        io::ComHold();
        platform::Crt.textAttr = s.remoteAttr = e->after;
        std::memcpy(held.bytes + held.len, e->seq, 16);  // room checked above
        held.len += e->len;
    } else {
        const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        const unsigned digits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)));
        const unsigned arg = ((1u << colon) - 1) & ~3u;
        if ((digits & arg) != arg) return 0;
        int32_t number = colon == 2 ? 0 : p[2] - '0';
        if (colon == 4) number = number * 10 + (p[3] - '0');
        io::ComHold();
        const std::size_t before = held.len;
        const auto letter = static_cast<uint8_t>(p[1] & ~0x20);
        if (e) {
            // For an ANSI caller, output held with room: the attribute the
            // code leaves, and the caller's command for it, made here.
            const uint8_t a = text::ColourCodeAttr(letter, number, platform::Crt.textAttr);
            platform::Crt.textAttr = a;
            if (a != s.remoteAttr) {
                held.len += io::AnsiColourCommand(a, s.remoteAttr, held.bytes + held.len);
                s.remoteAttr = a;
            }
        } else {
            text::ExpandColour(letter, number);
        }
        // Still held, the command at most sixteen bytes, both sides alike:
        // what the code did is kept.
        if (e && held.on && held.len - before <= 16 && s.remoteAttr == platform::Crt.textAttr) {
            e->code = code;
            e->attrs = attrs;
            e->after = s.remoteAttr;
            e->len = static_cast<uint8_t>(held.len - before);
            std::memcpy(e->seq, held.bytes + before, 16);
        }
    }

    if (std::size_t len = end - colon - 1) {
        const uint8_t* glyphs = p + colon + 1;
        io::ComSendShort(glyphs, len);  // sixteen readable: the chunk's slack
        if (direct) {
            drawGlyphs(_mm_loadu_si128(reinterpret_cast<const __m128i*>(glyphs)), glyphs, len);
        } else {
            io::LocalAnsiWriteBytes(glyphs, len);
        }
    }
    return i + end;
}
#endif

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
#ifdef ZT_SSE2
    // The commonest, a colour code and a word, one after the other in one go
    // each; the local ANSI interpreter is left as it is meanwhile.
    const bool quick = idle && ends.vector && text::KitOptions.backquoteCodes;
#endif
    for (;;) {
#ifdef ZT_SSE2
        if (quick) {
            const bool direct = !io::Emulator.ansi.escape && !Session.avatarInsert;
            const bool ansiCaller = Session.started && Session.ansi && !Session.avatar;
            while (std::size_t j = colourCodeAndGlyphs(chunk, i, n, direct, ansiCaller)) {
                i = j;
                if (i == n || chunk[i] != '`') return i;
            }
        }
#endif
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
    uint8_t chunk[TextRec::kDeviceBufSize + kChunkSlack];
    std::size_t n = std::min<std::size_t>(f.bufPos, TextRec::kDeviceBufSize);
    // Fixed sizes: a few moves, no library call.
    std::memcpy(chunk, f.buffer, TextRec::kDeviceBufSize);
    std::memset(chunk + TextRec::kDeviceBufSize, 0, kChunkSlack);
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
            i = sendRun(stops, chunk, i, n);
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
    // The bytes were a command's, not door text: they go to the line and
    // the local screen as they are, and no code of the expander acts on them
    // (the ^A of a cut ^V ^A is no wait for ENTER).
    io::ComSendString(held);
    for (std::size_t i = 0; i < held.size(); ++i) io::LocalAnsiWrite(held[i]);
}

void ConsoleRestore() {
    if (!LocalConsole.saved) return;
    platform::Input = LocalConsole.input;
    platform::Output = LocalConsole.output;
    LocalConsole.saved = false;
}

namespace {

// Text and raw bytes go in pieces of this size, the keyboards polled after
// each, as a write statement reaches the console.
constexpr std::size_t kPiece = TextRec::kDeviceBufSize;

void sendAndDraw(const uint8_t* p, std::size_t n) {
    io::ComSendBytes(p, n);
    io::LocalAnsiWriteBytes(p, n);
}

// The end of the run of glyphs from i on (before n).
std::size_t glyphsEnd(const uint8_t* p, std::size_t i, std::size_t n) {
#ifdef ZT_SSE2
    const __m128i below = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i stop = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, below), v), _mm_cmpeq_epi8(v, del));
        if (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(stop)))
            return i + static_cast<std::size_t>(__builtin_ctz(bits));
    }
#endif
    while (i < n && kCallerBytes[p[i]] == CallerByte::Glyph) ++i;
    return i;
}

// The end of the run from i on that goes to both screens as it is: glyphs,
// and the CR LF pairs among them (line ends as they are sent anyway).
std::size_t glyphRunEnd(const uint8_t* p, std::size_t i, std::size_t n) {
    for (;;) {
        i = glyphsEnd(p, i, n);
        if (i + 1 >= n || p[i] != '\r' || p[i + 1] != '\n') return i;
        i += 2;
    }
}

// One byte of caller text that is not a glyph (at p[i]); returns where the
// next begins (past the LF of a CR LF).
std::size_t textControl(const uint8_t* p, std::size_t i, std::size_t n) {
    static const uint8_t kLineEnd[2] = {'\r', '\n'}, kBlank = ' ';
    switch (kCallerBytes[p[i]]) {
        case CallerByte::LineEnd:
            sendAndDraw(kLineEnd, 2);
            return p[i] == '\r' && i + 1 < n && p[i + 1] == '\n' ? i + 2 : i + 1;
        case CallerByte::Blank: sendAndDraw(&kBlank, 1); break;
        default: break;
    }
    return i + 1;
}

void rawByte(uint8_t c) {
    uint8_t passed[2];
    std::size_t k = io::AvatarFilter(c, passed);
    if (k) io::ComSendBytes(passed, k);
    for (std::size_t j = 0; j < k; ++j) io::LocalAnsiWrite(passed[j]);
}

void endPiece() {
    platform::TerminalRefreshDue();
    PollInput();
}

}  // namespace

void ConsoleWriteText(const uint8_t* p, std::size_t n) {
    // An AVATAR command the door left open would take the text as its
    // parameters: it ends here as ordinary text first.
    ConsoleEndAvatarCommand();
    io::ComReleaseHeld();
    for (std::size_t i = 0; i < n;) {
        const std::size_t end = std::min(n, i + kPiece);
        while (i < end) {
            if (!Session.stopKeys.empty()) {
                // Byte by byte, each looked at by the stop-key check.
                if (stopped()) {
                    ++i;
                } else if (kCallerBytes[p[i]] == CallerByte::Glyph) {
                    sendAndDraw(p + i++, 1);
                } else {
                    i = textControl(p, i, n);
                }
                continue;
            }
            std::size_t j = glyphRunEnd(p, i, end);
            if (j > i) {
                sendAndDraw(p + i, j - i);
                i = j;
            } else {
                i = textControl(p, i, n);
            }
        }
        endPiece();
    }
}

void ConsoleWriteRaw(const uint8_t* p, std::size_t n) {
    io::ComReleaseHeld();
    for (std::size_t i = 0; i < n;) {
        const std::size_t end = std::min(n, i + kPiece);
        while (i < end) {
            if (!Session.stopKeys.empty()) {
                if (!stopped()) rawByte(p[i]);
                ++i;
                continue;
            }
            // What the AVATAR interpreter passes as it is goes on in one
            // piece; its commands (and what it collects) byte by byte.
            std::size_t j = i;
            if (io::Emulator.avatarBuffer.empty())
                while (j < end && !io::AvatarStarts(p[j])) ++j;
            if (j > i) {
                sendAndDraw(p + i, j - i);
                i = j;
            } else {
                rawByte(p[i++]);
            }
        }
        endPiece();
    }
}

}  // namespace zt::control
