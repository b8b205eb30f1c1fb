#include "door/gauges.h"

#include <algorithm>

#include "control/display.h"
#include "control/keys.h"
#include "door/zintrak.h"
#include "host/records.h"
#include "host/state.h"
#include "host/strutil.h"
#include "io/port.h"
#include "io/screen.h"
#include "kit/measure.h"
#include "platform/textio.h"

namespace zt::door {

using platform::Output;
using platform::Write;
using host::Session;

namespace {

constexpr uint8_t kSquare = 0xFE, kBigDot = 0xF9, kSmallDot = 0xFA;
// Animation keeps at most about this much of the line ahead of the caller.
constexpr int64_t kAheadMs = 500;
constexpr uint8_t kEnter = 13;

// Settings reach the cursor as their low 8 bits, after 16-bit sums.
uint8_t low8(int v) { return static_cast<uint8_t>(static_cast<uint16_t>(v)); }

void drawGauge(int16_t col, int16_t row) {
    io::DoorTextColor(14);
    Frames frames{16};  // the first frame and its move
    for (int k = 1; k <= 12; ++k) {
        // A frame that finds the line full is left out: the next one covers it.
        if (FrameFits(frames)) {
            DrawFrame(frames, [&] {
                io::DoorGotoXY(low8(col), low8(row));
                Write(Output, GaugeFrame(k));
            });
        }
        control::DoorDelay(50);
    }
    io::DoorGotoXY(low8(col), low8(row));
    Write(Output, GaugeFrame(13));
    io::DoorGotoXY(low8(col + 29), low8(row));
    control::DoorDelay(500);
}

const char* yupNope(bool yes) { return yes ? " Yup!! " : " Nope! "; }

}  // namespace

std::size_t FrameQueued() { return io::ComLineRate() > 0 ? io::ComOutQueued() : 0; }

bool FrameFits(Frames& f) {
    const int64_t rate = io::ComLineRate();
    if (rate <= 0) return true;
    f.queued = io::ComOutQueued();
    return f.queued == 0 || f.queued + f.last <= static_cast<std::size_t>(rate * kAheadMs / 1000);
}

void AwaitFrameRoom(Frames& f) {
    while (!FrameFits(f)) control::DoorDelay(50);
}

// Frames 1 to 12 are 2k squares and two dots: frame 3 has 8 characters, frame 12 has 26. The full
// bar is also 26, so its squares replace the dots.
PString GaugeFrame(int k) {
    if (k >= 13) return PString::ofChar(kSquare, 26);
    PString f = PString::ofChar(kSquare, static_cast<std::size_t>(2 * k));
    f.push_back(kBigDot);
    f.push_back(kSmallDot);
    return f;
}

void showGauges() {
    const auto& s = Settings;
    io::DoorClrScr();
    control::DisplayFile(PString("VOQ-ZT"), PString(), 0);
    kit::ReturnTypedAhead();
    drawGauge(s.speedGaugeColumn, s.speedGaugeRow);
    io::DoorTextColor(15);
    Write(Output, " ", ConnectSpeedText());
    drawGauge(s.ansiGaugeColumn, s.ansiGaugeRow);
    io::DoorTextColor(15);
    Write(Output, yupNope(Session.ansi));
    drawGauge(s.avatarGaugeColumn, s.avatarGaugeRow);
    io::DoorTextColor(15);
    Write(Output, yupNope(Session.avatar));
    drawGauge(s.slowGaugeColumn, s.slowGaugeRow);
}

PString MarqueeFirstText() {
    return PString::ofChar(' ', 20) + "Yep, you're fast enough and you have ANSi!" + PString::ofChar(' ', 20) +
           "Zintrak - " + kAuthorCredit;
}

PString MarqueeSecondText() { return PString::ofChar(' ', 20) + "Greetings to Ada, Brian, Carmen and Dave! "; }

PString MarqueeClosingText() { return PString::ofChar(' ', 20) + "Press <ENTER> to continue............. "; }

// The length holds while the feed lasts, then shrinks by one a step. The blank that ends the text
// then wipes the last character of the longer draw before it.
void MarqueeStep(PString& current, PString& feed) {
    current.erase(0, 1);
    if (!feed.empty()) {
        current.push_back(feed[0]);
        feed.erase(0, 1);
    }
    if (current.empty()) current = MarqueeClosingText();
}

void DrawMarquee(const PString& current) {
    const auto& s = Settings;
    io::DoorTextColor(low8(s.marqueeColour));
    io::DoorTextBackground(0);
    io::DoorGotoXY(low8(s.marqueeColumn), low8(s.marqueeRow));
    Write(Output, "[");
    io::DoorGotoXY(low8(s.marqueeColumn + s.marqueeWidth), low8(s.marqueeRow));
    Write(Output, "]");
    io::DoorGotoXY(low8(s.marqueeColumn + 1), low8(s.marqueeRow));
    // A width below 2 leaves no window: nothing of the text is shown.
    int shown = s.marqueeWidth - 1;
    if (shown > 0) Write(Output, current.substr(0, static_cast<std::size_t>(shown)));
}

void runMarquee() {
    PString current = MarqueeFirstText();
    PString feed = MarqueeSecondText();
    // The brackets, the text and the moves and colours around them.
    Frames frames{static_cast<std::size_t>(std::max<int>(Settings.marqueeWidth, 0)) + 24};
    for (;;) {
        // While the line is full the text waits: it moves on as it is drawn.
        if (FrameFits(frames)) {
            DrawFrame(frames, [&] { DrawMarquee(current); });
            MarqueeStep(current, feed);
        }
        // The tick ends at once for ENTER, the next key to be read.
        control::DelayUntilKey(50, kEnter);
        if (control::PollInput() || control::PollInput()) {
            if (control::GetKey() == kEnter) closingBanner();
        }
    }
}

PString SpeedText(int64_t bps, bool atLeast) {
    PString t = bps < 1'000'000 ? host::NumStr(static_cast<int32_t>(bps))
                                : host::NumStr(static_cast<int32_t>(std::min<int64_t>(bps / 1'000'000, 99999))) + "M";
    if (atLeast) t.push_back('+');
    return t;
}

int64_t ConnectSpeed() {
    const int64_t record = Session.exitInfo.get(host::exitinfo::baudRate);
    if (kit::Measured.lineBps <= 0) return record;
    return kit::Measured.lineAtLeast ? std::max(kit::Measured.lineBps, record) : kit::Measured.lineBps;
}

PString ConnectSpeedText() {
    if (kit::Measured.lineBps > 0) return SpeedText(kit::Measured.lineBps, kit::Measured.lineAtLeast);
    return host::NumStr(Session.exitInfo.get(host::exitinfo::baudRate));
}

}  // namespace zt::door
