// Screen operations on both screens: colour changes, cursor moves, clears and
// repeats in the shortest form of each emulation, and the messages other
// nodes leave for this one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/records.h"
#include "host/state.h"
#include "io/port.h"
#include "io/screen.h"
#include "platform/crt.h"
#include "platform/dosfile.h"
#include "support/testsupport.h"

using namespace zt;
using platform::Crt;
using host::Session;
namespace cfg = host::configra;
namespace ei = host::exitinfo;

namespace {

enum class Emu { Tty, Ansi, Avatar };

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ResetRuntime();
        line = &test::StartScriptedSession();
    }
    void caller(Emu e) {
        Session.ansi = e != Emu::Tty;
        Session.avatar = e == Emu::Avatar;
    }
    std::string sent() { return test::TakeSent(*line); }
    static std::pair<int, int> cursor() { return {platform::WhereX(), platform::WhereY()}; }

    platform::ScriptLine* line = nullptr;
};

struct ColourCase {
    uint8_t from, to;
    std::string expected;
};

}  // namespace

TEST_F(ScreenTest, AnsiColourSendsOnlyTheChangedFields) {
    const ColourCase cases[] = {
        {0x07, 0x0E, "\x1b[1;33m"}, {0x0E, 0x07, "\x1b[0m"},     {0x07, 0x1F, "\x1b[1;44m"},
        {0x07, 0x87, "\x1b[5m"},    {0x0F, 0x17, "\x1b[0;44m"},  {0x8E, 0x0E, "\x1b[0;1;33m"},
        {0x4F, 0x1E, "\x1b[33;44m"}, {0x07, 0x70, "\x1b[30;47m"}, {0x1E, 0x1E, ""},
        {0x9E, 0x17, "\x1b[0;44m"},  {0x07, 0xCB, "\x1b[1;5;36;41m"},
    };
    caller(Emu::Ansi);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.expected));
        Session.remoteAttr = c.from;
        Crt.textAttr = c.to;
        io::SyncRemoteAttr();
        EXPECT_EQ(sent(), c.expected);
        EXPECT_EQ(Session.remoteAttr, c.to);
    }
}

namespace {

// The attribute a terminal shows after the SGR sequence seq, from attr.
uint8_t afterSgr(uint8_t attr, const std::string& seq) {
    static const uint8_t pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    std::string params = seq.substr(2, seq.size() - 3);
    if (params.empty()) params = "0";
    for (std::size_t at = 0; at <= params.size();) {
        std::size_t end = params.find(';', at);
        if (end == std::string::npos) end = params.size();
        int p = std::stoi(params.substr(at, end - at));
        if (p == 0) attr = 0x07;
        if (p == 1) attr |= 0x08;
        if (p == 5) attr |= 0x80;
        if (p >= 30 && p <= 37) attr = static_cast<uint8_t>((attr & 0xF8) | pc[p - 30]);
        if (p >= 40 && p <= 47) attr = static_cast<uint8_t>((attr & 0x8F) | pc[p - 40] << 4);
        at = end + 1;
    }
    return attr;
}

}  // namespace

TEST_F(ScreenTest, AnsiColourOfEveryChangeStaysTheSameWhenAskedAgain) {
    // Every pair of attributes, forwards and then backwards, so that each
    // pair is asked for again after the others have passed its place (the
    // second time with output held, as the console sends colour codes): the
    // caller is always left with the local attribute, by the same bytes.
    caller(Emu::Ansi);
    std::vector<std::string> first(65536);
    for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < 65536; ++k) {
            int pair = round == 0 ? k : 65535 - k;
            auto from = static_cast<uint8_t>(pair >> 8), to = static_cast<uint8_t>(pair);
            Session.remoteAttr = from;
            Crt.textAttr = to;
            if (round == 1) io::ComHold();
            io::SyncRemoteAttr();
            io::ComReleaseHeld();
            std::string seq = sent();
            if (round == 0) {
                first[pair] = seq;
                ASSERT_EQ(from == to ? from : afterSgr(from, seq), to) << ::testing::PrintToString(seq);
            } else {
                ASSERT_EQ(seq, first[pair]) << int(from) << " to " << int(to);
            }
        }
    }
}

