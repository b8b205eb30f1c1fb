#include "platform/clock.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstring>

namespace zt::platform {

namespace {

constexpr int64_t kNsPerSec = 1'000'000'000;
constexpr int64_t kNsPerDay = 86'400 * kNsPerSec;
constexpr int64_t kTickNum = 1'193'180;          // ticks ...
constexpr int64_t kTickDen = 65'536 * kNsPerSec;  // ... per this many ns

struct ClockState {
    bool simulated = false;
    // Real clock: the time of day (ns since local midnight) at the anchor.
    int64_t anchorTod = 0;
    int64_t anchorMono = 0;
    // Simulated clock: days since 1970-01-01 of the start, ns since its midnight.
    int64_t simDays = 0;
    int64_t simNs = 0;
    int64_t simIdleWaits = 0;
    // Real clock: the moment of the monotonic clock until which the tick
    // count read last (TickCache) holds.
    int64_t tickUntilMono = 0;
};
ClockState Clock;

int64_t monoNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * kNsPerSec + ts.tv_nsec;
}

// Nanoseconds since the midnight the tick count last returned to 0.
int64_t nsSinceMidnight() {
    if (Clock.simulated) return Clock.simNs % kNsPerDay;
    return (Clock.anchorTod + (monoNs() - Clock.anchorMono)) % kNsPerDay;
}

// The count of the tick running at ns since midnight; the last tick of the
// day runs until midnight, when the count returns to 0.
int32_t ticksAt(int64_t ns) {
    auto t = static_cast<int64_t>(static_cast<__int128>(ns) * kTickNum / kTickDen);
    return static_cast<int32_t>(t < kTicksPerDay ? t : kTicksPerDay - 1);
}

// Nanoseconds from ns (since midnight) to the start of the next tick.
int64_t nsToNextTick(int64_t ns) {
    int64_t t = ticksAt(ns) + 1;
    int64_t next = t >= kTicksPerDay ? kNsPerDay
                                     : static_cast<int64_t>((static_cast<__int128>(t) * kTickDen + kTickNum - 1) / kTickNum);
    return next > ns ? next - ns : 1;
}

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void civilFromDays(int64_t z, DateTime& d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t dd = doy - (153 * mp + 2) / 5 + 1;
    int64_t mm = mp < 10 ? mp + 3 : mp - 9;
    d.year = static_cast<uint16_t>(y + (mm <= 2));
    d.month = static_cast<uint8_t>(mm);
    d.day = static_cast<uint8_t>(dd);
}

int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void sleepNs(int64_t ns) {
    timespec ts{static_cast<time_t>(ns / kNsPerSec), static_cast<long>(ns % kNsPerSec)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

void ClockInit() {
    Clock.simulated = false;
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    tm local;
    time_t secs = wall.tv_sec;
    localtime_r(&secs, &local);
    Clock.anchorMono = monoNs();
    Clock.anchorTod = (local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec) * kNsPerSec + wall.tv_nsec;
    Clock.tickUntilMono = 0;
    TickCache.valid = false;
}

uint32_t WaitCount = 0;
TickCacheState TickCache;

// The clock read (see BiosTicks); the count is worked out again (a 128-bit
// division) only once the tick read last has ended.
int32_t BiosTicksRead() {
    if (Clock.simulated) return ticksAt(nsSinceMidnight());
    TickCache.epoch = WaitCount;
    TickCache.valid = true;
    const int64_t mono = monoNs();
    if (mono < Clock.tickUntilMono) return TickCache.tick;
    const int64_t ns = (Clock.anchorTod + (mono - Clock.anchorMono)) % kNsPerDay;
    TickCache.tick = ticksAt(ns);
    Clock.tickUntilMono = mono + nsToNextTick(ns);
    return TickCache.tick;
}

int64_t CoarseMonoMs() {
    if (Clock.simulated) return Clock.simNs / 1'000'000;
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1'000'000;
}

int64_t MonoUs() {
    if (Clock.simulated) return Clock.simNs / 1000;
    return monoNs() / 1000;
}

DateTime Now() {
    DateTime d;
    if (Clock.simulated) {
        int64_t days = Clock.simDays + Clock.simNs / kNsPerDay;
        int64_t ns = Clock.simNs % kNsPerDay;
        civilFromDays(days, d);
        d.dayOfWeek = static_cast<uint8_t>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
        int64_t cs = ns / 10'000'000;
        d.hundredths = static_cast<uint8_t>(cs % 100);
        d.second = static_cast<uint8_t>(cs / 100 % 60);
        d.minute = static_cast<uint8_t>(cs / 6000 % 60);
        d.hour = static_cast<uint8_t>(cs / 360000);
        return d;
    }
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    tm local;
    time_t secs = wall.tv_sec;
    localtime_r(&secs, &local);
    d.year = static_cast<uint16_t>(local.tm_year + 1900);
    d.month = static_cast<uint8_t>(local.tm_mon + 1);
    d.day = static_cast<uint8_t>(local.tm_mday);
    d.dayOfWeek = static_cast<uint8_t>(local.tm_wday);
    d.hour = static_cast<uint8_t>(local.tm_hour);
    d.minute = static_cast<uint8_t>(local.tm_min);
    d.second = static_cast<uint8_t>(local.tm_sec);
    d.hundredths = static_cast<uint8_t>(wall.tv_nsec / 10'000'000);
    return d;
}

namespace {

// The findings of the last idle wait that watched descriptors.
pollfd LastIdlePoll[8];
int LastIdlePollCount = 0;
uint32_t IdlePolls = 0;

}  // namespace

short IdleWaitEvents(int fd) {
    for (int i = 0; i < LastIdlePollCount; ++i)
        if (LastIdlePoll[i].fd == fd) return LastIdlePoll[i].revents;
    return 0;
}

uint32_t IdleWaitSerial() { return IdlePolls; }

void IdleUntilNextTick(const WaitFd* fds, int nfds, int ticks) {
    ++WaitCount;
    if (ticks < 1) ticks = 1;
    if (Clock.simulated) {
        ++Clock.simIdleWaits;
        for (int i = 0; i < ticks; ++i) Clock.simNs += nsToNextTick(Clock.simNs % kNsPerDay);
        return;
    }
    int64_t now = nsSinceMidnight();
    int64_t wait = nsToNextTick(now);
    for (int i = 1; i < ticks; ++i) wait += nsToNextTick((now + wait) % kNsPerDay);
    if (nfds <= 0) {
        sleepNs(wait);
        return;
    }
    pollfd p[8];
    int n = nfds < 8 ? nfds : 8;
    for (int i = 0; i < n; ++i) p[i] = pollfd{fds[i].fd, fds[i].events, 0};
    timespec ts{static_cast<time_t>(wait / kNsPerSec), static_cast<long>(wait % kNsPerSec)};
    if (ppoll(p, static_cast<nfds_t>(n), &ts, nullptr) < 0)
        for (int i = 0; i < n; ++i) p[i].revents = 0;
    std::memcpy(LastIdlePoll, p, sizeof(pollfd) * static_cast<std::size_t>(n));
    LastIdlePollCount = n;
    ++IdlePolls;
}

bool WaitReady(int fd, short events, int ms) {
    ++WaitCount;
    if (fd < 0) return false;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, Clock.simulated ? 0 : ms);
    return r > 0;
}

void SleepMs(unsigned ms) {
    ++WaitCount;
    if (Clock.simulated) {
        Clock.simNs += static_cast<int64_t>(ms) * 1'000'000;
        return;
    }
    sleepNs(static_cast<int64_t>(ms) * 1'000'000);
}

void SimulateClock(const DateTime& start) {
    Clock.simulated = true;
    TickCache.valid = false;
    Clock.simDays = daysFromCivil(start.year, start.month, start.day);
    Clock.simNs = ((start.hour * 3600LL + start.minute * 60LL + start.second) * 100 + start.hundredths) * 10'000'000;
    Clock.simIdleWaits = 0;
}

bool ClockIsSimulated() { return Clock.simulated; }

void AdvanceSimulatedMs(int64_t ms) { Clock.simNs += ms * 1'000'000; }

void AdvanceSimulatedTicks(int64_t ticks) {
    for (int64_t i = 0; i < ticks; ++i) Clock.simNs += nsToNextTick(Clock.simNs % kNsPerDay);
}

int64_t SimulatedIdleWaits() { return Clock.simIdleWaits; }

}  // namespace zt::platform
