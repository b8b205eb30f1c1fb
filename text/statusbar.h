// The sysop's two-line status bar on screen lines 24 and 25, with its pages of
// caller and system information, and the handlers of Alt-F1 to Alt-F10. The
// bar lives only in the local video memory: the caller never sees it.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

namespace zt::text {

// Draws page 1 to 10 unless it is already shown; 11 to 20 draw page n - 10
// even when it is shown. Page 10 hides the bar and gives the door all 25
// lines; the others confine the door to lines 1 to 23.
void StatusLine(uint8_t page);

// Writes text straight into video memory at a 0-based column and row in the
// console's current attribute; cut at column 79, cursor untouched. A row above
// 24 is run-time error 255.
void FastWrite(uint8_t col, uint8_t row, const PString& text);

// The caller's age in whole years from the birth date in EXITINFO.BBS; 0 when
// the date is unusable or not in the past.
uint8_t CallerAge();

// Alt-F1..Alt-F10 (n = 1..10): the sysop command of CONFIG.RA. "#name" shows
// a display file, an empty entry or one starting with "?" does nothing,
// anything else runs as an external command.
void RunAltKeyCommand(uint8_t n);

// The bar's colour, and the blinking colour of the wants-chat marker.
uint8_t StatusAttr();
uint8_t ChatAttr();

}  // namespace zt::text