TEST(ScreenColours, TheCommandOfEveryPairIsTheOneRecorded) {
    // The shortest SGR of every pair of attributes (the same one too): its
    // bytes are those the builder gave before it was made of tables (FNV-1a
    // of them all, each followed by 0xFF, which no command holds).
    uint64_t h = 14695981039346656037ull;
    for (int a = 0; a < 256; ++a)
        for (int r = 0; r < 256; ++r) {
            uint8_t seq[16];
            const std::size_t n = io::AnsiColourCommand(static_cast<uint8_t>(a), static_cast<uint8_t>(r), seq);
            ASSERT_LE(n, 14u);
            for (std::size_t i = 0; i < n; ++i) h = (h ^ seq[i]) * 1099511628211ull;
            h = (h ^ 0xFF) * 1099511628211ull;
        }
    EXPECT_EQ(h, 12530725112252556405ull);
}

TEST_F(ScreenTest, AvatarColour) {
    const ColourCase cases[] = {
        {0x07, 0x0E, "\x16\x01\x0E"},
        {0x0E, 0x8E, "\x16\x02"},
        {0x8E, 0x0E, "\x16\x01\x0E"},
        {0x07, 0x8F, "\x16\x01\x0F\x16\x02"},
        {0x1E, 0x1E, ""},
    };
    caller(Emu::Avatar);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.expected));
        Session.remoteAttr = c.from;
        Session.avatarInsert = true;
        Crt.textAttr = c.to;
        io::SyncRemoteAttr();
        EXPECT_EQ(sent(), c.expected);
        EXPECT_EQ(Session.remoteAttr, c.to);
        EXPECT_EQ(Session.avatarInsert, c.expected.empty());
    }
}

TEST_F(ScreenTest, ColourOperationsChangeTheLocalAttribute) {
    const struct {
        uint8_t from;
        void (*op)();
        uint8_t to;
        std::string ansi;
    } cases[] = {
        {0x07, [] { io::DoorTextColor(14); }, 0x0E, "\x1b[1;33m"},
        {0x17, [] { io::DoorTextColor(0x1E); }, 0x9E, "\x1b[1;5;33m"},  // 16 and more: with blink
        {0x9F, [] { io::DoorTextColor(4); }, 0x14, "\x1b[0;31;44m"},
        {0x8F, [] { io::DoorTextBackground(9); }, 0x9F, "\x1b[44m"},
        {0x1F, [] { io::DoorLowVideo(); }, 0x17, "\x1b[0;44m"},
        {0x17, [] { io::DoorHighVideo(); }, 0x1F, "\x1b[1m"},
    };
    for (Emu e : {Emu::Ansi, Emu::Tty}) {
        caller(e);
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::PrintToString(c.ansi));
            Crt.textAttr = c.from;
            Session.remoteAttr = c.from;
            c.op();
            EXPECT_EQ(Crt.textAttr, c.to);
            // A TTY caller gets no colour and keeps its attribute.
            EXPECT_EQ(sent(), e == Emu::Ansi ? c.ansi : "");
            EXPECT_EQ(Session.remoteAttr, e == Emu::Ansi ? c.to : c.from);
        }
    }
}

TEST_F(ScreenTest, BeforeTheStartEverythingIsLocal) {
    Session.started = false;
    Crt.textAttr = 0x07;
    io::DoorTextColor(12);
    io::DoorGotoXY(10, 24);
    EXPECT_EQ(cursor(), std::make_pair(10, 24));  // no row limit yet
    io::DoorGotoXY(90, 3);                        // outside the window: stays
    EXPECT_EQ(cursor(), std::make_pair(10, 24));
    io::DoorClrEol();
    io::DoorClrScr();
    EXPECT_EQ(Crt.textAttr, 0x0C);
    EXPECT_EQ(Session.remoteAttr, 0x07);
    EXPECT_EQ(cursor(), std::make_pair(1, 1));
    EXPECT_EQ(sent(), "");
}

