// The caller's line through the FOSSIL driver.
#pragma once

namespace zt::io {

void ComStart();
void ComClose();
bool ComCarrier();
void ComWaitSent();
void ComSetDtr(bool on);

}  // namespace zt::io
