#include "door/gauges.h"

#include "control/display.h"
#include "control/keys.h"
#include "door/measure.h"
#include "door/zintrak.h"
#include "host/state.h"
#include "host/strutil.h"
#include "io/screen.h"
#include "platform/textio.h"

namespace zt::door {

using platform::Output;
using platform::Write;
using host::Session;

namespace {

constexpr uint8_t kSquare = 0xFE, kBigDot = 0xF9, kSmallDot = 0xFA;

// Settings reach the cursor as their low 8 bits, after 16-bit sums.
uint8_t low8(int v) { return static_cast<uint8_t>(static_cast<uint16_t>(v)); }

void drawGauge(int16_t col, int16_t row) {
    io::DoorTextColor(14);
    for (int k = 1; k <= 12; ++k) {
        io::DoorGotoXY(low8(col), low8(row));
        Write(Output, GaugeFrame(k));
        control::DoorDelay(50);
    }
    io::DoorGotoXY(low8(col), low8(row));
    Write(Output, GaugeFrame(13));
    io::DoorGotoXY(low8(col + 29), low8(row));
    control::DoorDelay(500);
}

const char* yupNope(bool yes) { return yes ? " Yup!! " : " Nope! "; }

}  // namespace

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
    ReturnTypedAhead();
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
    for (;;) {
        DrawMarquee(current);
        MarqueeStep(current, feed);
        control::DoorDelay(50);
        if (control::PollInput() || control::PollInput()) {
            if (control::GetKey() == 13) closingBanner();
        }
    }
}

}  // namespace zt::door
