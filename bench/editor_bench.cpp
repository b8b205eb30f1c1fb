// The message editor and chat on a line of any speed. A message typed into
// the editor on a scripted line, on the simulated clock: the bytes the
// caller is sent for its keys (prose typed at the end, words wrapping, the
// text scrolling up as it fills the screen) against the keys themselves,
// for an ANSI, a UTF-8 ANSI and an AVATAR caller; the benchmark's time is
// the editor's for the whole message. Then an idle editor and an idle chat
// waiting on a socket, on the real clock: their wake-ups and processor time
// per second (ZT_EDITOR_IDLE_SECONDS, default 5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/state.h"
#include "io/screen.h"
#include "loopback.h"
#include "platform/clock.h"
#include "platform/fossil.h"
#include "platform/terminal.h"
#include "zintrak/door.h"

using namespace zt;

namespace {

const char* const kCallers[] = {"ANSI", "UTF-8 ANSI", "AVATAR"};

// Prose of about 2400 characters in paragraphs, some 32 lines of 79: more
// than the screen holds.
std::string prose() {
    const std::string words[] = {"the", "caller", "types", "a", "message", "into", "the", "door's", "editor,",
                                 "which", "wraps", "each", "word", "that", "does", "not", "fit"};
    std::string s;
    for (int i = 0; i < 430; ++i) {
        s += words[static_cast<std::size_t>(i * 7) % std::size(words)];
        s += i % 60 == 59 ? "\r" : " ";
    }
    return s;
}

void BM_TypingAMessage(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    platform::SimulateClock(platform::DateTime{2026, 7, 4, 0, 15, 45, 2, 0});
    platform::ScriptLine& line = *bench::StartCallerSession("", kind == 2, kind == 1);
    const std::string keys = prose();
    // The keys go in once the editor has drawn itself and waits; the bytes
    // sent until it waits again are theirs; then ^Z.
    static std::size_t from, to;
    static int phase;
    static int64_t waits;
    static const std::string* typed;
    typed = &keys;
    line.onRead = [](platform::ScriptLine& l) {
        const bool idle = platform::SimulatedIdleWaits() > waits && l.toDoor.empty() &&
                          !platform::Fossil.ports[0].rxLen && host::Session.remoteKeys.empty();
        if (!idle || phase > 1) return;
        waits = platform::SimulatedIdleWaits();
        if (phase++ == 0) {
            from = l.fromDoor.size();
            l.toDoor = *typed;
        } else {
            to = l.fromDoor.size();
            l.toDoor = "\x1a";
        }
    };
    std::size_t lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        io::DoorClrScr();
        line.fromDoor.clear();
        phase = 0;
        waits = platform::SimulatedIdleWaits();
        zintrak::MessageEditor ed;
        ed.maxLines = 200;
        state.ResumeTiming();
        zintrak::EditMessage(ed);
        state.PauseTiming();
        lines = ed.lines.size();
        state.ResumeTiming();
    }
    line.onRead = nullptr;
    const double perKey = static_cast<double>(to - from) / static_cast<double>(keys.size());
    char label[160];
    std::snprintf(label, sizeof label, "%s: %zu keys, %zu lines, %zu bytes sent (%.2f a key)", kCallers[kind],
                  keys.size(), lines, to - from, perKey);
    state.SetLabel(label);
    state.counters["keys"] = static_cast<double>(keys.size());
    state.counters["bytes_sent"] = static_cast<double>(to - from);
    state.counters["bytes_per_key"] = perKey;
    control::ConsoleRestore();
    platform::FossilShutdown();
    platform::ClockInit();
}
BENCHMARK(BM_TypingAMessage)->DenseRange(0, 2)->ArgName("caller")->Unit(benchmark::kMillisecond);

double idleSeconds() {
    const char* s = std::getenv("ZT_EDITOR_IDLE_SECONDS");
    return s ? std::atof(s) : 5;
}

// The editor with nothing typed: wake-ups and processor time per second of
// waiting, then ^Z.
void BM_IdleEditor(benchmark::State& state) {
    bench::SysopTerminal term;
    if (!term.open()) return state.SkipWithError("openpty failed");
    for (auto _ : state) {
        bench::IdleFigures f = bench::MeasureIdleWait(
            idleSeconds(), "\x1a", [](const std::string& binding) { bench::StartCallerSession(binding, false); },
            [] {
                zintrak::MessageEditor ed;
                return zintrak::EditMessage(ed);
            });
        bench::ReportIdle(state, f, "editor");
    }
    platform::TerminalShutdown();
}
BENCHMARK(BM_IdleEditor)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A chat with neither side typing, the watch running: wake-ups and
// processor time per second of waiting, then the caller's ESC.
void BM_IdleChat(benchmark::State& state) {
    bench::SysopTerminal term;
    if (!term.open()) return state.SkipWithError("openpty failed");
    for (auto _ : state) {
        bench::IdleFigures f = bench::MeasureIdleWait(
            idleSeconds(), "\x1b",
            [](const std::string& binding) {
                bench::StartCallerSession(binding, false);
                host::Session.exiting = false;
                host::Session.exitInfo.set(host::exitinfo::timeLeft, 60);
            },
            [] {
                static int ended;
                ended = 0;
                zintrak::SetChatEndHook([] { ++ended; });
                zintrak::RunChat();
                return ended == 1;
            });
        bench::ReportIdle(state, f, "chat");
    }
    platform::TerminalShutdown();
}
BENCHMARK(BM_IdleChat)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
