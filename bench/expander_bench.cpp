// The control-code expander called directly, byte by byte, as the door
// console calls it: plain text, text dense with colour, cursor and macro
// codes, and the plain-byte check the console's fast path uses. Bytes per
// second; no line and no sysop terminal, so the expander alone is measured.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "host/state.h"
#include "platform/crt.h"
#include "platform/fossil.h"
#include "text/expander.h"

using namespace zt;

namespace {

std::string repeatTo(const std::string& line, std::size_t size) {
    std::string s;
    while (s.size() < size) s += line;
    return s;
}

std::string plainText() { return repeatTo(std::string(78, 'x') + "\r\n", 64 * 1024); }

// Colour changes, cursor moves, a ^K[ attribute and two macros (the
// caller's name, the node number) in every 60-odd bytes.
std::string codeText() {
    const std::string K = "\x0B", F = "\x06";
    return repeatTo("`F14:ab`B1:cd" + F + "A`X5:ef" + K + "W`H:gh`L:" + K + "[1Fij`G10,5:kl\r\n", 64 * 1024);
}

// A started session for an ANSI caller with no line in use, the sysop's
// terminal not drawn.
void startSession() {
    ::unsetenv("DOOR_CONSOLE");
    platform::CrtInit();
    platform::Crt.hooks = platform::CrtHooks{};
    platform::FossilReset();
    auto& s = host::Session;
    s = host::SessionState{};
    s.exitInfo.set(host::exitinfo::userName, PString("Bench Caller"));
    s.exitInfo.set(host::exitinfo::statusPage, 10);
    s.started = true;
    s.ansi = true;
    s.exiting = true;  // no watch
    text::Expander = text::ExpanderState{};
}

void expandAll(benchmark::State& state, const std::string& text) {
    startSession();
    PString out;
    for (auto _ : state) {
        for (char c : text) {
            out.clear();
            text::ExpandChar(static_cast<uint8_t>(c), out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_ExpandCharPlain(benchmark::State& state) { expandAll(state, plainText()); }
BENCHMARK(BM_ExpandCharPlain);

void BM_ExpandCharCodes(benchmark::State& state) { expandAll(state, codeText()); }
BENCHMARK(BM_ExpandCharCodes);

void BM_ExpandPlainCheck(benchmark::State& state) {
    startSession();
    const std::string text = plainText();
    for (auto _ : state) {
        std::size_t plain = 0;
        for (char c : text) plain += text::ExpandPlain(static_cast<uint8_t>(c));
        benchmark::DoNotOptimize(plain);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ExpandPlainCheck);

}  // namespace

BENCHMARK_MAIN();
