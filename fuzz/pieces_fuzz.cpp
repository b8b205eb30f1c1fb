// The fast paths of the local screen and the console against their byte by
// byte ways, on the same text from the same start: any difference in what
// either screen shows or the caller gets traps.
//
// Byte 0 chooses the comparison and its options, byte 1 seeds the cut
// points; the rest is the text, in which a NUL and the byte after it stand
// for one of the tokens below (ESC [ sequences, colour codes, AVATAR
// commands, glyphs, long runs), so mutations reach them quickly.
//   bit 0 clear: the ANSI interpreter, LocalAnsiWriteBytes in pieces against
//     LocalAnsiWrite a byte at a time. Bits 1-3 the window, bit 4 insert
//     mode, bit 5 a local attribute other than the caller's, bits 6-7 the
//     cuts (1, 2 and 3 bytes; 128 bytes; from byte 1, single bytes among
//     them; the whole text at once).
//   bit 0 set: the whole console on a real line (a socket pair bound as
//     COM1, so plain runs go straight into the transmit ring), statements
//     of lengths from byte 1 against one byte a statement. Bit 1 the
//     expander with backquote codes (else none), bit 2 an AVATAR caller too.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "control/console.h"
#include "fuzz/fuzzsupport.h"
#include "host/state.h"
#include "io/emulator.h"
#include "io/port.h"
#include "platform/crt.h"
#include "platform/fossil.h"
#include "platform/textio.h"
#include "support/testsupport.h"
#include "text/expander.h"
#include "text/kitoptions.h"
#include "text/language.h"

using namespace zt;
using host::Session;
using platform::Crt;

