// Windows on a line of any speed. A full 80x25 screen of coloured art is
// saved, a 40x10 window with text opened over it, and the screen restored:
// the bytes the caller is sent for the restore against the bound, the bytes
// of the window's cells (their glyphs and colour changes, row by row) plus
// a cursor move to each row and back, and against a redraw of the whole
// screen; for an ANSI, a UTF-8 ANSI and an AVATAR caller on a scripted
// line. The restore's time is the benchmark's. Then a lightbar menu waiting
// for a key on a socket, on the real clock: its wake-ups and processor
// time per second (ZT_MENU_IDLE_SECONDS, default 5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "control/console.h"
#include "host/state.h"
#include "io/screen.h"
#include "loopback.h"
#include "platform/cp437.h"
#include "platform/crt.h"
#include "platform/fossil.h"
#include "platform/terminal.h"
#include "zintrak/door.h"

using namespace zt;

namespace {

// Art over the whole screen: a colour change every 13 cells, CP437 glyphs.
void drawArt() {
    io::DoorClrScr();
    const std::string glyphs = "\xB0\xB1\xB2\xDB\xC4\xCD\xBA\xFE\xF9 abcXYZ 0123 ";
    for (int r = 1; r <= io::DoorRows(); ++r) {
        io::DoorGotoXY(1, static_cast<uint8_t>(r));
        for (int c = 0; c < io::ScreenColumns() - 1; c += 13) {
            io::DoorTextColor(static_cast<uint8_t>(1 + (r + c) % 15));
            io::DoorTextBackground(static_cast<uint8_t>((r + c / 13) % 8));
            std::string run;
            for (int k = c; k < c + 13 && k < io::ScreenColumns() - 1; ++k)
                run += glyphs[static_cast<std::size_t>(r * 7 + k) % glyphs.size()];
            zintrak::Write(run);
        }
    }
}

// What sending the cells of the rectangle of saved costs, row by row: a
// move to the row's start, each cell's glyph and each colour change, then
// the move back and the colour, all in the caller's own commands.
std::size_t redrawBytes(const zintrak::SavedScreen& saved, int x, int y, int w, int h, bool avatar, bool utf8) {
    std::size_t n = 0;
    uint8_t attr = host::Session.remoteAttr;
    auto colour = [&](uint8_t a) {
        if (a == attr) return;
        uint8_t seq[16];
        n += avatar ? ((a & 0x80) ? 5 : 3) : io::AnsiColourCommand(a, attr, seq);
        attr = a;
    };
    auto move = [&](int cx, int cy) { n += avatar ? 4 : io::ShortestAnsiMove(cx, cy, 0, 0).size(); };
    for (int r = y; r < y + h; ++r) {
        move(x, r);
        for (int c = x; c < x + w; ++c) {
            const unsigned char* cell = &saved.cells[((r - saved.line) * saved.width + (c - saved.column)) * 2];
            colour(cell[1]);
            char32_t u = platform::Cp437ToUnicode(cell[0]);
            n += !utf8 || u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
        }
    }
    move(saved.cursorColumn, saved.cursorLine);
    colour(static_cast<uint8_t>(saved.attribute));
    return n;
}

const char* const kCallers[] = {"ANSI", "UTF-8 ANSI", "AVATAR"};

void BM_RestoreOverAWindow(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    bench::SysopTerminal term;
    if (!term.open()) return state.SkipWithError("openpty failed");
    platform::ScriptLine& line = *bench::StartCallerSession("", kind == 2, kind == 1);
    drawArt();
    io::DoorGotoXY(5, 3);
    const zintrak::SavedScreen saved = zintrak::SaveScreen();
    const int wx = 21, wy = 8, ww = 40, wh = 10;
    zintrak::BoxStyle style;
    style.title = "A window";
    std::size_t sent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        zintrak::Window w = zintrak::OpenWindow(wx, wy, ww, wh, style);
        zintrak::WriteInWindow(w, "Text in the window, wrapped at its edge, that the restore takes away again.");
        line.fromDoor.clear();
        state.ResumeTiming();
        zintrak::RestoreScreen(saved);
        state.PauseTiming();
        sent = line.fromDoor.size();
        state.ResumeTiming();
    }
    // The bounds, from the state the restore starts in: that of the window.
    zintrak::Window w = zintrak::OpenWindow(wx, wy, ww, wh, style);
    zintrak::WriteInWindow(w, "Text in the window, wrapped at its edge, that the restore takes away again.");
    const std::size_t bound = redrawBytes(saved, wx, wy, ww, wh, kind == 2, kind == 1);
    const std::size_t whole =
        redrawBytes(saved, 1, 1, io::ScreenColumns(), io::DoorRows(), kind == 2, kind == 1);
    zintrak::RestoreScreen(saved);
    char label[160];
    std::snprintf(label, sizeof label, "%s: %zu bytes sent, bound %zu (%s), whole screen %zu", kCallers[kind], sent,
                  bound, sent <= bound ? "within it" : "EXCEEDED", whole);
    state.SetLabel(label);
    state.counters["bytes_sent"] = static_cast<double>(sent);
    state.counters["bound"] = static_cast<double>(bound);
    state.counters["whole_screen"] = static_cast<double>(whole);
    control::ConsoleRestore();
    platform::FossilShutdown();
    platform::TerminalShutdown();
    if (sent > bound) state.SkipWithError("the restore sent more than the window's cells and their moves");
}
BENCHMARK(BM_RestoreOverAWindow)->DenseRange(0, 2)->ArgName("caller")->Unit(benchmark::kMicrosecond);

// A lightbar menu with nothing typed: the thread's voluntary context
// switches and processor time per second of waiting, then ENTER.
void BM_IdleMenu(benchmark::State& state) {
    double seconds = 5;
    if (const char* s = std::getenv("ZT_MENU_IDLE_SECONDS")) seconds = std::atof(s);
    bench::SysopTerminal term;
    if (!term.open()) return state.SkipWithError("openpty failed");
    for (auto _ : state) {
        bench::IdleFigures f = bench::MeasureIdleWait(
            seconds, "\r", [](const std::string& binding) { bench::StartCallerSession(binding, false); },
            [] {
                zintrak::Menu menu;
                menu.items = {"&Read", "&Write", "&Quit"};
                return zintrak::RunMenu(menu) == 0;
            });
        bench::ReportIdle(state, f, "menu");
    }
    platform::TerminalShutdown();
}
BENCHMARK(BM_IdleMenu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