TEST_F(ScreenTest, AnsiMovesPickTheShortestForm) {
    const struct {
        int x, y, toX, toY;
        uint8_t page;
        std::string expected;
        int endX, endY;
    } cases[] = {
        {10, 5, 10, 6, 10, "\x1b[1B", 10, 6},
        {5, 3, 1, 3, 10, "\x1b[3H", 1, 3},
        {5, 3, 1, 1, 10, "\x1b[H", 1, 1},
        {20, 10, 30, 10, 10, "\x1b[10C", 30, 10},
        {20, 10, 25, 12, 10, "\x1b[12;25H", 25, 12},
        {1, 5, 1, 20, 10, "\x1b[20H", 1, 20},
        {40, 12, 40, 1, 10, "\x1b[11A", 40, 1},
        {40, 12, 7, 1, 10, "\x1b[;7H", 7, 1},
        {5, 5, 5, 5, 10, "", 5, 5},
        {1, 1, 1, 24, 1, "\x1b[23H", 1, 23},  // the status bar keeps rows 24 and 25
        {1, 1, 1, 24, 10, "\x1b[24H", 1, 24},
        {1, 23, 1, 25, 1, "", 1, 23},
        {1, 5, 90, 5, 10, "\x1b[79C", 80, 5},
        {10, 3, 99, 9, 10, "\x1b[9;80H", 80, 9},
        // A column or row of 0 is sent as the rule makes it; locally it is no position.
        {3, 5, 0, 5, 10, "\x1b[3D", 3, 5},
        {3, 5, 0, 7, 10, "\x1b[7;0H", 3, 5},
    };
    caller(Emu::Ansi);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.expected));
        Session.exitInfo.set(ei::statusPage, c.page);
        platform::GotoXY(c.x, c.y);
        io::DoorGotoXY(static_cast<uint8_t>(c.toX), static_cast<uint8_t>(c.toY));
        EXPECT_EQ(sent(), c.expected);
        EXPECT_EQ(cursor(), std::make_pair(c.endX, c.endY));
    }
}

TEST_F(ScreenTest, AvatarMoves) {
    const struct {
        int x, y, toX, toY;
        std::string expected;
    } cases[] = {
        {10, 5, 10, 6, "\x16\x04"},
        {10, 5, 10, 4, "\x16\x03"},
        {10, 5, 11, 5, "\x16\x06"},
        {10, 5, 9, 5, "\x16\x05"},
        {10, 5, 10, 7, "\x16\x08\x07\x0A"},
        {10, 5, 11, 6, "\x16\x08\x06\x0B"},
        {10, 5, 10, 5, ""},
    };
    caller(Emu::Avatar);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.expected));
        platform::GotoXY(c.x, c.y);
        Session.avatarInsert = true;
        io::DoorGotoXY(static_cast<uint8_t>(c.toX), static_cast<uint8_t>(c.toY));
        EXPECT_EQ(sent(), c.expected);
        EXPECT_EQ(cursor(), std::make_pair(c.toX, c.toY));
        EXPECT_EQ(Session.avatarInsert, c.expected.empty());
    }
}

TEST_F(ScreenTest, TtyMovesOnlyDownAndAlong) {
    const struct {
        int x, y, toX, toY;
        std::string expected;
        int endX, endY;
    } cases[] = {
        {5, 3, 10, 6, "\r\n\r\n\r\n" + std::string(9, ' '), 10, 6},
        {10, 6, 5, 3, "\b\b\b\b\b", 5, 6},
        {10, 6, 14, 6, "    ", 14, 6},
        {10, 6, 0, 6, std::string(9, '\b'), 1, 6},
    };
    caller(Emu::Tty);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.expected));
        platform::GotoXY(c.x, c.y);
        io::DoorGotoXY(static_cast<uint8_t>(c.toX), static_cast<uint8_t>(c.toY));
        EXPECT_EQ(sent(), c.expected);
        EXPECT_EQ(cursor(), std::make_pair(c.endX, c.endY));
    }
}

