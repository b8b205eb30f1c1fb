// Finding the host BBS through CONFIG.RA, loading its configuration and
// modem settings, and applying a security level from LIMITS.RA.
#pragma once

#include <cstdint>

namespace zt::host {

// CONFIG.RA is in the current directory or in the directory RA names.
bool hostFilesPresent();
void hostDetect();
void loadRaConfig();
void applySecurityLevel(uint16_t level);

}  // namespace zt::host
