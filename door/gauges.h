// The terminal test's two animations: four gauges that fill up and show a
// value each, and the marquee that scrolls until ENTER.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pstring.h"

namespace zt::door {

// An animation's frames on a slow line: a frame goes out only while it
// leaves the line at most about half a second ahead of the caller (a frame
// larger than that only on a line with nothing on its way), so that the
// caller's screen keeps up with the door. A frame's size is taken to be the
// last one's, or an estimate before the first.
struct Frames {
    std::size_t last = 0;    // bytes of the last frame drawn
    std::size_t queued = 0;  // on its way to the caller at the last look
};
bool FrameFits(Frames& f);
// Draws a frame with draw, after FrameFits, and notes its size.
template <typename Draw>
void DrawFrame(Frames& f, Draw draw);
// Waits, a tick at a time, until a frame fits.
void AwaitFrameRoom(Frames& f);

// Frame k (1 to 13) of a gauge bar.
PString GaugeFrame(int k);
// Draws the gauge screen; leaves the cursor beside gauge 4.
void showGauges();
// Scrolls the marquee until ENTER, then shows the closing banner, which ends
// the program. Never returns.
[[noreturn]] void runMarquee();

// A speed for the gauge: bps below 1,000,000, above that whole Mbps with an
// "M" (never more than six characters); a lower bound gets a "+" after it.
PString SpeedText(int64_t bps, bool atLeast = false);
// The connect speed the gauges judge: measured, or the record's. A lower
// bound proves the line at least that fast and never slow: where the record
// says more, the record's.
int64_t ConnectSpeed();
// What gauge 1 shows after its space.
PString ConnectSpeedText();


// The marquee's texts.
PString MarqueeFirstText();
PString MarqueeSecondText();
PString MarqueeClosingText();

// Draws the marquee's brackets and window with the current text.
void DrawMarquee(const PString& current);
// One tick of the marquee's text: the current text loses its first
// character and takes the feed's first; an empty text starts the closing
// text again.
void MarqueeStep(PString& current, PString& feed);

// Output on its way to the caller (io::ComOutQueued), where its pace counts.
std::size_t FrameQueued();

template <typename Draw>
void DrawFrame(Frames& f, Draw draw) {
    draw();
    std::size_t after = FrameQueued();
    f.last = after > f.queued ? after - f.queued : 0;
}

}  // namespace zt::door
