#include "host/syslog.h"

#include <string>

#include "host/hooks.h"
#include "host/state.h"
#include "host/strutil.h"
#include "platform/runtime.h"
#include "platform/textio.h"

namespace zt::host {

PString LogFileName(const PString& configured, int node) {
    PString name = host::UpCaseStr(configured);
    if (std::size_t at = name.find("*N"); at != PString::npos) {
        name.erase(at, 2);
        name.insert(at, host::NumStr(node));
    }
    return name;
}

int writeLogLine(const PString& text) {
    auto& s = Session;
    platform::TextRec t;
    platform::AssignText(t, LogFileName(s.config.get(configra::logFileName), s.nodeNumber));
    // Appended to, and created when missing, without ever truncating: a log
    // that cannot be opened loses this line, not its earlier ones, and nodes
    // creating it at the same moment keep each other's lines. A log name that
    // is a stranger's link (or a hard link) is refused, said once a name.
    std::string why;
    if (int r = platform::AppendLog(t, why)) {
        static std::string said;
        if (!why.empty() && why != said) platform::ReportOnStderr("the system log " + why);
        if (!why.empty()) said = why;
        return r;
    }

    bool shortLog = s.config.get(configra::shortLog) != 0;
    std::string line = "> ";
    if (!shortLog) line += formatDate(host::DateStr(), 4).substr(0, 6).str() + " ";
    line += host::TimeStr(true, false).str() + " ";
    line += shortLog ? std::string(" ") : "RA" + host::PadLeftWith(host::NumStr(s.nodeNumber), 2, '0').str() + " ";
    // The text stays one line of text: a line end, a ^Z (which would end the
    // log for its readers and be cut at the next append) or another control
    // byte in it becomes a space.
    for (std::size_t i = 0; i < text.size(); ++i)
        line += text[i] < 0x20 || text[i] == 0x7F ? ' ' : static_cast<char>(text[i]);
    // One statement, written whole when the file closes, so that lines of
    // nodes sharing the log never interleave.
    platform::WriteLn(t, std::string_view(line));
    int r = platform::TakeIoResult(t);
    int c = platform::CloseText(t);
    return r ? r : c;
}

PString formatDate(const PString& date, uint8_t format) {
    PStr<8> d = date;
    auto part = [&](std::size_t from, std::size_t n) { return d.substr(from - 1, n); };
    int32_t month = host::StrNum(part(1, 2)), day = host::StrNum(part(4, 2)), year = host::StrNum(part(7, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31 || year >= 100) return PString("Invalid  ");
    if (format == 0) format = Session.exitInfo.get(exitinfo::dateFormat);
    if (format == 0 || format > 4) format = 4;
    switch (format) {
        case 1: return PString(part(4, 2)) + "-" + part(1, 2) + "-" + part(7, 2) + " ";
        case 2: return PString(part(1, 2)) + "-" + part(4, 2) + "-" + part(7, 2) + " ";
        case 3: return PString(part(7, 2)) + "-" + part(1, 2) + "-" + part(4, 2) + " ";
        default: {
            PString name = Hooks.promptText ? Hooks.promptText(static_cast<uint16_t>(383 + month)) : PString();
            return PString(part(4, 3)) + name + part(6, 3);
        }
    }
}

}  // namespace zt::host
