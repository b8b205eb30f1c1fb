/*
 * Lets a key interrupt output. SetStopKeys arms a set of keys, StopKeyPressed tests for one and
 * leaves it queued, and TakeStopKey then consumes it; Session.stopKeys carries the state between
 * them. MorePrompt works apart from that state and reads keys until one of its three fits.
 */
#include "control/stopkeys.h"

#include "control/keys.h"
#include "host/state.h"
#include "host/strutil.h"
#include "io/port.h"
#include "platform/crt.h"
#include "platform/textio.h"

namespace zt::control {

using host::Session;

namespace {

void putBack(uint8_t k) {
    PString& queue = Session.lastKeyLocal ? Session.localKeys : Session.remoteKeys;
    queue.insert(0, PString::ofChar(k));
}

}  // namespace

void SetStopKeys(const PString& keys) {
    Session.stopKeys = keys;
    // Text from before the arming must be out already, or a later TakeStopKey would purge it with
    // the rest.
    if (!Session.localMode) io::ComWaitSent();
}

bool StopKeyPressed() {
    const PString& keys = Session.stopKeys;
    if (keys.empty()) return PollInput();
    if (keys[0] == 0) return true;
    if (!PollInput()) return false;
    uint8_t k = GetKey();
    if (k == 0) {
        // The scan code goes too: Down arrow is 0 and 80, and a left-over 80 would read as 'P' on
        // the next call.
        GetKey();
        return false;
    }
    if (!keys.contains(k)) return false;
    putBack(k);
    return true;
}

uint8_t TakeStopKey() {
    while (!StopKeyPressed()) {
    }
    uint8_t k = GetKey();
    if (!Session.localMode) io::ComPurgeOutput();
    Session.stopKeys.clear();
    return k;
}

uint8_t MorePrompt(const PStr<80>& prompt) {
    using platform::Output;
    // A prompt too short to carry its three keys cannot be answered: the
    // display goes on as after the first key.
    if (prompt.size() < 3) return 1;
    uint8_t saved = platform::Crt.textAttr;
    platform::Write(Output, "`A7:", prompt.substr(4));
    uint8_t keys[3] = {host::UpCaseChar(prompt[0]), host::UpCaseChar(prompt[1]), host::UpCaseChar(prompt[2])};
    uint8_t chosen = 0;
    while (!chosen) {
        uint8_t k = GetKey();
        if (k == 0) {
            GetKey();  // an extended key never matches
            continue;
        }
        // With a prompt starting "YNC", ENTER becomes 'Y' and gives 1, and 'n' becomes 'N' and
        // gives 2.
        k = k == 13 ? keys[0] : host::UpCaseChar(k);
        for (uint8_t i = 0; i < 3 && !chosen; ++i)
            if (k == keys[i]) chosen = static_cast<uint8_t>(i + 1);
    }
    platform::Write(Output, "`A", saved, ":");
    for (std::size_t i = 4; i < prompt.size(); ++i) platform::Write(Output, platform::Chr{8}, platform::Chr{' '}, platform::Chr{8});
    return chosen;
}

}  // namespace zt::control
