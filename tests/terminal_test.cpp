// The sysop's terminal: key decoding, and the cell renderer checked against an
// independent terminal emulator fed with what a pseudo-terminal received.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cp437.h"
#include "platform/crt.h"
#include "platform/terminal.h"
#include "support/testsupport.h"
#include "support/vtscreen.h"

using namespace zt;
using namespace zt::platform;

namespace {

// ---------------------------------------------------------------- keys

struct KeyCase {
    const char* name;
    std::string in;
    bool thenTimeout;  // nothing more arrives after in
    std::vector<uint8_t> keys;
};

std::vector<uint8_t> decode(const std::string& in, bool thenTimeout) {
    KeyDecoder d;
    std::vector<uint8_t> keys;
    uint8_t out[16];
    for (char c : in) {
        std::size_t n = KeyDecoderFeed(d, static_cast<uint8_t>(c), out, sizeof out);
        keys.insert(keys.end(), out, out + n);
    }
    if (thenTimeout) {
        std::size_t n = KeyDecoderTimeout(d, out, sizeof out);
        keys.insert(keys.end(), out, out + n);
    }
    return keys;
}

TEST(KeyDecoderTest, TerminalSequencesBecomePcKeyCodes) {
    const std::string longSeq = "\x1b[" + std::string(40, '1') + "~";
    const KeyCase cases[] = {
        // Function keys: xterm SS3 and CSI forms, the Linux console's own.
        {"F1 ss3", "\x1bOP", false, {0, 0x3B}},
        {"F4 ss3", "\x1bOS", false, {0, 0x3E}},
        {"F1 csi", "\x1b[11~", false, {0, 0x3B}},
        {"F5", "\x1b[15~", false, {0, 0x3F}},
        {"F6", "\x1b[17~", false, {0, 0x40}},
        {"F10", "\x1b[21~", false, {0, 0x44}},
        {"F1 linux", "\x1b[[A", false, {0, 0x3B}},
        {"F5 linux", "\x1b[[E", false, {0, 0x3F}},
        {"Shift-F1", "\x1b[1;2P", false, {0, 0x54}},
        // Alt-F keys: xterm modifier 3, or ESC before the key's sequence.
        {"Alt-F1", "\x1b[1;3P", false, {0, 0x68}},
        {"Alt-F4", "\x1b[1;3S", false, {0, 0x6B}},
        {"Alt-F5", "\x1b[15;3~", false, {0, 0x6C}},
        {"Alt-F10", "\x1b[21;3~", false, {0, 0x71}},
        {"ESC F1", "\x1b\x1bOP", false, {0, 0x68}},
        {"ESC F10", "\x1b\x1b[21~", false, {0, 0x71}},
        {"ESC linux F2", "\x1b\x1b[[B", false, {0, 0x69}},
        // Cursor and editing keys.
        {"Up", "\x1b[A", false, {0, 0x48}},
        {"Down", "\x1b[B", false, {0, 0x50}},
        {"Right", "\x1b[C", false, {0, 0x4D}},
        {"Left", "\x1b[D", false, {0, 0x4B}},
        {"Up ss3", "\x1bOA", false, {0, 0x48}},
        {"Left ss3", "\x1bOD", false, {0, 0x4B}},
        {"Home", "\x1b[H", false, {0, 0x47}},
        {"Home 1~", "\x1b[1~", false, {0, 0x47}},
        {"Home 7~", "\x1b[7~", false, {0, 0x47}},
        {"Home ss3", "\x1bOH", false, {0, 0x47}},
        {"End", "\x1b[F", false, {0, 0x4F}},
        {"End 4~", "\x1b[4~", false, {0, 0x4F}},
        {"End 8~", "\x1b[8~", false, {0, 0x4F}},
        {"End ss3", "\x1bOF", false, {0, 0x4F}},
        {"PgUp", "\x1b[5~", false, {0, 0x49}},
        {"PgDn", "\x1b[6~", false, {0, 0x51}},
        {"Ins", "\x1b[2~", false, {0, 0x52}},
        {"Del", "\x1b[3~", false, {0, 0x53}},
        {"Ctrl-Left", "\x1b[1;5D", false, {0, 0x73}},
        {"Ctrl-Right", "\x1b[1;5C", false, {0, 0x74}},
        // Alt-letters and Alt-digits: ESC prefix (either case) or 8-bit meta.
        {"Alt-q", "\x1bq", false, {0, 0x10}},
        {"Alt-Q", "\x1bQ", false, {0, 0x10}},
        {"Alt-m", "\x1bm", false, {0, 0x32}},
        {"Alt-z", "\x1bz", false, {0, 0x2C}},
        {"Alt-1", "\x1b" "1", false, {0, 0x78}},
        {"Alt-9", "\x1b" "9", false, {0, 0x80}},
        {"Alt-0", "\x1b" "0", false, {0, 0x81}},
        {"meta A (invalid lead)", "\xC1", false, {0, 0x1E}},
        {"meta z (invalid lead)", "\xFA", false, {0, 0x2C}},
        {"meta 1 (lone continuation)", "\xB1", false, {0, 0x78}},
        {"meta m then a", "\xED" "a", false, {0, 0x32, 'a'}},
        {"meta q alone", "\xF1", true, {0, 0x10}},
        {"meta a, meta 1", "\xE1\xB1" "x", false, {0, 0x1E, 0, 0x78, 'x'}},
        // Plain bytes, UTF-8 text.
        {"text", "aZ ~", false, {'a', 'Z', ' ', '~'}},
        {"controls", "\r\t\x01", false, {13, 9, 1}},
        {"backspace DEL", "\x7f", false, {8}},
        {"e acute", "\xC3\xA9", false, {0x82}},
        {"light shade", "\xE2\x96\x91", false, {0xB0}},
        {"no glyph", "\xE2\x82\xAC", false, {'?'}},
        {"keys around a sequence", "a\x1b[Ab", false, {'a', 0, 0x48, 'b'}},
        // ESC on its own, and prefixes nothing completes.
        {"lone ESC waits", "\x1b", false, {}},
        {"lone ESC", "\x1b", true, {27}},
        {"two ESCs", "\x1b\x1b", true, {27, 27}},
        {"ESC then Enter", "\x1b\r", false, {27, 13}},
        {"ESC O alone is Alt-O", "\x1bO", true, {0, 0x18}},
        {"ESC ESC x", "\x1b\x1bx", false, {27, 0, 0x2D}},
        // Unknown, interrupted and overlong sequences leave nothing behind.
        {"unknown tilde", "\x1b[99~x", false, {'x'}},
        {"unknown final", "\x1b[1;5Yx", false, {'x'}},
        {"private reply", "\x1b[?1;2cx", false, {'x'}},
        {"cut short", "\x1b[1\r", false, {13}},
        {"cut short by timeout", "\x1b[1;", true, {}},
        {"overlong", longSeq + "z", false, {'z'}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.in, c.thenTimeout), c.keys) << c.name;
}

TEST(KeyDecoderTest, OutputNeverExceedsTheRoomGiven) {
    KeyDecoder d;
    uint8_t out[2] = {0xEE, 0xEE};
    for (char c : std::string("\x1b\x1b")) KeyDecoderFeed(d, static_cast<uint8_t>(c), out, 1);
    EXPECT_EQ(KeyDecoderFeed(d, 'x', out, 1), 1u);  // ESC fits, Alt-X does not
    EXPECT_EQ(out[0], 27);
    EXPECT_EQ(out[1], 0xEE);
}

// ---------------------------------------------------------------- renderer

// Every byte, every attribute (in runs of 8 cells), blink included.
void fillSample() {
    for (int r = 0; r < kScreenRows; ++r)
        for (int c = 0; c < kScreenCols; ++c) {
            CellChar(c, r) = static_cast<uint8_t>((r * kScreenCols + c) * 7);
            CellAttr(c, r) = static_cast<uint8_t>((r * 10 + c / 8) * 37);
        }
}

void blankScreen() {
    Crt = CrtState{};
    for (int r = 0; r < kScreenRows; ++r)
        for (int c = 0; c < kScreenCols; ++c) {
            CellChar(c, r) = ' ';
            CellAttr(c, r) = 7;
        }
}

// Reads the pty master on a thread of its own, so that a large update can
// never fill the pty and block the door's write.
class PtyReader {
public:
    explicit PtyReader(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~PtyReader() {
        stop_ = true;
        thread_.join();
    }
    // Everything received until the line has been quiet a while.
    std::string take() {
        std::size_t seen = static_cast<std::size_t>(-1);
        for (int i = 0; i < 50; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (buf_.size() == seen) return std::exchange(buf_, {});
                seen = buf_.size();
            }
            ::poll(nullptr, 0, 200);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(buf_, {});
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char b[8192];
            ssize_t n = ::read(fd_, b, sizeof b);
            if (n <= 0) {
                ::poll(nullptr, 0, 20);
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            buf_.append(b, static_cast<std::size_t>(n));
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string buf_;
    std::thread thread_;
};

class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::UnsetEnv("DOOR_CONSOLE");
        test::UnsetEnv("DOOR_SCREEN_DUMP");
        test::SetEnv("TERM", "xterm");
        blankScreen();
    }
    void TearDown() override {
        TerminalRelease();
        test::UnsetEnv("DOOR_CONSOLE");
        test::UnsetEnv("DOOR_SCREEN_DUMP");
        closeMaster();
        if (slave >= 0) ::close(slave);
    }

    // A pseudo-terminal of the given size named by DOOR_CONSOLE.
    void openTerminal(int cols, int rows) {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(cols);
        ws.ws_row = static_cast<unsigned short>(rows);
        char name[128];
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, &ws), 0);
        test::SetEnv("DOOR_CONSOLE", name);
        reader = std::make_unique<PtyReader>(master);
    }
    void closeMaster() {
        reader.reset();
        if (master >= 0) ::close(master);
        master = -1;
    }

