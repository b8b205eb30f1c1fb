// The terminal test's two animations: four gauges that fill up and show a
// value each, and the marquee that scrolls until ENTER.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

namespace zt::door {

// Frame k (1 to 13) of a gauge bar.
PString GaugeFrame(int k);
// Draws the gauge screen; leaves the cursor beside gauge 4.
void showGauges();
// Scrolls the marquee until ENTER, then shows the closing banner, which ends
// the program. Never returns.
[[noreturn]] void runMarquee();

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

}  // namespace zt::door
