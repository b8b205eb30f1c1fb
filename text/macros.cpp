/*
 * Supplies the text for the letter that follows ^K or ^F in door text. The usual source is a field
 * of the session's exit record; a few letters look into message-base or group files, which are
 * opened and closed within the call and give "0" or an empty string when they do not open. MacroF
 * only reads. Some MacroK letters act instead: they drop the line, clear to the end of the row or
 * start a collection in the shared Expander buffers, and return an empty string.
 */
#include "text/macros.h"

#include <cstdint>
#include <limits>

#include "host/records.h"
#include "host/state.h"
#include "host/strutil.h"
#include "host/syslog.h"
#include "io/port.h"
#include "io/screen.h"
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "text/expander.h"
#include "text/language.h"

namespace zt::text {

namespace {

using host::NumStr;
using host::Session;
namespace ei = host::exitinfo;

constexpr uint8_t kReadDenyWrite = platform::omRead | platform::shDenyWrite;

constexpr PromptId kPromptOn = 117;
constexpr PromptId kPromptOff = 118;
constexpr PromptId kPromptSunday = 251;
// Added to a format number that counts from 1: format 1 is prompt 477, "DD-MM-YY", and format 4 is
// prompt 480, "DD-Mmm-YY".
constexpr PromptId kPromptDateFormatBase = 476;
constexpr PromptId kPromptNoText = 489;
// Added to a code that counts from 0: 651 "Unknown", 652 "Male", 653 "Female".
constexpr PromptId kPromptSexBase = 651;

// The placeholder a collection starts with; the expander removes it.
constexpr const char* kCollecting = "x";

PString onOff(bool on) { return PromptText(on ? kPromptOn : kPromptOff); }

// A date field in the caller's own date format.
PString dateField(host::Str field) { return host::formatDate(Session.exitInfo.get(field), 0); }

// Zero and below show as "0"; so does a quotient whose divisor is zero, as a
// damaged record (a count of -1) would give. Worked in 64 bits so that no pair
// of stored counts can overflow the division.
PString ratio(host::I32 dividend, host::I32 divisor) {
    // The added 1 lets a count of zero divide: 10 downloads against 4 uploads give 10 / 5 = 2, and
    // against none 10 / 1 = 10.
    int64_t d = static_cast<int64_t>(Session.exitInfo.get(divisor)) + 1;
    if (d == 0) return NumStr(0);
    int64_t q = Session.exitInfo.get(dividend) / d;
    // Reached only by a dividend of -2147483648 over a stored count of -2: the quotient is
    // 2147483648, one more than a signed 32-bit number holds.
    if (q > std::numeric_limits<int32_t>::max()) q = std::numeric_limits<int32_t>::max();
    return NumStr(static_cast<int32_t>(q < 0 ? 0 : q));
}

// The weekday prompts run from Sunday at 251 to Saturday at 257, and the remainder keeps the
// number in that range.
PString weekdayName() {
    return PromptText(static_cast<PromptId>(kPromptSunday + platform::Now().dayOfWeek % 7));
}

PString msgBaseDir() { return host::DirWithSlash(Session.config.get(host::configra::msgBasePath)); }

// One of the three counts in MsgInfo.Bbs's first record; "0" when the file
// does not open or is shorter than one record.
PString msgInfoWord(std::size_t offset) {
    platform::DosFile f;
    if (platform::Reset(f, msgBaseDir() + "MsgInfo.Bbs", kReadDenyWrite, host::msginfo::kSize) != platform::ioOk)
        return NumStr(0);
    uint8_t rec[host::msginfo::kSize];
    uint32_t got = 0;
    int r = platform::BlockRead(f, rec, 1, &got);
    platform::Close(f);
    if (r != platform::ioOk || got != 1) return NumStr(0);
    // Low byte first. Both offset and offset + 1 must lie within the record; MacroK passes 0, 2
    // and 4.
    return NumStr(rec[offset] | rec[offset + 1] << 8);
}

// The number of whole user records in Users.Bbs; "0" when it does not open.
PString userCount() {
    platform::DosFile f;
    if (platform::Reset(f, msgBaseDir() + "Users.Bbs", kReadDenyWrite, host::usersbbs::kSize) != platform::ioOk)
        return NumStr(0);
    int64_t records = 0;
    platform::FileSize(f, records);
    platform::Close(f);
    if (records > std::numeric_limits<int32_t>::max()) records = std::numeric_limits<int32_t>::max();
    return NumStr(static_cast<int32_t>(records));
}

// The name of group n from FGROUPS.RA or MGROUPS.RA (kind 'F' or 'M'), looked
// for in the start directory, then the system directory. Empty when neither
// opens or the group has no whole record (group 0, or past the end).
PString groupName(uint8_t kind, uint16_t group) {
    PString name;
    name.push_back(kind);
    name += "GROUPS.RA";
    platform::DosFile f;
    if (platform::Reset(f, Session.workDir + name, kReadDenyWrite, host::groupsra::kSize) != platform::ioOk &&
        platform::Reset(f, Session.systemDir + name, kReadDenyWrite, host::groupsra::kSize) != platform::ioOk)
        return {};
    host::Record<host::groupsra::kSize> rec;
    uint32_t got = 0;
    // Groups count from 1 and records from 0, so group 3 is record 2. Testing the group first
    // keeps group 0 from seeking to -1. The outcome waits in ok so that the file is closed whether
    // or not the read worked.
    bool ok = group >= 1 && platform::Seek(f, group - 1) == platform::ioOk &&
              platform::BlockRead(f, rec.data(), 1, &got) == platform::ioOk && got == 1;
    platform::Close(f);
    return ok ? rec.get(host::groupsra::name) : PString();
}

// A name without a space comes back whole; one that starts with a space gives an empty string.
PString firstWord(const PString& name) {
    std::size_t space = name.find(' ');
    return space == PString::npos ? name : name.substr(0, space);
}

}  // namespace

// Answers one ^K letter, in either case. An empty string can mean that the letter acted, that its
// field is empty or that it has no macro; the caller cannot tell these apart.
PString MacroK(uint8_t letter) {
    const auto& x = Session.exitInfo;
    switch (host::UpCaseChar(letter)) {
        case '1': return NumStr(x.get(ei::kValue1));
        case '2': return NumStr(x.get(ei::kValue2));
        case 'A': return NumStr(x.get(ei::totalCalls));
        case 'B': return x.get(ei::lastCallerName);
        case 'C': return msgInfoWord(4);
        case 'D': return msgInfoWord(0);
        case 'E': return msgInfoWord(2);
        case 'F': return NumStr(x.get(ei::kValueF));
        case 'G': return weekdayName();
        case 'S': return weekdayName().substr(0, 3);
        case 'H': return userCount();
        case 'I': return host::TimeStr(false, false);
        case 'J': return host::formatDate(host::DateStr(), 0);
        // Read at the field's offset as a signed 16-bit number, so a stored 0xFFFF shows as -1.
        case 'M': return NumStr(x.get(host::I16{ei::minutesUsed.off}));
        case 'N':
        case 'P': return PString("00");
        case 'O': return NumStr(x.get(ei::timeLeft));
        case 'R': return NumStr(x.get(ei::baudRate));
        case 'V': return x.get(ei::eventTime);
        case 'W': return host::PadLeftWith(NumStr(Session.nodeNumber), 2, '0');
        case 'X':
            if (!Session.localMode) io::ComSetDtr(false);
            return {};
        // A non-empty buffer is the sign of a running collection, which ExpandControlBusy tests
        // for, so the placeholder has to go in before the first real character arrives. The same
        // holds for the prompt and file buffers below.
        case '[': Expander.attrBuffer = kCollecting; return {};
        case '\\': io::DoorClrEol(); return {};
        case ']': Expander.promptBuffer = kCollecting; return {};
        case '!': Expander.fileBuffer = kCollecting; return {};
        default: return {};
    }
}

PString MacroF(uint8_t letter) {
    const auto& x = Session.exitInfo;
    // Folding has to come first: the cases below list capitals only, and the flag index is worked
    // out from the capital. Bytes outside a to z pass unchanged.
    if (letter >= 'a' && letter <= 'z') letter = static_cast<uint8_t>(letter - 'a' + 'A');
    switch (letter) {
        case 'A': return x.get(ei::userName);
        case 'W': return firstWord(x.get(ei::userName));
        case 'B': return x.get(ei::userLocation);
        case 'C': return PString("Unknown");
        case 'D': return x.get(ei::dataPhone);
        case 'E': return x.get(ei::voicePhone);
        case 'F': return dateField(ei::lastCallDate);
        case 'G': return x.get(ei::lastCallTime);
        case 'H':
        case 'I':
        case 'J':
        // H to K select flag sets 0 to 3, which the status bar labels A to D: J gives 'J' - 'H' =
        // 2, set C.
        case 'K': return host::flagSetText(x.get(ei::flags(letter - 'H')));
        case 'L': return NumStr(x.get(ei::netmailCredit));
        case 'M': return NumStr(x.get(ei::msgsPosted));
        case 'N': return NumStr(x.get(ei::highRead));
        case 'O': return NumStr(x.get(ei::securityLevel));
        case 'P': return NumStr(x.get(ei::timesCalled));
        case 'Q': return NumStr(x.get(ei::uploadFiles));
        case 'R': return NumStr(x.get(ei::uploadKb));
        case 'S': return NumStr(x.get(ei::downloadFiles));
        case 'T': return NumStr(x.get(ei::downloadKb));
        case 'U': return NumStr(x.get(host::I16{ei::minutesUsed.off}));
        case 'V': return NumStr(x.get(ei::screenLength));
        case '?': return ratio(ei::downloadFiles, ei::uploadFiles);
        case '@': return ratio(ei::downloadKb, ei::uploadKb);
        // Each letter from here to '(' tests one bit and shows the "on" prompt when it is set. The
        // letters do not follow the order of the bits, so the mask has to be taken from the case
        // itself.
        case 'X': return onOff(x.get(ei::attribute) & 0x08);
        case 'Y': return onOff(x.get(ei::attribute) & 0x04);
        case 'Z': return onOff(x.get(ei::attribute) & 0x02);
        case '0': return onOff(x.get(ei::attribute) & 0x40);
        case '1': return onOff(x.get(ei::attribute) & 0x80);
        case '2': return onOff(x.get(ei::attribute2) & 0x01);
        case '8': return onOff(x.get(ei::attribute2) & 0x02);
        case ';': return onOff(x.get(ei::attribute2) & 0x04);
        case '(': return onOff(x.get(ei::attribute2) & 0x80);
        case '3': return x.get(ei::userHandle);
        case '4': return dateField(ei::firstCallDate);
        case '5': return dateField(ei::birthDate);
        case '6': return dateField(ei::extraDate);
        case '<': return PromptText(static_cast<PromptId>(kPromptDateFormatBase + x.get(ei::dateFormat)));
        // '=' tells whether the fourth user text is filled in; '>' shows it, or prompt 489 when it
        // is empty.
        case '=': return onOff(!x.get(ei::userText4).empty());
        case '>': {
            PString t = x.get(ei::userText4);
            return t.empty() ? PromptText(kPromptNoText) : t;
        }
        case '\'': return PromptText(static_cast<PromptId>(kPromptSexBase + x.get(ei::sexCode)));
        case '!': return PString::ofChar(x.get(ei::kChar));
        case '$': return x.get(ei::userText1);
        case '%': return x.get(ei::userText2);
        case '&': return x.get(ei::userText3);
        case '[': return NumStr(x.get(ei::downloadLimit));
        case '\\': return Language.record.name;
        case ']': return x.get(ei::userComment);
        case '*': return NumStr(x.get(ei::fileGroup));
        case '+': return NumStr(x.get(ei::msgGroup));
        // The group number is looked up in a file at each use, while '*' and '+' show the bare
        // number.
        case '#': return groupName('F', x.get(ei::fileGroup));
        case ')': return groupName('M', x.get(ei::msgGroup));
        default: return {};
    }
}

}  // namespace zt::text