    // What the terminal has received since the last look.
    std::string drain() { return reader->take(); }

    int master = -1, slave = -1;
    std::unique_ptr<PtyReader> reader;
};

TEST_F(TerminalTest, DrawsEveryCellThenOnlyWhatChanged) {
    openTerminal(80, 25);
    fillSample();
    Crt.curX = 5;
    Crt.curY = 7;
    TerminalAttach(Crt.hooks, true);
    ASSERT_TRUE(TerminalPresent());
    TerminalRefresh();
    test::VtScreen emu(25, 80);
    emu.feed(drain());
    test::ExpectScreenMatches(emu, 25, 80);
    EXPECT_EQ(emu.cell(0, 0).chars[0], U' ');           // byte 0
    EXPECT_EQ(emu.cell(0, 1).chars[0], U'\u2022');      // byte 7 shows the bullet, not a bell
    EXPECT_EQ(emu.cursor().row, 7);
    EXPECT_EQ(emu.cursor().col, 5);

    TerminalRefresh();
    EXPECT_EQ(drain(), "") << "nothing changed, nothing sent";

    CellChar(40, 10) = 0xC9;  // ╔, in a run of cells sharing one attribute
    CellChar(42, 10) = 0xBB;  // ╗
    CellChar(60, 20) = 'Z';
    CellAttr(60, 20) = 0x9E;  // blinking yellow on blue
    Crt.curX = 41;
    Crt.curY = 10;
    TerminalRefresh();
    std::string update = drain();
    EXPECT_GT(update.size(), 0u);
    EXPECT_LT(update.size(), 60u) << update;
    emu.feed(update);
    test::ExpectScreenMatches(emu, 25, 80);
    EXPECT_EQ(emu.cell(10, 40).chars[0], U'\u2554');
    EXPECT_EQ(emu.cell(10, 42).chars[0], U'\u2557');
    EXPECT_EQ(emu.cursor().row, 10);
    EXPECT_EQ(emu.cursor().col, 41);
}

