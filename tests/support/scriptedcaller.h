// A terminal on the scripted line, on the simulated clock: what the door
// sends reaches it at the line's rate, or through a relay that moves it in
// coarse steps; its answers come back after a delay; keys can be typed at
// given moments.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/fossil.h"
#include "support/answerterm.h"

namespace zt::test {

struct ScriptedCaller {
    AnswerTerm term;
    int64_t delayUs = 12'000;
    int64_t bps = 0;  // 0: no limit
    // A relay between the door and the terminal that carries at most
    // relayBytes each relayStepUs, both ways, on the steps of its own clock
    // (0: none).
    std::size_t relayBytes = 0;
    int64_t relayStepUs = 100'000, relayPhaseUs = 0;
    int64_t lineFreeNs = 0;                   // the terminal has read everything sent by then
    std::multimap<int64_t, std::string> due;  // bytes for the door, by the microsecond they arrive
    std::map<int, int64_t> lateUs;            // answer n (from 0) comes this much later still
    int answers = 0;
    // Told of every byte the terminal shows, with the microsecond it does.
    std::function<void(uint8_t b, int64_t atUs)> shown;

    void attach(platform::ScriptLine& line) {
        term.reset();
        answers = 0;
        due.clear();
        lineFreeNs = 0;
        relayStep = -1;
        line.onSent = [this](platform::ScriptLine&, std::string_view sent) {
            int64_t nowNs = platform::MonoUs() * 1000;
            for (unsigned char b : sent) {
                int64_t atNs = relayBytes ? relayed(nowNs / 1000) * 1000 : nowNs;
                if (bps > 0) atNs = std::max(lineFreeNs, atNs) + 10'000'000'000 / bps;
                lineFreeNs = std::max(lineFreeNs, atNs);
                term.feed(b);
                if (shown) shown(b, atNs / 1000);
                if (!term.answer.empty()) {
                    int64_t back = atNs / 1000 + delayUs + lateUs[answers++];
                    if (relayBytes) back = stepAfter(back);
                    due.emplace(back, term.answer);
                    term.answer.clear();
                }
            }
        };
        line.onRead = [this](platform::ScriptLine& l) {
            int64_t now = platform::MonoUs();
            while (!due.empty() && due.begin()->first <= now) {
                l.toDoor += due.begin()->second;
                due.erase(due.begin());
            }
        };
    }
    void typeAfter(int64_t us, const std::string& keys) { due.emplace(platform::MonoUs() + us, keys); }
    void typeAt(int64_t us, const std::string& keys) { due.emplace(us, keys); }
    // When the terminal has read every byte sent so far, in microseconds.
    int64_t readAllAtUs() const { return lineFreeNs / 1000; }

private:
    int64_t relayStep = -1;  // the relay's step now carrying bytes
    std::size_t relayLeft = 0;

    int64_t stepAfter(int64_t us) const {
        int64_t k = (us - relayPhaseUs + relayStepUs - 1) / relayStepUs;
        return relayPhaseUs + std::max<int64_t>(k, 0) * relayStepUs;
    }
    // The moment the relay hands on a byte the door has just sent.
    int64_t relayed(int64_t nowUs) {
        if (relayStep < nowUs) {
            relayStep = stepAfter(nowUs);
            relayLeft = relayBytes;
        }
        if (!relayLeft) {
            relayStep += relayStepUs;
            relayLeft = relayBytes;
        }
        --relayLeft;
        return relayStep;
    }
};

}  // namespace zt::test
