#include "support/callerscreen.h"

#include <gtest/gtest.h>

#include "host/state.h"
#include "io/screen.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/crt.h"
#include "support/avtscreen.h"
#include "support/testsupport.h"
#include "support/vtscreen.h"

namespace zt::test {

std::vector<uint8_t> LocalCells() {
    const uint8_t* v = platform::CrtVideo();
    return {v, v + platform::kScreenRows * platform::kScreenCols * 2};
}

void ExpectCallerSeesLocal(const std::string& sent, Terminal terminal) {
    const int rows = io::DoorRows(), cols = io::ScreenColumns();
    if (terminal == Terminal::Avatar) {
        AvatarScreen avt(io::ScreenRows(), cols);
        avt.feed(sent);
        ExpectAvatarScreenMatches(avt, rows, cols);
        return;
    }
    VtScreen vt(io::ScreenRows(), cols);
    vt.feed(terminal == Terminal::Utf8 ? sent : platform::Cp437ToUtf8Text(sent));
    ExpectScreenMatches(vt, rows, cols);
    EXPECT_EQ(vt.cursor().col, platform::Crt.curX);
    EXPECT_EQ(vt.cursor().row, platform::Crt.curY);
}

void KeySteps::attach(platform::ScriptLine& line) {
    waits_ = platform::SimulatedIdleWaits();
    since_ = platform::BiosTicks();
    mark_ = line.fromDoor.size();
    line.onRead = [this](platform::ScriptLine& l) {
        const auto& s = host::Session;
        if (next > steps.size() || !l.toDoor.empty() || platform::Fossil.ports[0].rxLen || !s.remoteKeys.empty() ||
            !Console.keys.empty() || !s.localKeys.empty() || platform::SimulatedIdleWaits() <= waits_ ||
            (next < steps.size() && platform::BiosTicks() - since_ < steps[next].after))
            return;
        if (check) check(next, l.fromDoor.substr(mark_));
        waits_ = platform::SimulatedIdleWaits();
        since_ = platform::BiosTicks();
        mark_ = l.fromDoor.size();
        if (next++ == steps.size()) return;
        const KeyStep& st = steps[next - 1];
        Console.keys = st.sysop;
        l.toDoor = st.caller;
    };
}

void ExpectIdleWakesAtMostOnceATick(platform::ScriptLine& line, const std::string& key,
                                    const std::function<void()>& wait) {
    const int32_t until = platform::BiosTicks() + 200;
    line.onRead = [until, key, typed = false](platform::ScriptLine& l) mutable {
        if (typed || platform::BiosTicks() < until) return;
        l.toDoor = key;
        typed = true;
    };
    const int32_t from = platform::BiosTicks();
    const int64_t waits = platform::SimulatedIdleWaits();
    wait();
    line.onRead = nullptr;
    const int64_t ticks = platform::BiosTicks() - from;
    EXPECT_GE(ticks, 200);
    EXPECT_LE(platform::SimulatedIdleWaits() - waits, ticks);
}

}  // namespace zt::test
