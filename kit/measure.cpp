#include "kit/measure.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "host/records.h"
#include "host/state.h"
#include "host/strutil.h"
#include "io/port.h"
#include "platform/clock.h"
#include "platform/fossil.h"

namespace zt::kit {

using host::Session;
namespace exitinfo = host::exitinfo;

Measurement Measured;

namespace {

constexpr int64_t kUsPerMs = 1000, kUsPerSecond = 1'000'000;
// Later requests wait this long at least and at most, and longer the slower
// the first answer came.
constexpr int64_t kLaterWaitMinUs = 500 * kUsPerMs, kLaterWaitMaxUs = 2000 * kUsPerMs;
// The round trip is the quickest of this many requests on the idle line,
// fewer when they take long together.
constexpr int kRoundTrips = 4, kRoundTripRow = 6;
constexpr int64_t kRoundTripBudgetUs = 600 * kUsPerMs;
constexpr std::size_t kFirstBlock = 16, kLastBlock = std::size_t{1} << 20;
// A block that takes less than this beyond the round trip says little of
// the line: the next is eight times as large.
constexpr int64_t kBlockSaysLittleUs = 20 * kUsPerMs;
// The timer's grain and the jitter of an answer's wake-up; a span for the
// slope of at least a hundred grains keeps the figure within 1 %.
constexpr int64_t kGrainUs = 1 * kUsPerMs, kMinSpanUs = 100 * kGrainUs;
// A terminal that sends this many answers into one wait floods: from then
// on the wait looks again only after a pause, so it never spins.
constexpr int kFloodAnswers = 8;
constexpr unsigned kFloodPauseMs = 5;
constexpr std::size_t kMaxTypesText = 60;

constexpr std::string_view kRequest = "\x1b[6n";
// A two-byte UTF-8 character (e acute), and the same letter in CP437 for a
// line that turns door bytes into UTF-8 itself.
constexpr std::string_view kUtf8Letter = "\xC3\xA9";
constexpr uint8_t kCp437Letter = 0x82;
constexpr int kUtf8Row = 2;
// From row 5, column 10 an AVATAR move to row 3, column 4. A terminal
// without AVATAR ignores ^V, ETX and EOT and takes ^H as a backspace, or
// shows them as glyphs.
constexpr int kAvatarFromRow = 5, kAvatarFromCol = 10, kAvatarRow = 3, kAvatarCol = 4;
constexpr std::string_view kAvatarMove = "\x16\x08\x03\x04";
// A terminal without ANSI shows the request as up to four characters.
constexpr std::string_view kWipeRequest = "\r    \r";

int port() { return Session.fossilPort; }
int64_t nowUs() { return platform::MonoUs(); }

void send(std::string_view s) { io::ComSendBytes(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

std::string cursorTo(int row, int col) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H"; }

struct Answer {
    int row = 0, col = 0;
    int64_t atUs = 0;
    int64_t tookUs = 0;     // from the request's sending
    bool sampled = false;   // it gave the line a sample
};

bool isDigit(uint8_t b) { return b >= '0' && b <= '9'; }

// A cursor-position answer ESC [ row ; col R (the DEC form ESC [ ? too) in
// p[0..n): where it starts and how long it is.
bool findAnswer(const uint8_t* p, std::size_t n, std::size_t& at, std::size_t& len, Answer& a) {
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (p[i] != 0x1B || p[i + 1] != '[') continue;
        std::size_t j = i + 2;
        if (j < n && p[j] == '?') ++j;
        int v[2] = {0, 0};
        bool ok = true;
        for (int k = 0; k < 2 && ok; ++k) {
            std::size_t digits = 0;
            while (j < n && isDigit(p[j]) && digits < 5) {
                v[k] = v[k] * 10 + (p[j++] - '0');
                ++digits;
            }
            ok = digits > 0 && j < n && p[j] == (k == 0 ? ';' : 'R');
            ++j;
        }
        if (!ok) continue;
        at = i;
        len = j - i;
        a.row = v[0];
        a.col = v[1];
        return true;
    }
    return false;
}

// Which answers a request waits for; any other is a late one to an
// earlier request, taken out and passed over.
struct Fits {
    int row = 0, orRow = 0;  // the answer's row, or either of two; 0: any row
    int minCol = 0;
    bool none = false;       // none: the answers waiting are all stale
};

bool fitsAnswer(const Fits& f, const Answer& a) {
    return !f.none && (f.row == 0 || a.row == f.row || a.row == f.orRow) && a.col >= f.minCol;
}

uint8_t InputBuf[4096];

// Takes the answers out of the waiting input, up to and with the first that
// fits (all of them when none fits); whatever else the caller sent is put
// back in front, in order. Counts the answers passed over in dropped.
std::optional<Answer> takeAnswers(const Fits& fits, int& dropped) {
    std::size_t n = platform::FossilTakeInput(port(), InputBuf, sizeof InputBuf);
    std::optional<Answer> found;
    std::size_t kept = 0, from = 0, at = 0, len = 0;
    Answer a;
    while (!found && findAnswer(InputBuf + from, n - from, at, len, a)) {
        std::memmove(InputBuf + kept, InputBuf + from, at);
        kept += at;
        from += at + len;
        if (fitsAnswer(fits, a))
            found = a;
        else
            ++dropped;
    }
    std::memmove(InputBuf + kept, InputBuf + from, n - from);
    kept += n - from;
    platform::FossilUnreadInput(port(), InputBuf, kept);
    return found;
}

// The probe's own state: its time limit and what the line has shown of its
// speed.
struct Probe {
    int64_t endUs = 0;          // no wait goes past this
    bool lineIdle = false;      // the last request was answered, after everything sent before it
    uint64_t bytesAtIdle = 0;   // the line's count of bytes out at that answer
    std::string before;         // sent ahead of the next request (moves back, erasures)
    std::vector<LineSample> samples;
    int owed = 0;               // requests whose answers have not come
    int64_t lastMissUs = 0;     // when the last of them was given up
};

// Late answers passed over pay off what the terminal owes.
void paid(Probe& pr, int dropped) { pr.owed = std::max(0, pr.owed - dropped); }

int waitMs(int64_t leftUs) { return static_cast<int>(std::min<int64_t>((leftUs + kUsPerMs - 1) / kUsPerMs, 50)); }

// Waits until deadline for a cursor-position answer and takes it out of the
// caller's input, counting the answers passed over in dropped. The wait ends
// at its deadline whatever arrives.
std::optional<Answer> awaitAnswer(int64_t deadlineUs, const Fits& fits, int& dropped) {
    for (;;) {
        // The look at the input is the last thing before the wait, which
        // then ends at once for anything that comes after it.
        if (!io::ComCarrier()) return std::nullopt;
        if (auto a = takeAnswers(fits, dropped)) {
            a->atUs = nowUs();
            return a;
        }
        int64_t left = deadlineUs - nowUs();
        if (left <= 0) return std::nullopt;
        if (dropped > kFloodAnswers)
            platform::SleepMs(std::min<unsigned>(kFloodPauseMs, static_cast<unsigned>(waitMs(left))));
        else
            platform::FossilWaitInput(port(), waitMs(left));
    }
}

// Answers waiting before a request is sent cannot be its answer: taken out.
void dropStaleAnswers(Probe& pr) {
    int dropped = 0;
    takeAnswers(Fits{.none = true}, dropped);
    paid(pr, dropped);
}

// Gives the answers still owed until they are due (as long as a later
// request's wait at most), so that none reaches the door as keys.
void awaitOwed(Probe& pr) {
    const int64_t until = std::min(pr.lastMissUs + kLaterWaitMaxUs, pr.endUs);
    while (pr.owed > 0 && io::ComCarrier()) {
        int dropped = 0;
        awaitAnswer(until, Fits{.none = true}, dropped);
        paid(pr, dropped);
        if (nowUs() >= until) return;
    }
}

// Sends what waits to go, then a request, and waits up to waitUs for its
// answer. A request sent on an idle line, all of whose bytes the
// descriptor took at once, gives the line a sample; the line is idle after
// an answer that came after everything sent before it.
std::optional<Answer> ask(Probe& pr, std::string_view before, int64_t waitUs, const Fits& fits = {}) {
    dropStaleAnswers(pr);
    const int64_t sent = nowUs();
    send(pr.before);
    pr.before.clear();
    send(before);
    send(kRequest);
    platform::FossilFlush(port());
    const bool allOut = io::ComStatus() & platform::kLineOutEmpty;
    const uint64_t requestEnd = platform::FossilBytesOut(port());
    int dropped = 0;
    auto a = awaitAnswer(std::min(sent + waitUs, pr.endUs), fits, dropped);
    paid(pr, dropped);
    if (!a) {
        pr.lineIdle = false;
        ++pr.owed;
        pr.lastMissUs = nowUs();
        return a;
    }
    a->tookUs = a->atUs - sent;
    if (pr.lineIdle && allOut) {
        pr.samples.push_back({static_cast<int64_t>(requestEnd - pr.bytesAtIdle), a->tookUs});
        a->sampled = true;
    }
    // A telnet reply sent after the request may still be on its way.
    pr.bytesAtIdle = platform::FossilBytesOut(port());
    pr.lineIdle = allOut && pr.bytesAtIdle == requestEnd;
    return a;
}

// The client's replies to the requests came before any answer to a cursor
// request, so only what it agreed to tell and has not told yet is awaited
// (a refusal is silent: it only leaves the option off).
bool telnetDone(const platform::LineTerminal& t) {
    bool sizeDue = t.sizeAgreed && !t.sizeRefused && t.cols == 0;
    bool typesDue = t.typeAgreed && !t.typeRefused && !t.typesDone;
    return !sizeDue && !typesDue;
}

// Gives the telnet client until deadline to finish telling.
void awaitTelnet(const platform::LineTerminal* t, int64_t deadlineUs) {
    while (t && !telnetDone(*t) && io::ComCarrier()) {
        int64_t left = deadlineUs - nowUs();
        if (left <= 0) return;
        platform::FossilWaitInput(port(), waitMs(left));
    }
}

void takeTelnet(Measurement& m, const platform::LineTerminal* t) {
    if (!t) return;
    m.types = t->types;
    if (m.cols == 0 && t->cols > 0 && t->rows > 0) {
        m.cols = t->cols;
        m.rows = t->rows;
        m.sizeFromTelnet = true;
    }
}

// Where the slope starts: the quickest of the samples with the fewest bytes
// (the round trip's requests). A larger sample that comes quicker shows a
// line that moves in steps.
const LineSample* anchorOf(const std::vector<LineSample>& samples) {
    const LineSample* a = nullptr;
    for (const auto& s : samples)
        if (!a || s.bytes < a->bytes || (s.bytes == a->bytes && s.us < a->us)) a = &s;
    return a;
}

// The next block after one of size bytes with the time left: as large as
// the rest of the budget allows at the speed the samples show so far, at
// most sixteen times as large; 0 when no block that says more fits.
std::size_t nextBlock(const Probe& pr, std::size_t size, bool sampled, int64_t leftUs) {
    const LineSample* q = anchorOf(pr.samples);
    if (!sampled || !q) return size * 2;
    const LineSample& last = pr.samples.back();
    int64_t beyond = last.us - q->us, bytes = last.bytes - q->bytes;
    if (beyond < kBlockSaysLittleUs || bytes <= 0) return std::min(size * 8, kLastBlock);
    // The block's answer comes a round trip after its last byte.
    int64_t fits = (leftUs - q->us) * 9 / 10 * bytes / beyond;
    auto next = static_cast<std::size_t>(std::clamp<int64_t>(fits, 0, static_cast<int64_t>(std::min(size * 16, kLastBlock))));
    return next >= size + size / 2 ? next : 0;
}

// Blocks of growing size, each followed by a request, for about the
// line's budget; each answer is a sample of the line.
LineRate measureLine(Probe& pr, int cols, int64_t roundTripUs, int64_t waitUs) {
    // Blanks along row 1, each run ended by CR, so nothing wraps or scrolls
    // (of a screen whose width is unknown, 40 columns are assumed); every
    // answer is then on row 1.
    std::size_t run = static_cast<std::size_t>(cols >= 2 ? std::min(cols, 80) - 1 : 39);
    const Fits onFirstRow{.row = 1};
    if (!ask(pr, cursorTo(1, 1), waitUs, onFirstRow)) return {};
    const int64_t begin = nowUs();
    const int64_t budget = std::clamp(8 * roundTripUs, kLineBudgetMs * kUsPerMs, kLineBudgetMaxMs * kUsPerMs);
    std::string block;
    for (std::size_t size = kFirstBlock;;) {
        block.assign(size, ' ');
        for (std::size_t i = run; i < size; i += run + 1) block[i] = '\r';
        block.back() = '\r';
        // Twice the time the block should take at the speed seen so far.
        LineRate so = LineRateOf(pr.samples);
        int64_t expectUs = so.bps > 0 ? std::min<int64_t>(static_cast<int64_t>(size) * 10 * kUsPerSecond / so.bps, budget) : 0;
        // A block whose answer could come after the probe's end would reach the door as keys.
        if (nowUs() + waitUs + 2 * expectUs > pr.endUs) break;
        auto a = ask(pr, block, waitUs + 2 * expectUs, onFirstRow);
        if (!a) break;
        int64_t left = budget - (a->atUs - begin);
        if (left <= 0 || size >= kLastBlock) break;
        size = nextBlock(pr, size, a->sampled, left);
        if (!size) break;
    }
    return LineRateOf(pr.samples);
}

int64_t laterWait(int64_t roundTripUs) {
    return std::clamp(kLaterWaitMinUs + 4 * roundTripUs, kLaterWaitMinUs, kLaterWaitMaxUs);
}

std::string yesNo(int v) { return v == kNoAnswer ? "no answer" : v ? "yes" : "no"; }

std::string typesText(const std::vector<std::string>& types) {
    std::string t;
    for (const auto& name : types) {
        if (!t.empty()) t += "/";
        t += name;
    }
    if (t.size() > kMaxTypesText) t = t.substr(0, kMaxTypesText - 3) + "...";
    return t;
}

}  // namespace

LineRate LineRateOf(const std::vector<LineSample>& samples) {
    constexpr int64_t kBitUs = 10 * kUsPerSecond;  // bytes times this over microseconds: bps
    LineRate r;
    const LineSample* q = anchorOf(samples);
    if (!q) return r;
    const LineSample* largest = q;
    // What the line has certainly carried, in bps: every byte after a
    // sample's first in its time (a terminal may take the first at once).
    int64_t sure = 0;
    for (const auto& s : samples) {
        if (s.bytes > largest->bytes || (s.bytes == largest->bytes && s.us < largest->us)) largest = &s;
        if (s.us > 0 && s.bytes > 1) sure = std::max(sure, (s.bytes - 1) * kBitUs / s.us);
    }
    r.bps = sure > 0 ? sure : kNoAnswer;
    r.atLeast = true;
    const int64_t bytes = largest->bytes - q->bytes, span = largest->us - q->us;
    if (bytes <= 0 || span < kMinSpanUs) return r;
    // Every sample on or above the line from the anchor to the largest: a
    // sample below it shows a line that moves in steps, or an anchor that
    // came late itself.
    const int64_t tolerance = std::max(kGrainUs, span / 100);
    for (const auto& s : samples) {
        int64_t onLine = q->us + (s.bytes - q->bytes) * span / bytes;
        if (s.us < onLine - tolerance) return r;
    }
    r.bps = std::max(bytes * kBitUs / (span + kGrainUs), sure);
    r.atLeast = false;
    return r;
}

Measurement MeasureTerminal() {
    Measurement m;
    m.taken = true;
    Probe pr;
    const int64_t start = nowUs();
    pr.endUs = start + kProbeLimitMs * kUsPerMs;
    const platform::LineTerminal* term =
        platform::FossilAskTerminal(port()) ? platform::FossilTerminal(port()) : nullptr;
    m.telnetAsked = term != nullptr;

    // 1. ANSI. The first request may queue behind the door's earlier output.
    auto home = ask(pr, {}, kFirstAnswerMs * kUsPerMs - (nowUs() - start));
    if (!home) {
        send(kWipeRequest);
        awaitTelnet(term, start + kSilentLimitMs * kUsPerMs);
        takeTelnet(m, term);
        return m;
    }
    m.ansi = true;
    // 2. The round trip: the quickest of a few requests on the line now
    // idle, each on a row of its own so that a late answer is known.
    int64_t roundTrip = home->tookUs;
    bool idleAnswer = false;
    for (int i = 0; i < kRoundTrips && nowUs() - home->atUs < kRoundTripBudgetUs; ++i) {
        const int row = kRoundTripRow + i;
        auto a = ask(pr, cursorTo(row, 1), laterWait(roundTrip), Fits{.row = row});
        if (!a) continue;
        roundTrip = idleAnswer ? std::min(roundTrip, a->tookUs) : a->tookUs;
        idleAnswer = true;
    }
    m.roundTripUs = roundTrip;
    const int64_t waitUs = laterWait(m.roundTripUs);

    // 3. Screen size: the cursor as far down-right as it goes, then back.
    if (auto far = ask(pr, "\x1b[999;999H", waitUs, Fits{.minCol = 2})) {
        m.rows = far->row;
        m.cols = far->col;
    }
    pr.before = cursorTo(home->row, home->col);

    // 4. UTF-8: a two-byte character at column 1; what it left is wiped.
    std::string letter = cursorTo(kUtf8Row, 1);
    if (platform::FossilUtf8(port()))
        letter.push_back(static_cast<char>(kCp437Letter));
    else
        letter += kUtf8Letter;
    if (auto a = ask(pr, letter, waitUs, Fits{.row = kUtf8Row}); a && (a->col == 2 || a->col == 3)) m.utf8 = a->col == 2;
    pr.before = cursorTo(kUtf8Row, 1) + "  ";

    // 5. AVATAR: a move to a known cell; what a terminal without it shows of
    // the move is wiped.
    const Fits onAvatarRows{.row = kAvatarRow, .orRow = kAvatarFromRow};
    if (auto a = ask(pr, cursorTo(kAvatarFromRow, kAvatarFromCol) + std::string(kAvatarMove), waitUs, onAvatarRows))
        m.avatar = a->row == kAvatarRow && a->col == kAvatarCol;
    pr.before += cursorTo(kAvatarFromRow, kAvatarFromCol) + "    ";

    // 6. The line's throughput.
    LineRate line = measureLine(pr, m.cols, m.roundTripUs, waitUs);
    m.lineBps = line.bps;
    m.lineAtLeast = line.atLeast;
    // The last answer came after everything sent: the caller has it all.
    if (pr.lineIdle) io::ComLineCaughtUp();
    send(pr.before);
    awaitOwed(pr);

    awaitTelnet(term, start + kTelnetLimitMs * kUsPerMs);
    takeTelnet(m, term);
    return m;
}

void HoldTypedAhead() {
    uint8_t buf[4096];
    std::size_t n = platform::FossilTakeInput(port(), buf, sizeof buf);
    Measured.typedAhead.append(reinterpret_cast<const char*>(buf), n);
}

void ReturnTypedAhead() {
    std::string& held = Measured.typedAhead;
    platform::FossilUnreadInput(port(), reinterpret_cast<const uint8_t*>(held.data()), held.size());
    held.clear();
}

void ApplyMeasurement(Measurement& m, bool writeBack) {
    auto& s = Session;
    if (m.ansi) {
        s.ansi = true;
        if (writeBack)
            s.exitInfo.set(exitinfo::attribute,
                           static_cast<uint8_t>(s.exitInfo.get(exitinfo::attribute) | exitinfo::kAnsiBit));
    }
    if (m.avatar != kNoAnswer) {
        s.avatar = m.avatar == 1;
        if (writeBack) {
            uint8_t a2 = s.exitInfo.get(exitinfo::attribute2);
            a2 = s.avatar ? a2 | exitinfo::kAvatarBit : a2 & ~exitinfo::kAvatarBit;
            s.exitInfo.set(exitinfo::attribute2, a2);
        }
    }
    if (m.utf8 == 1 && !platform::FossilUtf8(port())) {
        platform::FossilUtf8On(port());
        m.utf8Switched = platform::FossilUtf8(port());
    }
}

std::string MeasurementLogText(const Measurement& m) {
    std::string t = "Measured: ANSI " + std::string(m.ansi ? "yes" : "no answer");
    t += ", AVATAR " + yesNo(m.avatar);
    t += ", UTF-8 " + yesNo(m.utf8);
    if (m.utf8Switched) t += " (line switched to UTF-8)";
    t += ", screen " + (m.cols > 0 ? std::to_string(m.cols) + "x" + std::to_string(m.rows) : "no answer");
    t += ", TTYPE " + (!m.telnetAsked      ? std::string("not asked")
                       : m.types.empty() ? std::string("no answer")
                                         : typesText(m.types));
    t += ", round trip " + (m.roundTripUs >= 0 ? std::to_string((m.roundTripUs + 500) / 1000) + " ms" : "no answer");
    t += ", line " + (m.lineBps <= 0     ? std::string("no answer")
                      : m.lineAtLeast ? "at least " + std::to_string(m.lineBps) + " bps"
                                      : std::to_string(m.lineBps) + " bps");
    if (!m.ansi) t += "; judged by the record";
    return t;
}

}  // namespace zt::kit
