#include "control/stopkeys.h"

#include "io/port.h"
#include "session/session.h"

namespace zt::control {

void SetStopKeys(const PString& keys) {
    session::Session.stopKeys = keys;
    if (!session::Session.localMode) io::ComWaitSent();
}

}  // namespace zt::control
