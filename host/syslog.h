// Lines in the BBS's own system log, and dates in the caller's format.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

namespace zt::host {

int writeLogLine(const PString& text);
// The file a log name from CONFIG.RA names for a node: in upper case (the
// file layer matches each component without regard to case), "*N" replaced
// by the node number.
PString LogFileName(const PString& configured, int node);
// date: the first 8 characters are used (MM-DD-YY); format 1-4, 0 for the
// caller's own format.
PString formatDate(const PString& date, uint8_t format);

}  // namespace zt::host
