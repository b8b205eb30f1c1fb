// The PC's clock: the BIOS tick count (1,193,180 / 65,536 ticks a second since
// local midnight, back to 0 at midnight) and the date and time of day. Ticks
// run on the monotonic clock anchored to the time of day at start, so a jump
// of the wall clock does not stall the session. Tests switch to a simulated
// clock in which idle waits jump straight to the next tick.
#pragma once

#include <cstdint>

namespace zt::platform {

inline constexpr int32_t kTicksPerDay = 0x1800B0;  // the BIOS count at midnight

struct DateTime {
    uint16_t year = 1980;
    uint8_t month = 1;
    uint8_t day = 1;
    uint8_t dayOfWeek = 0;  // 0 = Sunday
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    uint8_t hundredths = 0;
};

void ClockInit();
// The tick count read last from the real clock, and the wait count then
// (see BiosTicks); valid is false on the simulated clock and until a first
// read.
struct TickCacheState {
    int32_t tick = 0;
    uint32_t epoch = 0;
    uint32_t calls = 0;
    bool valid = false;
};
extern TickCacheState TickCache;
int32_t BiosTicksRead();
inline int32_t BiosTicks();
DateTime Now();
// A cheap millisecond count (a few milliseconds coarse) for rate limits.
int64_t CoarseMonoMs();
// A precise monotonic count in microseconds, for measuring the line; on the
// simulated clock it is the simulated time.
int64_t MonoUs();
// Counts the waits (idle, sleeps, waits for a descriptor) so far: whoever
// polls without waiting in between knows nothing new can have come.
extern uint32_t WaitCount;
inline uint32_t WaitEpoch() { return WaitCount; }

// The door polls many times a tick: while it is busy (no wait since the
// last call) the clock is read on every 16th call only, a few microseconds
// apart (the rest answered here, inline).
inline int32_t BiosTicks() {
    if (TickCache.epoch == WaitCount && (++TickCache.calls & 15) != 0 && TickCache.valid) return TickCache.tick;
    return BiosTicksRead();
}

// A descriptor an idle wait watches, with poll events (POLLIN, POLLOUT).
struct WaitFd {
    int fd;
    short events;
};
// Sleeps until the next tick begins (or the tick `ticks` ahead) or one of
// fds is ready, whichever comes first. The idle wait of every waiting loop.
void IdleUntilNextTick(const WaitFd* fds = nullptr, int nfds = 0, int ticks = 1);
// What the last idle wait that watched descriptors found on fd (poll's
// revents, 0 when it did not watch fd), and how many such waits there have
// been: a reader acts on each wait's findings once, without asking again.
short IdleWaitEvents(int fd);
uint32_t IdleWaitSerial();
// Waits up to ms for fd to become ready (poll events); false on time-out.
// On the simulated clock it does not wait.
bool WaitReady(int fd, short events, int ms);
// A plain delay that polls nothing (the console's Delay).
void SleepMs(unsigned ms);

// ---- simulated clock ----
void SimulateClock(const DateTime& start);
bool ClockIsSimulated();
void AdvanceSimulatedMs(int64_t ms);
void AdvanceSimulatedTicks(int64_t ticks);
int64_t SimulatedIdleWaits();  // how many idle waits the simulation served

}  // namespace zt::platform
