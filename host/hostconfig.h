// Finding the host BBS through CONFIG.RA, loading its configuration and
// modem settings, and applying a security level from LIMITS.RA.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pstring.h"

namespace zt::host {

// CONFIG.RA is in the current directory or in the directory RA names.
bool hostFilesPresent();
void hostDetect();
void loadRaConfig();
void applySecurityLevel(uint16_t level);

// Ends a start that cannot go on, before the session: line (the console
// text, as the door shows it) on the local console, and with detail on
// standard error, where a BBS or the bridge keeps it; when the current
// directory is one the door's paths cannot name, a line saying so too.
// Exit code 0.
[[noreturn]] void haltAtStart(const PString& line, const std::string& detail = {});

}  // namespace zt::host