namespace {

const std::array<std::string, 48> kTokens = {
    std::string(1, '\0'), "\x1b[", "\x1b[0m", "\x1b[1;31m", "\x1b[0;44m", "\x1b[1;37;40m", "\x1b[m", "\x1b[;5m",
    "\x1b[25m", "\x1b[7;8;22;24;27m", "\x1b[256m", "\x1b[1;2;3;4;5;6;7;8;9;31m", "\x1b[K", "\x1b[K\r\n",
    "\x1b[2J", "\x1b[5;10H", "\x1b[H", "\x1b[3C", "\x1b[99C", "\x1b[2D", "\x1b[A", "\x1b[2B", "\x1b[s", "\x1b[u",
    "\x1b[2L", "\x1b[M", "\x1b" "5m", "\r\n", "\r\n\r\n", "`F12:", "`B3:", "`A31:", "`f9:", "`H:", "`L:", "`X5:",
    "`Y+1:", "\x16\x01\x1e", "\x16\x09", "\x16\x07", "\x16\x03", "\x19*\x05", "\x0c", "\xb0\xb1\xb2\xdb\xc4\xcd",
    std::string(33, 'w'), std::string(79, 'x'), std::string(130, 'y'), std::string(15, '\xdb'),
};

std::string textOf(const uint8_t* p, std::size_t n) {
    std::string t;
    for (std::size_t i = 0; i < n && t.size() < 16384; ++i) {
        if (p[i] != 0) {
            t.push_back(static_cast<char>(p[i]));
        } else if (i + 1 < n) {
            t += kTokens[p[++i] % kTokens.size()];
        }
    }
    return t;
}

// Cut lengths drawn from a seed: 1 to 140 bytes, now and then a single byte
// through the byte by byte way (0 stands for that).
struct Cuts {
    uint32_t seed;
    std::size_t next() {
        seed = seed * 1103515245u + 12345u;
        uint32_t r = (seed >> 16) % 160;
        return r >= 140 ? 0 : r + 1;
    }
};

// Everything the local screen's state shows: cells, cursor, both
// attributes, the window, what the console drew, the saved cursor and
// whether a sequence is under way.
struct Picture {
    std::string video, drawn;
    int x, y, attr, remote, saved;
    bool escape;
    bool operator==(const Picture&) const = default;
};
Picture picture() {
    const auto& a = io::Emulator.ansi;
    return {std::string(reinterpret_cast<const char*>(platform::CrtVideo()), sizeof Crt.video), test::Console.text,
            Crt.curX, Crt.curY, Crt.textAttr, Session.remoteAttr, a.savedCol << 8 | a.savedRow, a.escape};
}

const int kWindows[8][4] = {{1, 1, 80, 25}, {1, 1, 80, 23}, {10, 5, 50, 20}, {70, 2, 80, 4},
                            {3, 3, 3, 25},  {1, 20, 80, 23}, {1, 2, 80, 13}, {1, 25, 80, 25}};

// Ends a sequence the text may leave open in a way that shows its
// parameters (an ESC without "[" goes on with them) and the saved cursor.
constexpr std::string_view kProbe = "7;1mP\x1b" "4mQ\x1b[uR";

// The text from a painted screen, in pieces (pieces) or byte by byte.
Picture drawAnsi(const std::string& text, uint8_t flags, uint8_t seed, bool pieces, Picture* probed) {
    test::ResetRuntime();
    test::StartScriptedSession(true, true);
    for (int r = 0; r < platform::kScreenRows; ++r)
        for (int c = 0; c < platform::kScreenCols; ++c) platform::CellChar(c, r) = static_cast<uint8_t>('A' + (r + c) % 26);
    const int(&w)[4] = kWindows[(flags >> 1) & 7];
    platform::Window(w[0], w[1], w[2], w[3]);
    platform::GotoXY(1 + seed % (w[2] - w[0] + 1), 1 + (seed >> 3) % (w[3] - w[1] + 1));
    Crt.textAttr = flags & 32 ? 0x2F : 0x1E;
    Session.remoteAttr = 0x1E;
    Session.avatarInsert = (flags & 16) != 0;
    test::Console.text.clear();
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const std::size_t n = text.size();
    if (!pieces) {
        for (std::size_t i = 0; i < n; ++i) io::LocalAnsiWrite(p[i]);
    } else {
        static constexpr std::size_t kSmall[] = {1, 2, 3};
        Cuts cuts{seed};
        for (std::size_t at = 0, k = 0; at < n; ++k) {
            std::size_t len;
            switch (flags >> 6) {
                case 0: len = kSmall[k % 3]; break;
                case 1: len = 128; break;
                case 2: len = cuts.next(); break;
                default: len = n; break;
            }
            if (len == 0) {
                io::LocalAnsiWrite(p[at++]);
                continue;
            }
            len = std::min(len, n - at);
            io::LocalAnsiWriteBytes(p + at, len);
            at += len;
        }
    }
    Picture before = picture();
    for (char c : kProbe) io::LocalAnsiWrite(static_cast<uint8_t>(c));
    *probed = picture();
    Session.avatarInsert = false;
    return before;
}

void compareAnsi(const std::string& text, uint8_t flags, uint8_t seed) {
    Picture bytesProbed, piecesProbed;
    Picture bytes = drawAnsi(text, flags, seed, false, &bytesProbed);
    Picture pieces = drawAnsi(text, flags, seed, true, &piecesProbed);
    if (!(bytes == pieces) || !(bytesProbed == piecesProbed)) __builtin_trap();
}

struct LineOutcome {
    std::string video, line;
    int x, y, attr, remote;
    bool halted;
    bool operator==(const LineOutcome&) const = default;
};

// The text through the console to a caller on a socket pair, in statements
// of lengths from seed (or one byte each), the peer reading all of it.
LineOutcome writeOnLine(const std::string& text, uint8_t flags, uint8_t seed, bool oneByte) {
    test::ResetRuntime();
    fuzz::QuietSeams();
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) ::abort();
    test::SetEnv("FOSSIL_COM1", "fd:" + std::to_string(sv[0]));
    auto& s = Session;
    if (flags & 2) fuzz::EnterHostTree();
    s.exitInfo.set(host::exitinfo::userName, PString("Test Caller"));
    s.exitInfo.set(host::exitinfo::statusPage, 10);
    s.comPort = 1;
    s.started = true;
    s.remoteAttr = Crt.textAttr = 7;
    io::ComStart();
    control::ConsoleInstall();
    s.ansi = true;
    s.avatar = (flags & 4) != 0;
    control::ConsoleExpand = flags & 2 ? text::ExpandChar : control::ConsoleIdentity;
    text::KitOptions.backquoteCodes = true;
    std::string got;
    std::thread peer([&] {
        char buf[8192];
        for (ssize_t r; (r = ::read(sv[1], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(r));
    });
    bool halted = false;
    try {
        Cuts cuts{seed};
        for (std::size_t at = 0; at < text.size();) {
            std::size_t len = oneByte ? 1 : std::min(cuts.next() + 1, text.size() - at);
            platform::Write(platform::Output, std::string_view(text).substr(at, len));
            at += len;
        }
        io::ComWaitSent();
    } catch (const platform::ProgramHalt&) {
        halted = true;
    } catch (const platform::ProgramRunError&) {
        halted = true;
    }
    ::shutdown(sv[0], SHUT_WR);
    peer.join();
    LineOutcome o{std::string(reinterpret_cast<const char*>(platform::CrtVideo()), sizeof Crt.video), got, Crt.curX,
                  Crt.curY, Crt.textAttr, s.remoteAttr, halted};
    text::CloseLanguage();
    test::ResetRuntime();
    ::close(sv[0]);
    ::close(sv[1]);
    return o;
}

void compareConsole(std::string text, uint8_t flags, uint8_t seed) {
    // A centring code looks at the whole chunk it starts, which one byte a
    // statement never gives it: such codes are made colour codes.
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '`' && (text[i + 1] == 'C' || text[i + 1] == 'c')) text[i + 1] = 'H';
    LineOutcome runs = writeOnLine(text, flags, seed, false);
    LineOutcome bytes = writeOnLine(text, flags, seed, true);
    // A halt (^K X hangs up, and the carrier's loss is seen between
    // statements) stops the two at different bytes: nothing to compare.
    if (runs.halted || bytes.halted) return;
    if (!(runs == bytes)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::HostTreeDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t flags = data[0], seed = data[1];
    const std::string text = textOf(data + 2, size - 2);
    if (flags & 1)
        compareConsole(text, flags, seed);
    else
        compareAnsi(text, flags, seed);
    return 0;
}