struct SizeCase {
    int cols, rows;
};

class TerminalSizeTest : public TerminalTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(TerminalSizeTest, ShowsTheTopLeftAndSaysSoWhenSmaller) {
    auto [cols, rows] = GetParam();
    openTerminal(cols, rows);
    fillSample();
    TerminalAttach(Crt.hooks, true);
    test::VtScreen emu(rows, cols);
    emu.feed(drain());
    bool smaller = cols < 80 || rows < 25;
    int picRows = smaller ? std::min(25, rows - 1) : 25;
    test::ExpectScreenMatches(emu, picRows, std::min(80, cols));
    if (smaller) {
        std::string notice = emu.row(rows - 1, cols);
        EXPECT_EQ(notice.rfind("Terminal", 0), 0u) << notice;
        EXPECT_NE(notice.find(std::to_string(cols) + "x" + std::to_string(rows)), std::string::npos) << notice;
        EXPECT_NE(notice.find("80x25"), std::string::npos) << notice;
    } else {
        for (int r = 0; r < rows; ++r)
            for (int c = r < 25 ? 80 : 0; c < cols; ++c) {
                uint32_t u = emu.cell(r, c).chars[0];
                ASSERT_TRUE(u == 0 || u == ' ') << "row " << r << " col " << c;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerminalSizeTest,
                         ::testing::Values(SizeCase{40, 10}, SizeCase{80, 24}, SizeCase{100, 30}),
                         [](const auto& info) {
                             return std::to_string(info.param.cols) + "x" + std::to_string(info.param.rows);
                         });

TEST_F(TerminalTest, ResizeRedrawsForTheNewSize) {
    openTerminal(80, 25);
    fillSample();
    TerminalAttach(Crt.hooks, true);
    drain();
    winsize ws{};
    ws.ws_col = 40;
    ws.ws_row = 10;
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &ws), 0);
    ::raise(SIGWINCH);  // the door's tty is not its controlling terminal
    TerminalRefresh();
    test::VtScreen emu(10, 40);
    emu.feed(drain());  // a full redraw starts with a clear: a fresh emulator will do
    test::ExpectScreenMatches(emu, 9, 40);
    EXPECT_EQ(emu.row(9, 40).rfind("Terminal", 0), 0u);
}

