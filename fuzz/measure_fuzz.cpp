// The caller's bytes while the door measures the terminal: whatever comes
// back to its requests, in pieces at moments the input chooses, on the
// scripted line and the simulated clock. The probe must end within its time
// limits and take out only whole position answers: everything else stays,
// in order. The input is a run of pieces, each a delay byte (milliseconds
// times 4 after the previous piece), a length byte and that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzzsupport.h"
#include "kit/measure.h"
#include "platform/clock.h"
#include "platform/fossil.h"
#include "support/testsupport.h"

using namespace zt;

namespace {

struct Piece {
    int64_t atUs;
    std::string bytes;
};

// True when every byte of part appears in whole, in order (a subsequence).
bool keptInOrder(const std::string& part, const std::string& whole) {
    std::size_t j = 0;
    for (char c : part) {
        while (j < whole.size() && whole[j] != c) ++j;
        if (j == whole.size()) return false;
        ++j;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    test::ResetRuntime();
    platform::ScriptLine& line = test::StartScriptedSession(true, false);
    int64_t t0 = platform::MonoUs(), at = t0;
    std::vector<Piece> pieces;
    std::string all;
    for (std::size_t i = 0; i + 1 < size;) {
        at += data[i] * 4000;
        std::size_t n = data[i + 1];
        i += 2;
        if (n > size - i) n = size - i;
        pieces.push_back({at, std::string(reinterpret_cast<const char*>(data + i), n)});
        all += pieces.back().bytes;
        i += n;
    }
    std::size_t next = 0;
    line.onRead = [&](platform::ScriptLine& l) {
        int64_t now = platform::MonoUs();
        while (next < pieces.size() && pieces[next].atUs <= now) l.toDoor += pieces[next++].bytes;
    };

    kit::Measurement m;
    fuzz::Guard([&] { m = kit::MeasureTerminal(); });
    int64_t took = platform::MonoUs() - t0;
    // Silence ends at the limit; an answering terminal has a few waits of
    // at most 2 s each and the throughput's budget.
    if (!m.ansi && took > kit::kSilentLimitMs * 1000 + 100'000) ::abort();
    if (took > 20'000'000) ::abort();

    // What the door still has to read: the driver's ring, the line's queue,
    // the pieces not yet due.
    uint8_t ring[4096];
    std::size_t n = platform::FossilPeekInput(0, ring, sizeof ring);
    std::string left(reinterpret_cast<const char*>(ring), n);
    left += line.toDoor;
    for (; next < pieces.size(); ++next) left += pieces[next].bytes;
    if (!keptInOrder(left, all)) ::abort();
    // Only an answer, which ends in R, is ever taken out.
    if (all.find('R') == std::string::npos && left != all) ::abort();
    line.onRead = nullptr;
    return 0;
}
