// Measuring the caller's terminal rather than believing the BBS's record:
// answers to cursor-position requests tell ANSI, the screen size, UTF-8 and
// AVATAR, the time to an answer behind blocks of growing size tells the
// line's real speed, and a telnet client is asked for its window size and
// terminal types.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pstring.h"

namespace zt::door {

inline constexpr int kNoAnswer = -1;

struct Measurement {
    bool taken = false;      // the probes ran on this call
    bool ansi = false;       // the terminal answered a cursor-position request
    int avatar = kNoAnswer;  // 1: an AVATAR move went where it should; 0: it did not
    int utf8 = kNoAnswer;    // 1: a two-byte character took one column; 0: two
    int cols = 0, rows = 0;  // screen size from the cursor, else the telnet window; 0: none
    bool sizeFromTelnet = false;
    std::vector<std::string> types;  // the telnet client's terminal types, in its order
    int64_t roundTripUs = kNoAnswer;
    int64_t lineBps = kNoAnswer;  // throughput, 10 bits a byte
    bool utf8Switched = false;    // the line was switched to UTF-8 for this call
};
// What this call's probes found; nothing taken until they run.
extern Measurement Measured;

// Time limits. A terminal that answers nothing costs the first wait and at
// most the whole silent limit in all (telnet answers are waited for until then).
inline constexpr int kFirstAnswerMs = 2000;
inline constexpr int kSilentLimitMs = 3000;
// The throughput measure stops after about this long.
inline constexpr int kLineBudgetMs = 1000;

// Runs the probes on the caller's line. The caller's other input stays
// queued in order; only the answers are taken out of it.
Measurement MeasureTerminal();
// The session follows what was measured: ANSI when the terminal answered,
// AVATAR as the probe found it, UTF-8 switched on for a UTF-8 terminal on a
// CP437 line. writeBack also puts the answered ANSI and AVATAR flags into
// the caller's record, which the exit procedure writes back.
void ApplyMeasurement(Measurement& m, bool writeBack);
// The one system-log line with every result.
std::string MeasurementLogText(const Measurement& m);
// A speed for the gauge: bps below 1,000,000, above that whole Mbps with an
// "M" (never more than six characters).
PString SpeedText(int64_t bps);
// The connect speed the gauges show and judge: measured, or the record's.
int64_t ConnectSpeed();
// What gauge 1 shows after its space.
PString ConnectSpeedText();

}  // namespace zt::door
