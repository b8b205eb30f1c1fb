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

namespace zt::kit {

inline constexpr int kNoAnswer = -1;

// One request sent on an idle line: the bytes the line carried from the
// moment it was idle up to the request's end, and the time from sending
// them to the answer.
struct LineSample {
    int64_t bytes = 0;
    int64_t us = 0;
};
// A line's speed in bps (10 bits a byte), and whether it is only a lower
// bound: the timing could not support a figure, the line is at least this fast.
struct LineRate {
    int64_t bps = kNoAnswer;
    bool atLeast = false;
};
// The speed such samples show. The slope between the quickest of the
// smallest samples and the largest cancels the round trip; it counts when
// every other sample lies
// on or above that line and its span is long against the timer's grain, and
// it is taken a grain slow, so it never reads above the line. Otherwise, as
// through a relay that moves data in coarse steps, the most that one sample
// shows the line has certainly carried: its bytes after the first (which a
// terminal may take at once) over its time.
LineRate LineRateOf(const std::vector<LineSample>& samples);

struct Measurement {
    bool taken = false;      // the probes ran on this call
    bool ansi = false;       // the terminal answered a cursor-position request
    int avatar = kNoAnswer;  // 1: an AVATAR move went where it should; 0: it did not
    int utf8 = kNoAnswer;    // 1: a two-byte character took one column; 0: two
    int cols = 0, rows = 0;  // screen size from the cursor, else the telnet window; 0: none
    bool sizeFromTelnet = false;
    bool telnetAsked = false;        // the line speaks telnet and asked the client
    std::vector<std::string> types;  // the telnet client's terminal types, in its order
    int64_t roundTripUs = kNoAnswer;  // the quickest answer on the idle line
    int64_t lineBps = kNoAnswer;  // throughput, 10 bits a byte
    bool lineAtLeast = false;     // lineBps is a lower bound
    bool utf8Switched = false;    // the line was switched to UTF-8 for this call
    // What the caller typed while the probes ran, held back (HoldTypedAhead).
    std::string typedAhead;
};
// What this call's probes found; nothing taken until they run.
extern Measurement Measured;

// Time limits. A terminal that answers nothing costs the first wait, which
// is the whole silent limit (telnet answers are waited for until then).
inline constexpr int kFirstAnswerMs = 2000;
inline constexpr int kSilentLimitMs = 2000;
// An answering terminal's telnet client is given until this to tell.
inline constexpr int kTelnetLimitMs = 3000;
// The throughput measure stops after about this long, or after eight round
// trips where they take longer (a relay that holds data for its next step),
// but not after the longer limit.
inline constexpr int kLineBudgetMs = 1000, kLineBudgetMaxMs = 3000;
// No wait of the probe runs past this, whatever arrives.
inline constexpr int kProbeLimitMs = 10000;

// Runs the probes on the caller's line. The caller's other input stays
// queued in order; only the answers are taken out of it.
Measurement MeasureTerminal();
// Takes what the caller typed during the probes out of the line's input
// into Measured, so that the gauge screen's display file, which any waiting
// key stops and whose end drops type-ahead, never sees it; ReturnTypedAhead
// puts it back in front of the input once the door reads keys again. The
// keys then reach the door as they would have without the probes.
void HoldTypedAhead();
void ReturnTypedAhead();
// The session follows what was measured: ANSI when the terminal answered,
// AVATAR as the probe found it, UTF-8 switched on for a UTF-8 terminal on a
// CP437 line. writeBack also puts the answered ANSI and AVATAR flags into
// the caller's record, which the exit procedure writes back.
void ApplyMeasurement(Measurement& m, bool writeBack);
// The one system-log line with every result.
std::string MeasurementLogText(const Measurement& m);
}  // namespace zt::kit
