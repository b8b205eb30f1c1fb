// How far the caller's side is behind the line. What the kernel holds is
// seen (its queue); what has left it but not yet reached the caller (a BBS
// relay's buffers, the caller's own socket buffer, a modem's) is not, so the
// line's rate models it: the far end takes the line's bytes at that rate
// from the moment the descriptor takes them. A kernel queue that is seen to
// drain slower than the rate lowers the rate.
#pragma once

#include <cstdint>

namespace zt::platform {

struct LinePace {
    int64_t setBps = 0;       // bytes a second the session says the line takes (0: unknown)
    int64_t drainBps = 0;     // bytes a second the kernel's queue was seen to drain at (0: not seen)
    int64_t busyUntilUs = 0;  // the far end has taken every byte by then, at the rate
    uint64_t bytesSeen = 0;   // the line's count of bytes out at the last note
    // A drain being watched: since when the queue has been long, its length
    // and the line's count then.
    int64_t watchFromUs = -1;
    long watchQueue = 0;
    uint64_t watchBytes = 0;
    // The kernel's queue as last asked, the wait count and the moment then:
    // it is asked again only after a wait, and not sooner than a tenth of a
    // second later (a system call or two that the animation's frames need
    // no more often).
    long queueSeen = -1;
    uint32_t queueEpoch = 0;
    int64_t queueAskedUs = -1;
};

// True when the kernel's queue is to be asked again now.
bool PaceQueueDue(const LinePace& p, uint32_t waitEpoch, int64_t nowUs);

// The rate in use, bytes a second (0: unknown): the session's, or the
// drain seen when that is lower or the session's is unknown.
int64_t PaceRate(const LinePace& p);
// The session's rate is now bytesPerSecond; what is behind keeps its bytes.
void PaceSetRate(LinePace& p, int64_t bytesPerSecond, int64_t nowUs);
// The caller's side has shown it has taken everything sent so far.
void PaceCaughtUp(LinePace& p, int64_t nowUs);
// The line's count of bytes out is now bytesOut.
void PaceNoteSent(LinePace& p, uint64_t bytesOut, int64_t nowUs);
// Bytes the far end cannot have taken yet, at the rate.
int64_t PaceBehind(const LinePace& p, int64_t nowUs);
// The kernel's queue is now queued bytes (at the line's count bytesOut).
void PaceNoteQueue(LinePace& p, long queued, uint64_t bytesOut, int64_t nowUs);

}  // namespace zt::platform
