#include "door/measure.h"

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

namespace zt::door {

using host::Session;
namespace exitinfo = host::exitinfo;

Measurement Measured;

namespace {

constexpr int64_t kUsPerMs = 1000;
// Later requests wait this long at least and at most, and longer the slower
// the first answer came.
constexpr int64_t kLaterWaitMinUs = 500 * kUsPerMs, kLaterWaitMaxUs = 2000 * kUsPerMs;
constexpr std::size_t kFirstBlock = 16, kLastBlock = std::size_t{1} << 20;
constexpr std::size_t kMaxTypesText = 60;

constexpr std::string_view kRequest = "\x1b[6n";
// A two-byte UTF-8 character (e acute), and the same letter in CP437 for a
// line that turns door bytes into UTF-8 itself.
constexpr std::string_view kUtf8Letter = "\xC3\xA9";
constexpr uint8_t kCp437Letter = 0x82;
constexpr int kUtf8Row = 2;
// From row 5, column 10 an AVATAR move to row 3, column 4. A terminal
// without AVATAR ignores ^V, ETX and EOT and takes ^H as a backspace.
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

// Rows an answer may be on; an answer elsewhere is a late one to an earlier
// request, taken out and passed over. Null: any row.
using RowFits = bool (*)(int row);

// Waits until deadline for a cursor-position answer and takes it out of the
// caller's input; whatever else the caller sent stays where it was.
std::optional<Answer> awaitAnswer(int64_t deadlineUs, RowFits fits = nullptr) {
    uint8_t buf[4096];  // on the stack: no page of its own between measures
    for (;;) {
        std::size_t n = platform::FossilPeekInput(port(), buf, sizeof buf);
        std::size_t at = 0, len = 0;
        Answer a;
        if (findAnswer(buf, n, at, len, a)) {
            a.atUs = nowUs();
            platform::FossilCutInput(port(), at, len);
            if (!fits || fits(a.row)) return a;
            continue;
        }
        int64_t left = deadlineUs - nowUs();
        if (left <= 0 || !io::ComCarrier()) return std::nullopt;
        platform::FossilWaitInput(port(), static_cast<int>(std::min<int64_t>((left + kUsPerMs - 1) / kUsPerMs, 50)));
    }
}

// Answers waiting before a request is sent cannot be its answer: taken out.
void dropStaleAnswers() {
    uint8_t buf[4096];  // on the stack: no page of its own between measures
    std::size_t n = platform::FossilPeekInput(port(), buf, sizeof buf), at = 0, len = 0;
    Answer a;
    while (findAnswer(buf, n, at, len, a)) {
        platform::FossilCutInput(port(), at, len);
        std::memmove(buf + at, buf + at + len, n - at - len);
        n -= len;
    }
}

std::optional<Answer> ask(std::string_view before, int64_t waitUs, RowFits fits = nullptr) {
    dropStaleAnswers();
    send(before);
    send(kRequest);
    return awaitAnswer(nowUs() + waitUs, fits);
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
        platform::FossilWaitInput(port(), static_cast<int>(std::min<int64_t>((left + kUsPerMs - 1) / kUsPerMs, 50)));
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

// Blocks of growing size, each followed by a request: the time to the
// answer less the round trip is the time the block took on the line. The
// last block measured counts, as the largest it has the smallest error.
int64_t measureLine(int64_t roundTripUs, int cols, int64_t waitUs) {
    // Blanks along row 1, each run ended by CR, so nothing wraps or scrolls
    // (of a screen whose width is unknown, 40 columns are assumed); every
    // answer is then on row 1.
    std::size_t run = static_cast<std::size_t>(cols >= 2 ? std::min(cols, 80) - 1 : 39);
    auto onFirstRow = [](int row) { return row == 1; };
    // Each block starts on an idle line: the move's own answer says so.
    if (!ask(cursorTo(1, 1), waitUs, onFirstRow)) return kNoAnswer;
    int64_t begin = nowUs(), budget = kLineBudgetMs * kUsPerMs;
    int64_t bps = kNoAnswer, lowerBound = kNoAnswer;
    std::string block;
    for (std::size_t size = kFirstBlock;; size *= 2) {
        block.assign(size, ' ');
        for (std::size_t i = run; i < size; i += run + 1) block[i] = '\r';
        block.back() = '\r';
        // Twice the time the block should take at the speed so far, within limits.
        int64_t expectUs = bps > 0 ? std::min(static_cast<int64_t>(size) * 10 * 1'000'000 / bps, budget) : 0;
        int64_t sent = nowUs();
        auto a = ask(block, waitUs + 2 * expectUs, onFirstRow);
        if (!a) break;
        int64_t took = a->atUs - sent;
        int64_t onLine = took - roundTripUs;
        if (onLine > 0)
            bps = static_cast<int64_t>(size) * 10 * 1'000'000 / onLine;
        else if (took > 0)
            lowerBound = static_cast<int64_t>(size) * 10 * 1'000'000 / took;
        int64_t spent = a->atUs - begin;
        // The next block takes about twice as long: stop before it would
        // carry the measure far past its budget.
        if (spent >= budget || size >= kLastBlock || spent + 2 * took > budget * 3 / 2) break;
    }
    // A line so fast that the round trip hides every block: at least this.
    return bps > 0 ? bps : lowerBound;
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

Measurement MeasureTerminal() {
    Measurement m;
    m.taken = true;
    int64_t start = nowUs();
    const platform::LineTerminal* term =
        platform::FossilAskTerminal(port()) ? platform::FossilTerminal(port()) : nullptr;

    // 1. ANSI, and the round trip of a request.
    int64_t sent = nowUs();
    auto home = ask({}, kFirstAnswerMs * kUsPerMs - (sent - start));
    if (!home) {
        send(kWipeRequest);
        awaitTelnet(term, start + kSilentLimitMs * kUsPerMs);
        takeTelnet(m, term);
        return m;
    }
    m.ansi = true;
    // The first request may have queued behind the door's earlier output;
    // a second one on the line now idle gives the round trip itself.
    m.roundTripUs = home->atUs - sent;
    sent = nowUs();
    if (auto again = ask({}, laterWait(m.roundTripUs))) m.roundTripUs = again->atUs - sent;
    int64_t waitUs = laterWait(m.roundTripUs);

    // 2. Screen size: the cursor as far down-right as it goes, then back.
    if (auto far = ask("\x1b[999;999H", waitUs)) {
        m.rows = far->row;
        m.cols = far->col;
    }
    send(cursorTo(home->row, home->col));

    // 3. UTF-8: a two-byte character at column 1.
    std::string letter = cursorTo(kUtf8Row, 1);
    if (platform::FossilUtf8(port()))
        letter.push_back(static_cast<char>(kCp437Letter));
    else
        letter += kUtf8Letter;
    auto onUtf8Row = [](int row) { return row == kUtf8Row; };
    if (auto a = ask(letter, waitUs, onUtf8Row); a && (a->col == 2 || a->col == 3)) m.utf8 = a->col == 2;

    // 4. AVATAR: a move to a known cell.
    auto onAvatarRows = [](int row) { return row == kAvatarRow || row == kAvatarFromRow; };
    if (auto a = ask(cursorTo(kAvatarFromRow, kAvatarFromCol) + std::string(kAvatarMove), waitUs, onAvatarRows))
        m.avatar = a->row == kAvatarRow && a->col == kAvatarCol;

    // 5. The line's throughput.
    m.lineBps = measureLine(m.roundTripUs, m.cols, waitUs);

    awaitTelnet(term, start + kSilentLimitMs * kUsPerMs);
    takeTelnet(m, term);
    return m;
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
    t += ", TTYPE " + (m.types.empty() ? std::string("no answer") : typesText(m.types));
    t += ", round trip " + (m.roundTripUs >= 0 ? std::to_string((m.roundTripUs + 500) / 1000) + " ms" : "no answer");
    t += ", line " + (m.lineBps > 0 ? std::to_string(m.lineBps) + " bps" : "no answer");
    if (!m.ansi) t += "; judged by the record";
    return t;
}

PString SpeedText(int64_t bps) {
    if (bps < 1'000'000) return host::NumStr(static_cast<int32_t>(bps));
    return host::NumStr(static_cast<int32_t>(std::min<int64_t>(bps / 1'000'000, 99999))) + "M";
}

int64_t ConnectSpeed() {
    if (Measured.lineBps > 0) return Measured.lineBps;
    return Session.exitInfo.get(exitinfo::baudRate);
}

PString ConnectSpeedText() {
    if (Measured.lineBps > 0) return SpeedText(Measured.lineBps);
    return host::NumStr(Session.exitInfo.get(exitinfo::baudRate));
}

}  // namespace zt::door
