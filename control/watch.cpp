#include "control/watch.h"

#include "io/port.h"
#include "platform/runtime.h"
#include "session/session.h"
#include "session/syslog.h"

namespace zt::control {

using session::Session;

// For now the watch checks carrier only; minutes, warnings and the status
// fields come with the time accounting.
void WatchSession() {
    if (!Session.started || Session.localMode) return;
    if (!io::ComCarrier()) {
        session::writeLogLine("Carrier lost.");
        platform::Halt(0);
    }
}

void WarnTimeLeft(uint16_t) {}
bool WarnInactivity(uint16_t) { return false; }

}  // namespace zt::control