TEST_F(ScreenTest, ClearScreenPerEmulation) {
    const struct {
        Emu emu;
        std::string clear;
    } cases[] = {
        {Emu::Ansi, "\x1b[0;36m\x1b[2J\x1b[H"},
        {Emu::Avatar, "\x16\x01\x03\x0C"},
        {Emu::Tty, "\x16\x01\x03\x0C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.clear));
        caller(c.emu);
        platform::GotoXY(30, 10);
        Crt.textAttr = 0x1F;
        Session.remoteAttr = 0x1F;
        Session.avatarInsert = true;
        io::DoorClrScr();
        EXPECT_EQ(sent(), ":\b \b" + c.clear);
        EXPECT_EQ(Crt.textAttr, 0x03);
        EXPECT_EQ(Session.remoteAttr, 0x03);
        EXPECT_EQ(platform::CellChar(0, 0), ' ');
        EXPECT_EQ(platform::CellAttr(0, 0), 0x03);
        EXPECT_EQ(cursor(), std::make_pair(1, 1));
        EXPECT_EQ(Session.avatarInsert, c.emu == Emu::Ansi);
        io::DoorTextColor(3);
        EXPECT_EQ(sent(), "");
    }
}

TEST_F(ScreenTest, ClearToEndOfLinePerEmulation) {
    const struct {
        Emu emu;
        std::string expected;
    } cases[] = {
        {Emu::Ansi, "\x1b[K"},
        {Emu::Avatar, "\x16\x07"},
        {Emu::Tty, "     "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.expected));
        caller(c.emu);
        for (int col = 0; col < 80; ++col) platform::CellChar(col, 1) = 'x';
        platform::GotoXY(75, 2);
        io::DoorClrEol();
        EXPECT_EQ(sent(), c.expected);
        EXPECT_EQ(test::ScreenRow(1), std::string(74, 'x') + std::string(6, ' '));
        EXPECT_EQ(cursor(), std::make_pair(c.emu == Emu::Tty ? 80 : 75, 2));
    }
}

TEST_F(ScreenTest, RepeatChar) {
    const struct {
        Emu emu;
        uint8_t count;
        std::string expected;
    } cases[] = {
        {Emu::Avatar, 2, "**"},
        {Emu::Avatar, 3, "\x19*\x03"},
        {Emu::Avatar, 0, ""},
        {Emu::Ansi, 5, "*****"},
        {Emu::Tty, 4, "****"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.expected));
        caller(c.emu);
        platform::GotoXY(1, 4);
        platform::ClrEol();
        io::DoorRepeatChar('*', c.count);
        EXPECT_EQ(sent(), c.expected);
        EXPECT_EQ(test::ScreenRow(3).substr(0, 6), std::string(c.count, '*') + std::string(6 - c.count, ' '));
    }
}

class NodeMessageTest : public ScreenTest {
protected:
    void SetUp() override {
        ScreenTest::SetUp();
        Session.nodeNumber = 3;
        Session.config.set(cfg::multiLine, 1);
        Session.config.set(cfg::nodeFileDir, platform::FromHostPath(tmp.path()));
    }
    test::TempDir tmp;
};

TEST_F(NodeMessageTest, ShownUpToEnterThenDeletedAndCleared) {
    std::string longLine(300, 'L');
    test::WriteBytes(tmp.file("NODE3.RA"), "Hello\x01World\r\n" + longLine + "\r\nBye\x01!\r\n");
    line->toDoor = "\rx\r";  // one Enter for each 0x01; the x does not count
    caller(Emu::Ansi);
    io::DoorClrScr();
    const std::string clear = ":\b \b\x1b[0;36m\x1b[2J\x1b[H";
    EXPECT_EQ(sent(), clear + "HelloWorld\r\n" + std::string(255, 'L') + "\r\nBye!\r\n" + clear);
    EXPECT_EQ(line->toDoor, "");
    EXPECT_EQ(Session.remoteKeys.size(), 0u);  // every key was taken by a wait
    EXPECT_FALSE(test::FileExists(tmp.file("NODE3.RA")));
    EXPECT_EQ(test::ScreenRow(0), std::string(80, ' '));
}

TEST_F(NodeMessageTest, NothingShownOnASingleLineSystemOrWithoutAFile) {
    test::WriteBytes(tmp.file("NODE4.RA"), "for node 4\r\n");
    io::DoorClrScr();
    Session.config.set(cfg::multiLine, 0);
    Session.nodeNumber = 4;
    io::DoorClrScr();
    const std::string clear = ":\b \b\x1b[0;36m\x1b[2J\x1b[H";
    EXPECT_EQ(sent(), clear + clear);
    EXPECT_TRUE(test::FileExists(tmp.file("NODE4.RA")));
}