TEST_F(TerminalTest, ReleaseRestoresTheTerminalAndResumeRedraws) {
    openTerminal(80, 30);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    fillSample();
    TerminalAttach(Crt.hooks, true);

    termios raw{};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON));
    EXPECT_TRUE(raw.c_lflag & ISIG);
    EXPECT_FALSE(raw.c_iflag & (IXON | ICRNL));
    EXPECT_EQ(raw.c_cc[VSUSP], _POSIX_VDISABLE);

    test::VtScreen emu(30, 80);
    TerminalRelease();
    TerminalRelease();
    emu.feed(drain());
    test::ExpectScreenMatches(emu, 25, 80);  // the picture stays
    EXPECT_EQ(emu.cursor().row, 25);   // on the line below it
    EXPECT_EQ(emu.cursor().col, 0);

    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);

    TerminalRefresh();
    EXPECT_EQ(drain(), "") << "a released terminal is not drawn on";

    CellChar(0, 0) = 'R';
    TerminalResume();
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    EXPECT_FALSE(raw.c_lflag & ICANON);
    test::VtScreen fresh(30, 80);
    fresh.feed(drain());
    test::ExpectScreenMatches(fresh, 25, 80);
}

// Giving the terminal back puts the cursor on the line after what the door
// drew: nothing scrolls away unless the picture took the terminal's every row.
TEST_F(TerminalTest, ReleaseKeepsTheLastScreenReadable) {
    const std::string message = " \xFE No BBS system detected, halting !";
    const struct {
        const char* what;
        int rows;
        bool full;
        int cursorRow, firstRow;  // the cursor after release; the picture's row shown at the top
    } cases[] = {
        {"message, 25 rows", 25, false, 2, 0}, {"message, 26 rows", 26, false, 2, 0},
        {"message, 50 rows", 50, false, 2, 0}, {"full, 25 rows", 25, true, 24, 1},
        {"full, 26 rows", 26, true, 25, 0},    {"full, 50 rows", 50, true, 25, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        blankScreen();
        openTerminal(80, c.rows);
        TerminalAttach(Crt.hooks, true);
        if (c.full) {
            for (int r = 0; r < kScreenRows; ++r) CellChar(r % 80, r) = static_cast<uint8_t>('A' + r);
            GotoXY(10, 8);
        } else {
            CrtWrite(reinterpret_cast<const uint8_t*>(message.data()), message.size());
            CrtWrite(reinterpret_cast<const uint8_t*>("\r\n"), 2);
        }
        TerminalRefresh();
        TerminalRelease();
        test::VtScreen emu(c.rows, 80);
        emu.feed(drain());
        EXPECT_EQ(emu.cursor().row, c.cursorRow);
        EXPECT_EQ(emu.cursor().col, 0);
        if (c.full) {
            EXPECT_EQ(emu.cell(0, c.firstRow).chars[0], static_cast<uint32_t>('A' + c.firstRow));
        } else {
            EXPECT_NE(emu.row(0).find("No BBS system detected, halting !"), std::string::npos) << emu.row(0);
        }
        closeMaster();
        ::close(slave);
        slave = -1;
    }
}

// Byte 7 rings the sysop's terminal with the next update: three at once,
// then one a quarter second at most.
TEST_F(TerminalTest, BellsReachTheTerminalRateLimited) {
    SimulateClock(DateTime{2026, 7, 4, 0, 15, 45, 2, 0});
    openTerminal(80, 25);
    TerminalAttach(Crt.hooks, true);
    drain();
    auto bells = [&](int n) {
        std::string b(static_cast<std::size_t>(n), '\a');
        CrtWrite(reinterpret_cast<const uint8_t*>(b.data()), b.size());
        TerminalRefresh();
        std::string out = drain();
        return std::count(out.begin(), out.end(), '\a');
    };
    EXPECT_EQ(bells(3), 3);  // the three bells after a failed line
    EXPECT_EQ(bells(100), 0);
    AdvanceSimulatedMs(260);
    EXPECT_EQ(bells(100), 1);
    AdvanceSimulatedMs(10'000);
    EXPECT_EQ(bells(100), 3);
    EXPECT_EQ(CellChar(0, 0), ' ');  // heard, not drawn
}

TEST_F(TerminalTest, KeysFromTheTerminalUntilItGoes) {
    openTerminal(80, 25);
    TerminalAttach(Crt.hooks, true);
    drain();
    ASSERT_GE(TerminalInputFd(), 0);
    const char sent[] = "\x1b[Ax\x1b";
    ASSERT_EQ(::write(master, sent, sizeof sent - 1), static_cast<ssize_t>(sizeof sent - 1));
    for (int i = 0; i < 500 && !Crt.hooks.keyPressed(); ++i) ::poll(nullptr, 0, 10);
    ASSERT_TRUE(Crt.hooks.keyPressed());
    EXPECT_EQ(Crt.hooks.readKey(), 0);
    EXPECT_EQ(Crt.hooks.readKey(), 0x48);
    EXPECT_EQ(Crt.hooks.readKey(), 'x');
    EXPECT_EQ(Crt.hooks.readKey(), 27);  // the lone ESC, once nothing follows

    closeMaster();
    EXPECT_FALSE(Crt.hooks.keyPressed());
    EXPECT_EQ(Crt.hooks.readKey(), 13);
    EXPECT_EQ(TerminalInputFd(), -1);
}

TEST_F(TerminalTest, ChoosesStandardOutputOnlyWhenTheLineIsNotThere) {
    openTerminal(80, 25);
    test::UnsetEnv("DOOR_CONSOLE");
    int savedOut = ::dup(STDOUT_FILENO);
    ::dup2(slave, STDOUT_FILENO);

    TerminalAttach(Crt.hooks, true);
    bool presentWithLine = TerminalPresent();
    TerminalRefresh();
    std::string withLine = drain();

    TerminalAttach(Crt.hooks, false);
    bool presentWithout = TerminalPresent();
    TerminalRelease();
    std::string without = drain();

    ::dup2(savedOut, STDOUT_FILENO);
    ::close(savedOut);
    EXPECT_FALSE(presentWithLine);
    EXPECT_EQ(withLine, "");
    EXPECT_TRUE(presentWithout);
    EXPECT_NE(without.find("\x1b[2J"), std::string::npos);
}

// DOOR_CONSOLE naming the terminal the caller's line is on (standard output
// here) is not taken for the sysop's: nothing is drawn on the caller's screen.
TEST_F(TerminalTest, TheCallersTerminalIsNeverTheConsole) {
    openTerminal(80, 25);
    int savedOut = ::dup(STDOUT_FILENO);
    ::dup2(slave, STDOUT_FILENO);
    TerminalAttach(Crt.hooks, true);
    bool present = TerminalPresent();
    TerminalRefresh();
    TerminalRelease();
    ::dup2(savedOut, STDOUT_FILENO);
    ::close(savedOut);
    EXPECT_FALSE(present);
    EXPECT_EQ(drain(), "");
}

TEST_F(TerminalTest, UnopenableConsoleRunsHeadless) {
    test::SetEnv("DOOR_CONSOLE", "/nonexistent/tty");
    TerminalAttach(Crt.hooks, true);
    EXPECT_FALSE(TerminalPresent());
    EXPECT_EQ(TerminalInputFd(), -1);
    EXPECT_FALSE(Crt.hooks.keyPressed());
    EXPECT_EQ(Crt.hooks.readKey(), 13);
}

TEST_F(TerminalTest, HeadlessShutdownDumpsTheScreen) {
    test::TempDir tmp;
    test::SetEnv("DOOR_SCREEN_DUMP", tmp.file("screen.txt"));
    TerminalAttach(Crt.hooks, true);
    ASSERT_FALSE(TerminalPresent());
    const uint8_t row0[] = "Hello  ";
    const uint8_t row1[] = {0xC9, 0xCD, 0xBB, ' ', 0x01, 0xB0};
    for (int c = 0; c < 7; ++c) CellChar(c, 0) = row0[c];
    for (int c = 0; c < 6; ++c) CellChar(c + 2, 1) = row1[c];
    for (int c = 0; c < 80; ++c) CellChar(c, 3) = 0;
    CellChar(79, 24) = 'z';
    TerminalShutdown();

    std::string want = "Hello\n  \u2554\u2550\u2557 \u263A\u2591\n\n\n";
    for (int r = 4; r < 24; ++r) want += "\n";
    want += std::string(79, ' ') + "z\n";
    auto got = test::ReadBytes(tmp.file("screen.txt"));
    EXPECT_EQ(std::string(got.begin(), got.end()), want);
}

// A dump named *.bin holds the cells with their attributes, in screen order
// also after the rows' slots have turned in a scroll.
TEST_F(TerminalTest, HeadlessShutdownDumpsTheCellsToABinFile) {
    test::TempDir tmp;
    test::SetEnv("DOOR_SCREEN_DUMP", tmp.file("SCREEN.BIN"));
    TerminalAttach(Crt.hooks, true);
    ASSERT_FALSE(TerminalPresent());
    Crt.textAttr = 0x1E;
    ClrScr();
    GotoXY(1, 25);
    Crt.textAttr = 0x4F;
    const uint8_t text[] = {'A', 0xDB, '\r', '\n', 'z'};  // the line end scrolls the screen up
    CrtWrite(text, sizeof text);
    TerminalShutdown();

    auto got = test::ReadBytes(tmp.file("SCREEN.BIN"));
    ASSERT_EQ(got.size(), 4000u);
    auto cell = [&](int col, int row) { return std::make_pair(got[(row * 80 + col) * 2], got[(row * 80 + col) * 2 + 1]); };
    EXPECT_EQ(cell(0, 23), std::make_pair(uint8_t{'A'}, uint8_t{0x4F}));
    EXPECT_EQ(cell(1, 23), std::make_pair(uint8_t{0xDB}, uint8_t{0x4F}));
    EXPECT_EQ(cell(0, 24), std::make_pair(uint8_t{'z'}, uint8_t{0x4F}));
    EXPECT_EQ(cell(1, 24), std::make_pair(uint8_t{' '}, uint8_t{0x4F})) << "the new row blank in the attribute";
    EXPECT_EQ(cell(0, 0), std::make_pair(uint8_t{' '}, uint8_t{0x1E}));
}

}  // namespace
