// Screen operations that drive the local console and the caller's terminal.
#pragma once

namespace zt::io {

void DoorClrScr();

}  // namespace zt::io
