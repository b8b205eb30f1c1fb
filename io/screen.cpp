#include "io/screen.h"

#include "platform/crt.h"

namespace zt::io {

// Clears the local window only, as before the session has started; the
// caller's screen and the node messages join with remote screen control.
void DoorClrScr() { platform::ClrScr(); }

}  // namespace zt::io
