// The door console: every write reaches the caller and the local screen,
// pieces of 128 bytes, centring, stop keys, nested writes and the line editor.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "control/console.h"
#include "control/hotkeys.h"
#include "control/keys.h"
#include "host/state.h"
#include "io/port.h"
#include "platform/crt.h"
#include "platform/fossil.h"
#include "platform/textio.h"
#include "support/doortexts.h"
#include "support/testsupport.h"
#include "text/kitoptions.h"

using namespace zt;
using platform::Output;
using host::Session;

namespace {

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetRuntime();
        line = &test::StartScriptedSession();
    }
    std::string readLine() {
        PString s;
        platform::ReadLn(platform::Input, s);
        return std::string(s.view());
    }
    platform::ScriptLine* line = nullptr;
};

uint8_t centred(const std::string& s) {
    return control::CentredColumn(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

}  // namespace

TEST_F(ConsoleTest, WritesReachBothScreens) {
    platform::Write(Output, "Hello, caller");
    EXPECT_EQ(line->fromDoor, "Hello, caller");
    EXPECT_EQ(test::ScreenRow(0).substr(0, 13), "Hello, caller");
    EXPECT_EQ(platform::WhereX(), 14);
}

TEST_F(ConsoleTest, CentringMeasuresVisibleText) {
    const struct {
        std::string text;
        int column;
    } cases[] = {
        {"`C:Hello", 39},
        {"`c:Hello", 39},
        {"`C:`F12:ab", 40},
        {"`C:Hello\r\n", 39},
        {"`C:" + std::string(81, 'x'), 1},
        {"`C:" + std::string(80, 'x'), 1},
        {"`C:", 41},
    };
    for (const auto& c : cases) EXPECT_EQ(centred(c.text), c.column) << c.text;
}

TEST_F(ConsoleTest, CentredStatementMovesBothCursors) {
    platform::GotoXY(1, 5);
    platform::Write(Output, "`C:Hello");
    EXPECT_EQ(line->fromDoor, "\x1b[38CHello");  // the code itself shows nothing
    EXPECT_EQ(test::ScreenRow(4).substr(38, 5), "Hello");
}

TEST_F(ConsoleTest, LongStatementGoesInPiecesOf128AndOnlyTheFirstIsCentred) {
    // The first piece is too long to centre; the second starts with the code
    // again and is centred on its own.
    std::string first = "`C:" + std::string(125, 'a');
    platform::Write(Output, first + "`C:bb");
    EXPECT_EQ(test::TakeSent(*line), std::string(125, 'a') + "\x1b[6Dbb");
    platform::WriteLn(Output);
    platform::Write(Output, first + "bb`C:");
    EXPECT_EQ(test::TakeSent(*line), "\r\n" + std::string(125, 'a') + "bb");
}

TEST_F(ConsoleTest, HotkeyOutputBetweenPiecesIsItsOwnWrite) {
    control::Hotkeys[0x10] = [] { platform::Write(Output, "<HOT>"); };
    test::Console.keys = {0, 0x10};
    std::string text(200, 'x');
    platform::Write(Output, text);
    EXPECT_EQ(line->fromDoor, std::string(128, 'x') + "<HOT>" + std::string(72, 'x'));
}

TEST_F(ConsoleTest, StopKeyDropsTheRestAndStaysQueued) {
    Session.stopKeys = PString("sS");
    line->toDoor = "s";
    platform::Write(Output, "abcdef");
    EXPECT_EQ(line->fromDoor, "a");
    EXPECT_EQ(Session.stopKeys[0], 0);
    EXPECT_EQ(control::GetKey(), 's');
    platform::Write(Output, "more");
    EXPECT_EQ(line->fromDoor, "a");  // stopped output stays stopped
}

TEST_F(ConsoleTest, OtherKeysDuringStopKeysAreConsumed) {
    Session.stopKeys = PString("sS");
    line->toDoor = "x\x1b[A";
    platform::Write(Output, "abcdef");
    EXPECT_EQ(line->fromDoor, "abcdef");
    EXPECT_FALSE(control::PollInput());
}

TEST_F(ConsoleTest, LineEditorTakesKeysFromBothSides) {
    test::Console.keys = {'c', 'd', 13};
    EXPECT_EQ(readLine(), "cd");
    EXPECT_EQ(test::TakeSent(*line), "cd\r\n");
    line->toDoor = std::string("ab\bc\x1b\t\x01\r", 8);
    EXPECT_EQ(readLine(), "ac");
    EXPECT_EQ(line->fromDoor, "ab\b \bc\r\n");
}

TEST_F(ConsoleTest, LineEditorEdges) {
    line->toDoor = "\b\bx`\r";
    EXPECT_EQ(readLine(), "x`");
    EXPECT_EQ(line->fromDoor, "x`\r\n");  // the doubled echo shows one backquote
    test::TakeSent(*line);
    line->toDoor = std::string(200, 'y') + "\r";
    EXPECT_EQ(readLine(), std::string(126, 'y'));
}

TEST_F(ConsoleTest, PlainConsoleComesBackAtRestore) {
    control::ConsoleRestore();
    platform::Write(Output, "local only");
    EXPECT_EQ(line->fromDoor, "");
    EXPECT_NE(test::Console.text.find("local only"), std::string::npos);
}

namespace {

// What a piece of door text leaves on both screens.
struct Outcome {
    std::string video, line;
    int x, y, attr;
    bool operator==(const Outcome&) const = default;
};

// The caller's emulation: ANSI and AVATAR, ANSI only, or a TTY.
struct Emulation {
    bool ansi, avatar;
};

// untold: no hook is told of the text the local screen draws, as in a door
// (the fast ways take that apart).
Outcome writeAll(const std::string& text, bool watchStopKeys, Emulation caller = {true, true}, bool untold = false) {
    test::ResetRuntime();
    platform::ScriptLine& line = test::StartScriptedSession(caller.ansi, caller.avatar);
    if (untold) platform::Crt.hooks.text = nullptr;
    // A stop key that is never pressed sends every byte down the one-at-a-time path.
    if (watchStopKeys) Session.stopKeys = PString("\x01");
    try {
        platform::Write(Output, text);
    } catch (const platform::ProgramRunError& e) {
        ADD_FAILURE() << "run-time error " << e.code << ": " << e.detail;
    } catch (const platform::ProgramHalt& h) {
        ADD_FAILURE() << "halt " << h.code;
    }
    Session.stopKeys = PString();
    const auto& c = platform::Crt;
    return {std::string(reinterpret_cast<const char*>(platform::CrtVideo()), sizeof c.video), line.fromDoor, c.curX,
            c.curY, c.textAttr};
}

}  // namespace

TEST(ConsoleRuns, TextInOnePieceLeavesWhatByteByByteLeaves) {
    // Plain text, CR/LF, ANSI sequences, AVATAR commands and backquote codes,
    // mixed at random so pieces start and end inside every kind of sequence:
    // first single characters, then whole pieces, among them the sequences
    // the screen carries out in one go, their edge cases (a number over 255,
    // a sequence cut by another ESC or "["), runs of text longer than a row,
    // scrolls of the whole screen and of a narrower AVATAR area, insert mode.
    const std::vector<std::string> characters = [] {
        std::vector<std::string> v;
        for (char c : std::string("ab Z\r\n\x1b\x1b[[[;;0123479mHJKACsu`F:X\x0c\x16\x16\x19\x08\x07"))
            v.emplace_back(1, c);
        return v;
    }();
    const std::vector<std::string> pieces = {
        "x", "ab", std::string(17, 'q'), std::string(95, 'w'), "\r\n", "\n\n\n", "\r", "\b", "\a", "\xff\xfe",
        "\x1b[1;31;44m", "\x1b[0m", "\x1b[m", "\x1b[;5m", "\x1b[7;8;22;24;25;27m", "\x1b[256m", "\x1b[25;255m",
        "\x1b[5;10H", "\x1b[H", "\x1b[;70f", "\x1b[0A", "\x1b[A", "\x1b[3B", "\x1b[99C", "\x1b[2D", "\x1b[200D",
        "\x1b[2J", "\x1b[1J", "\x1b[K", "\x1b[2L", "\x1b[M", "\x1b[s", "\x1b[u", "\x1b[1;3\x1b[32m", "\x1b[1[5m",
        "\x1b" "5m", "\x1b[", "\x1b", ";", "7", "m", "`F12:", "`B3:", "`F", "14:", "``", "\x16\x09", "\x16\x03",
        "\x16\x01\x1e", "\x19*\x05", "\x16\x0a\x02\x03\x05\x08\x30", "\x16\x0b\x01\x01\x01\x19\x50",
        "\x16\x08\x02\x28", "\x0c",
        // Sequences of many parameters (past the few read apart, past the
        // table), a digit run over 255 late in a long one, colour parameters
        // of every kind; whole backquote codes of every letter, cut, over-long,
        // with a bad argument, upper and lower case.
        "\x1b[1;2;3;4;5;6;7;31m", "\x1b[0;1;5;7;8;22;24;25;27;30;31;32;33;34;35;36;37;40;41;42m",
        "\x1b[" + [] { std::string t; for (int i = 0; i < 110; ++i) t += "4;"; return t; }() + "32m",
        "\x1b[1;2;3;4;5;6;7;8;9;300m", "\x1b[5;1;3;10;12;99;255H", "\x1b[;;;;;;;;;;m",
        "`f14:", "`b1:", "`A31:", "`a:", "`H:", "`L:", "`E:", "`X+3:", "`x-2:", "`Y+1:", "`G5,3:", "`g,2:",
        "`D65,3:", "`S:", "`C:", "`F1234567:", "`F12345678:", "`Z9:", "`F1a:", "`F1`", "`F+-,:", "`X0:",
        // Colour codes with the text after them: short words, text up to an
        // ESC or past sixteen bytes, codes back to back, arguments past a
        // byte, signed or with leading zeros; a ^K[ attribute whose digits
        // follow a code, and AVATAR insert mode (^V^I) under it.
        "`F9:ab`B3:cd`F10:ef", "`b2:" + std::string(20, 't'), "`F12:ab\x1b[1mcd", "`h:x\x1b", "`l:`F14:`B1:",
        "`A300:", "`f0012:", "`B-1:", "`F+3:", "`a:31", "\x0b[", "1E", "\x16\x09",
        // More colour commands than the held output takes in one piece.
        [] { std::string t = "`F4:`B2:"; for (int i = 0; i < 21; ++i) t += "`H:`L:"; return t; }(),
        // Colour changes met again and again between short text, an ESC
        // going on with their parameters, glyphs below 0x20, an odd final.
        "\x1b[1;37;40m", "\x1b[31;25m", "\x1b" "5m", "0123456789abcdef", "\x02\x1f", "\x1b[1:2m", "\x1b[12",
    };
    const Emulation callers[] = {{true, true}, {true, false}, {false, false}};
    for (const auto* alphabet : {&characters, &pieces}) {
        uint32_t seed = 12345;
        for (int round = 0; round < 40; ++round) {
            std::string text;
            while (text.size() < 600) {
                seed = seed * 1103515245u + 12345u;
                text += (*alphabet)[(seed >> 16) % alphabet->size()];
            }
            for (const Emulation& caller : callers) {
                for (bool untold : {false, true}) {
                    Outcome runs = writeAll(text, false, caller, untold), bytes = writeAll(text, true, caller, untold);
                    ASSERT_TRUE(runs == bytes) << (alphabet == &pieces ? "pieces" : "characters") << ", round "
                                               << round << ", ansi " << caller.ansi << ", avatar " << caller.avatar
                                               << ", untold " << untold;
                }
            }
        }
    }
}

TEST(ConsoleRuns, StatementsOfEveryLengthLeaveWhatByteByByteLeaves) {
    // Pieces of every length from 1 to past the device's 128 bytes: the scan
    // for a run's end meets the piece's end in every place, after plain text
    // and with codes, ANSI and AVATAR commands, line ends and glyphs near it.
    const std::string pieces[] = {"abc", std::string(29, 'k'), "\r\n", "\x1b[1;31m", "`F12:", "`", "\x16\x01\x1e",
                                  "\x19*\x05", "\x07", "\xb0\xb1\xdb", "\x1b[K", "\x0c", "`C:"};
    std::string text;
    for (uint32_t seed = 777; text.size() < 1200;) {
        seed = seed * 1103515245u + 12345u;
        text += pieces[(seed >> 16) % std::size(pieces)];
    }
    auto inStatements = [&](std::size_t len, bool watchStopKeys) {
        test::ResetRuntime();
        platform::ScriptLine& line = test::StartScriptedSession(true, true);
        if (watchStopKeys) Session.stopKeys = PString("\x01");
        for (std::size_t at = 0; at < text.size(); at += len) platform::Write(Output, text.substr(at, len));
        Session.stopKeys = PString();
        const auto& c = platform::Crt;
        return Outcome{std::string(reinterpret_cast<const char*>(platform::CrtVideo()), sizeof c.video), line.fromDoor,
                       c.curX, c.curY, c.textAttr};
    };
    for (std::size_t len = 1; len <= 131; ++len)
        ASSERT_TRUE(inStatements(len, false) == inStatements(len, true)) << "statements of " << len;
}

TEST(ConsoleRuns, AfterTheCodeSwitchesChangeRunsLeaveWhatByteByByteLeaves) {
    // The bytes that end a run follow the expander's two switches: a
    // statement written in one setting of them, then one in another, every
    // pair of settings.
    const std::string text = "ab`F12:cd\a`B1:ef\r\n`h:gh\x17ij";
    for (int before = 0; before < 4; ++before)
        for (int after = 0; after < 4; ++after) {
            auto write = [&](bool watchStopKeys) {
                test::ResetRuntime();
                platform::ScriptLine& line = test::StartScriptedSession(true, false);
                for (int setting : {before, after}) {
                    text::KitOptions.backquoteCodes = setting & 1;
                    text::KitOptions.controlCodes = setting & 2;
                    if (watchStopKeys && setting == after) Session.stopKeys = PString("\x01");
                    platform::Write(Output, text);
                }
                Session.stopKeys = PString();
                const auto& c = platform::Crt;
                return Outcome{std::string(reinterpret_cast<const char*>(platform::CrtVideo()), sizeof c.video),
                               line.fromDoor, c.curX, c.curY, c.textAttr};
            };
            EXPECT_TRUE(write(false) == write(true)) << "settings " << before << " then " << after;
        }
}

namespace {

uint64_t fnv1a(const uint8_t* p, std::size_t n) {
    uint64_t h = 14695981039346656037ull;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

}  // namespace

TEST(ConsoleRuns, BenchmarkTextsLeaveTheRecordedBytes) {
    // The throughput benchmarks' lines (plain, ANSI-heavy, colour codes), 300
    // of each, to an ANSI caller: the caller's bytes and the local screen are
    // those the console gave before its fast paths (FNV-1a of each).
    auto ansiLine = [] {
        std::string s;
        for (int i = 0; i < 13; ++i) s += "\x1b[1;3" + std::to_string(i % 8) + "mab\x1b[0;44mcd";
        return s + "\x1b[K\r\n";
    };
    auto codeLine = [] {
        std::string s;
        for (int i = 0; i < 13; ++i) s += "`F" + std::to_string(9 + i % 7) + ":ab`B" + std::to_string(i % 8) + ":cd";
        return s + "\r\n";
    };
    struct Case {
        std::string line;
        uint64_t sent, video;
    };
    const Case cases[] = {
        {std::string(78, 'x') + "\r\n", 15551728821138687613ull, 12856793409486083045ull},
        {ansiLine(), 15152547897870162525ull, 3379605540215539173ull},
        {codeLine(), 6178360915023584716ull, 16975864677731272613ull},
    };
    for (const Case& c : cases) {
        test::ResetRuntime();
        platform::ScriptLine& line = test::StartScriptedSession(true, false);
        for (int i = 0; i < 300; ++i) platform::Write(Output, c.line);
        const auto* sent = reinterpret_cast<const uint8_t*>(line.fromDoor.data());
        EXPECT_EQ(fnv1a(sent, line.fromDoor.size()), c.sent) << c.line;
        EXPECT_EQ(fnv1a(platform::CrtVideo(), sizeof platform::Crt.video), c.video) << c.line;
    }
}

TEST(ConsoleRuns, VariedTextsLeaveTheRecordedBytesAndWhatByteByByteLeaves) {
    // The benchmarks' varied texts (seeded ANSI lines and colour-code lines,
    // a colour change about every nine bytes, and art), 24 KB of each. Line
    // by line to an ANSI caller, as the benchmarks write them, the caller's
    // bytes and the local screen are those the console gave before its fast
    // paths for them (FNV-1a of each); in one statement, to every kind of
    // caller, they are what byte by byte leaves.
    const std::string art = test::ArtFile(31, 24000);
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        uint64_t sent, video;
    };
    const Case cases[] = {
        {"varied ansi", test::VariedAnsiLines(31, 24000), 3960870531409029243ull, 3989647361910797852ull},
        {"varied codes", test::VariedCodeLines(31, 24000), 5306340327944724867ull, 4826574488627641806ull},
        {"art", {art.substr(0, art.find('\x1a'))}, 4093383054995613575ull, 8306517929064460884ull},
    };
    const Emulation callers[] = {{true, true}, {true, false}, {false, false}};
    for (const Case& c : cases) {
        test::ResetRuntime();
        platform::ScriptLine& line = test::StartScriptedSession(true, false);
        std::string text;
        for (const std::string& l : c.lines) {
            platform::Write(Output, l);
            text += l;
        }
        const auto* sent = reinterpret_cast<const uint8_t*>(line.fromDoor.data());
        EXPECT_EQ(fnv1a(sent, line.fromDoor.size()), c.sent) << c.name;
        EXPECT_EQ(fnv1a(platform::CrtVideo(), sizeof platform::Crt.video), c.video) << c.name;
        for (const Emulation& caller : callers)
            for (bool untold : {false, true})
                EXPECT_TRUE(writeAll(text, false, caller, untold) == writeAll(text, true, caller, untold))
                    << c.name << ", ansi " << caller.ansi << ", avatar " << caller.avatar << ", untold " << untold;
    }
}

TEST(ConsoleRuns, OnARealLineTheCallerGetsWhatByteByByteSends) {
    // A line the driver's ring feeds (not a scripted one): plain runs are
    // copied into the ring while their end is looked for, colour codes and
    // their text are held and sent together. More than the ring holds, in
    // statements of many lengths, so its end falls inside runs and codes.
    const std::string pieces[] = {std::string(40, 'p'), "abc", "\r\n", "`F12:", "`B3:ab", "`F9:ab`B0:cd",
                                  "\x1b[1;31m", "\x16\x01\x1e", "\x07", "`X5:", std::string(100, 'q'), "`"};
    std::string text;
    for (uint32_t seed = 4242; text.size() < 150000;) {
        seed = seed * 1103515245u + 12345u;
        text += pieces[(seed >> 16) % std::size(pieces)];
    }
    auto onLine = [&](bool watchStopKeys) {
        test::ResetRuntime();
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        test::SetEnv("FOSSIL_COM1", "fd:" + std::to_string(sv[0]));
        auto& s = Session;
        s.exitInfo.set(host::exitinfo::userName, PString("Test Caller"));
        s.exitInfo.set(host::exitinfo::statusPage, 10);
        s.comPort = 1;
        s.started = true;
        s.remoteAttr = platform::Crt.textAttr = 7;
        io::ComStart();
        control::ConsoleInstall();
        s.ansi = true;
        std::string got;
        std::thread peer([&] {
            char buf[8192];
            for (ssize_t r; (r = ::read(sv[1], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(r));
        });
        if (watchStopKeys) s.stopKeys = PString("\x01");
        for (std::size_t at = 0, len = 1; at < text.size(); at += len, len = len % 131 + 1)
            platform::Write(Output, text.substr(at, len));
        s.stopKeys = PString();
        io::ComWaitSent();
        ::shutdown(sv[0], SHUT_WR);
        peer.join();
        ::close(sv[1]);
        const auto& c = platform::Crt;
        return Outcome{std::string(reinterpret_cast<const char*>(platform::CrtVideo()), sizeof c.video), got, c.curX,
                       c.curY, c.textAttr};
    };
    Outcome runs = onLine(false), bytes = onLine(true);
    EXPECT_GT(runs.line.size(), platform::kFossilTxSize);
    EXPECT_TRUE(runs == bytes);
}
