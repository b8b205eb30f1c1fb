// What the suites of the kit's screens share: the local screen's cells, the
// caller's screen (drawn by an independent terminal from the bytes the
// caller was sent) checked against the local one, keys of both sides fed a
// step at a time, and the wake-ups of a door waiting for a key.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/fossil.h"

namespace zt::test {

// The local screen's cells, every row in its place.
std::vector<uint8_t> LocalCells();

enum class Terminal { Ansi, Utf8, Avatar };

// The caller's terminal, fed with everything the caller was sent (libvterm
// for ANSI, CP437 converted or already UTF-8; the tests' own AVATAR
// terminal), shows the local screen on the door's lines, the cursor at the
// same place.
void ExpectCallerSeesLocal(const std::string& sent, Terminal terminal);

// Keys of both sides a step at a time: each step goes in once the door has
// taken everything before it, gone idle and waited at least `after` ticks.
// check runs just before each step (and after the last, should the door go
// idle again), with what the door sent since the step before.
struct KeyStep {
    std::deque<uint8_t> sysop;  // for the local keyboard (0 and a scan code for an extended key)
    std::string caller;
    int32_t after = 0;
};
struct KeySteps {
    std::vector<KeyStep> steps;
    std::function<void(std::size_t step, const std::string& sent)> check;
    std::size_t next = 0;  // the next step to go in

    void attach(platform::ScriptLine& line);

private:
    std::size_t mark_ = 0;
    int64_t waits_ = 0;
    int32_t since_ = 0;
};

// Runs wait, a door waiting for a key, while the caller types nothing for
// 200 ticks and then key: the door sleeps, waking at most once a tick.
void ExpectIdleWakesAtMostOnceATick(platform::ScriptLine& line, const std::string& key,
                                    const std::function<void()>& wait);

}  // namespace zt::test
