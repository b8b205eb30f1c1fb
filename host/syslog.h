// Lines in the BBS's own system log, and dates in the caller's format.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

namespace zt::host {

int writeLogLine(const PString& text);
// date: the first 8 characters are used (MM-DD-YY); format 1-4, 0 for the
// caller's own format.
PString formatDate(const PString& date, uint8_t format);

}  // namespace zt::host
