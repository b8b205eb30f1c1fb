#include "platform/linepace.h"

#include <algorithm>

namespace zt::platform {

namespace {

constexpr int64_t kUsPerSecond = 1'000'000;
// A drain is taken from a queue that stayed at least this long for at least
// a second: bytes merely in flight say nothing of the line's rate.
constexpr long kLongQueue = 512;
constexpr int64_t kDrainWindowUs = kUsPerSecond;
constexpr int64_t kQueueLookUs = 100'000;

}  // namespace

int64_t PaceRate(const LinePace& p) {
    if (p.drainBps > 0 && (p.setBps <= 0 || p.drainBps < p.setBps)) return p.drainBps;
    return std::max<int64_t>(p.setBps, 0);
}

namespace {

// The rate in use changes: the bytes behind stay behind.
template <typename Change>
void rerate(LinePace& p, int64_t nowUs, Change change) {
    const int64_t behind = PaceBehind(p, nowUs);
    change();
    const int64_t rate = PaceRate(p);
    p.busyUntilUs = rate > 0 && behind > 0 ? nowUs + behind * kUsPerSecond / rate : nowUs;
}

}  // namespace

void PaceSetRate(LinePace& p, int64_t bytesPerSecond, int64_t nowUs) {
    rerate(p, nowUs, [&] { p.setBps = std::max<int64_t>(bytesPerSecond, 0); });
}

void PaceCaughtUp(LinePace& p, int64_t nowUs) { p.busyUntilUs = nowUs; }

void PaceNoteSent(LinePace& p, uint64_t bytesOut, int64_t nowUs) {
    if (bytesOut <= p.bytesSeen) return;
    const auto n = static_cast<int64_t>(bytesOut - p.bytesSeen);
    p.bytesSeen = bytesOut;
    if (int64_t rate = PaceRate(p); rate > 0) p.busyUntilUs = std::max(p.busyUntilUs, nowUs) + n * kUsPerSecond / rate;
}

int64_t PaceBehind(const LinePace& p, int64_t nowUs) {
    int64_t rate = PaceRate(p);
    if (rate <= 0 || p.busyUntilUs <= nowUs) return 0;
    return (p.busyUntilUs - nowUs) * rate / kUsPerSecond + 1;
}

bool PaceQueueDue(const LinePace& p, uint32_t waitEpoch, int64_t nowUs) {
    return p.queueAskedUs < 0 || (p.queueEpoch != waitEpoch && nowUs - p.queueAskedUs >= kQueueLookUs);
}

void PaceNoteQueue(LinePace& p, long queued, uint64_t bytesOut, int64_t nowUs) {
    if (queued < kLongQueue) {
        p.watchFromUs = -1;  // short or unknown: the drain was not the line's
        return;
    }
    if (p.watchFromUs < 0) {
        p.watchFromUs = nowUs;
        p.watchQueue = queued;
        p.watchBytes = bytesOut;
        return;
    }
    const int64_t span = nowUs - p.watchFromUs;
    if (span < kDrainWindowUs) return;
    const int64_t drained = p.watchQueue + static_cast<int64_t>(bytesOut - p.watchBytes) - queued;
    if (drained > 0) rerate(p, nowUs, [&] { p.drainBps = drained * kUsPerSecond / span; });
    p.watchFromUs = nowUs;
    p.watchQueue = queued;
    p.watchBytes = bytesOut;
}

}  // namespace zt::platform
