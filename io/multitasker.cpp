#include "io/multitasker.h"

#include <poll.h>

#include <iterator>

#include "host/state.h"
#include "io/port.h"
#include "platform/consoleserver.h"
#include "platform/crt.h"
#include "platform/fossil.h"
#include "platform/terminal.h"

namespace zt::io {

using host::Session;

void UtilInit() { DetectMultitasker(); }

// The console's cell buffer is the screen memory; there is no other
// multitasker to ask for a window buffer.
void DetectMultitasker() {
    platform::Crt.directVideo = false;
    Session.videoSegment = 0xB800;
    Session.desqview = 0;
}

void ReleaseTimeSlice(int ticks) {
    int port = Session.fossilPort == kNoPort ? -1 : Session.fossilPort;
    bool remoteRoom = Session.remoteKeys.size() < kKeyQueueLimit;
    bool localRoom = Session.localKeys.size() < kKeyQueueLimit;
    if (port >= 0) {
        platform::FossilFlush(port);
        if (remoteRoom && platform::Fossil.ports[port].rxLen) return;  // input is already here
        // A line that has gone is acted on by the next poll: within a tick.
        if (platform::FossilLineDown(port)) ticks = 1;
    }
    platform::TerminalRefresh();
    if (localRoom && platform::KeyPressed()) return;
    platform::WaitFd fds[8];
    int n = port >= 0 ? platform::FossilWaitFds(port, fds, remoteRoom) : 0;
    if (int fd = platform::TerminalInputFd(); fd >= 0 && localRoom) fds[n++] = platform::WaitFd{fd, POLLIN};
    // The sysop's console socket and the consoles attached to it.
    if (localRoom) n += platform::ConsoleServerWaitFds(fds + n, static_cast<int>(std::size(fds)) - n);
    // The next status request after the wait looks at the line again.
    platform::IdleUntilNextTick(fds, n, platform::TerminalKeyPending() ? 1 : ticks);
}

}  // namespace zt::io
