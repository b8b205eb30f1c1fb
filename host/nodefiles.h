// What a node tells the others on a multi-line system: its USERON.BBS record
// and its user activity file; and the sysop's paging mode in PageStat.RA with
// the paging hours of CONFIG.RA.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

namespace zt::host {

void updateUserOn();
int setUserActivity(const PString& text);
void clearUserActivity();
uint8_t readPagingMode();
void writePagingMode(uint8_t mode);
bool pagingAvailable();

// The node file directory: CONFIG.RA's, or the system directory.
PString nodeFileDir();

}  // namespace zt::host
