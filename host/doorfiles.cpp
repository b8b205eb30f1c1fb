#include "host/doorfiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/records.h"
#include "platform/safefile.h"

namespace zt::host {

std::string UpperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

std::string TrimBlanks(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// The file's lines without their terminators; a final terminator ends the
// last line rather than starting an empty one.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string l = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    return lines;
}

std::string ReadWholeFile(const std::string& path, bool& ok) {
    std::string text, why;
    ok = platform::ReadPlainFile(path, text, kWholeFileLimit, why);
    return text;
}

std::string DirOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

namespace ei = host::exitinfo;

std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A caller's text as the records hold it: control characters become spaces
// and the text is cut to the field's capacity.
std::string field(const std::string& s, std::size_t cap) {
    std::string out = TrimBlanks(s);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    if (out.size() > cap) out.resize(cap);
    return out;
}

uint16_t clamp16(unsigned long v) { return v > 65535 ? 65535 : static_cast<uint16_t>(v); }

// Reads the fields of one drop file in order, remembering the first problem.
struct LineReader {
    const std::vector<std::string>& lines;
    std::string error;

    const std::string& text(std::size_t n) const { return lines[n - 1]; }
    // A whole number at the start of line n (after blanks), followed by
    // nothing or by the rest of the line when rest is allowed.
    unsigned long number(std::size_t n, const char* what, bool rest = false) {
        std::string t = TrimBlanks(text(n));
        std::size_t i = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        if (i == 0 || i > 9 || (!rest && i != t.size())) {
            if (error.empty())
                error = "line " + std::to_string(n) + " (" + what + ") is not a number: \"" + field(t, 40) + "\"";
            return 0;
        }
        return std::stoul(t.substr(0, i));
    }
    // A whole number with an optional minus sign on line n.
    long signedNumber(std::size_t n, const char* what) {
        std::string t = TrimBlanks(text(n));
        bool minus = !t.empty() && t[0] == '-';
        std::size_t i = minus ? 1 : 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        if (i == (minus ? 1u : 0u) || i > 10 || i != t.size()) {
            if (error.empty())
                error = "line " + std::to_string(n) + " (" + what + ") is not a number: \"" + field(t, 40) + "\"";
            return 0;
        }
        long v = std::stol(t.substr(minus ? 1 : 0, i));
        return minus ? -v : v;
    }
    // "COMn" or "COMn:" on line n; the port number.
    unsigned long comPort(std::size_t n) {
        std::string t = UpperAscii(TrimBlanks(text(n)));
        if (!t.empty() && t.back() == ':') t.pop_back();
        std::size_t i = 3;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        if (t.rfind("COM", 0) != 0 || t.size() == 3 || i != t.size() || t.size() > 6) {
            if (error.empty()) error = "line " + std::to_string(n) + " is not a COM port: \"" + field(t, 40) + "\"";
            return 0;
        }
        return std::stoul(t.substr(3));
    }
    std::string name(std::size_t n) {
        std::string t = field(text(n), ei::userName.cap);
        if (t.empty() && error.empty()) error = "line " + std::to_string(n) + " (caller's name) is empty";
        return t;
    }
    // Line n, or empty where the file is shorter (the optional lines at the
    // end of a format that grew over the years).
    std::string optional(std::size_t n) const { return n <= lines.size() ? lines[n - 1] : std::string(); }
    // The whole number that starts optional line n, 0 where there is none:
    // for the record's counters, which never stop a call.
    uint32_t count(std::size_t n) const {
        std::string t = TrimBlanks(optional(n));
        std::size_t i = 0;
        while (i < t.size() && i < 9 && t[i] >= '0' && t[i] <= '9') ++i;
        return i ? static_cast<uint32_t>(std::stoul(t.substr(0, i))) : 0;
    }
    // A date on optional line n (MM/DD/YY, MM-DD-YY or MM/DD/YYYY, a time
    // before or after it allowed) as the record holds dates, MM-DD-YY; empty
    // where the line holds none.
    std::string date(std::size_t n) const {
        const std::string t = optional(n);
        for (std::size_t i = 0; i + 8 <= t.size(); ++i) {
            auto digit = [&](std::size_t k) { return t[i + k] >= '0' && t[i + k] <= '9'; };
            char sep = t[i + 2];
            if (!digit(0) || !digit(1) || (sep != '/' && sep != '-') || t[i + 5] != sep || !digit(3) || !digit(4) ||
                !digit(6) || !digit(7))
                continue;
            if (i > 0 && t[i - 1] >= '0' && t[i - 1] <= '9') continue;
            std::size_t year = i + 6;
            if (i + 10 <= t.size() && t[i + 8] >= '0' && t[i + 8] <= '9' && t[i + 9] >= '0' && t[i + 9] <= '9')
                year = i + 8;  // four digits: the last two
            return t.substr(i, 2) + "-" + t.substr(i + 3, 2) + "-" + t.substr(year, 2);
        }
        return {};
    }
    std::string phone(std::size_t n) const { return field(optional(n), ei::dataPhone.cap); }
};

// DOOR.SYS and DORINFOn.DEF say COM0 for the sysop's own call; anything else
// is a caller that the BBS puts on the door's standard input and output.
void lineFromComPort(unsigned long port, DropCaller& c) {
    if (port == 0 && c.speed == 0) {
        c.line.clear();
        return;
    }
    if (c.speed == 0) c.speed = kUnknownRemoteSpeed;
    c.line = "stdio";
}

std::string parseDoor32(LineReader& r, DropCaller& c, const DropHints& hints) {
    if (r.lines.size() < 11) return "truncated: " + std::to_string(r.lines.size()) + " lines, DOOR32.SYS has 11";
    unsigned long type = r.number(1, "comm type");
    // With the line given on the command line the handle is not used.
    long handle = hints.lineGiven ? -1 : r.signedNumber(2, "comm handle");
    c.speed = clamp16(r.number(3, "baud rate"));
    // Line 4 names the BBS software, unless the sysop named it.
    if (hints.software.empty()) c.writer = DropWriterFor(field(r.text(4), 40));
    c.name = r.name(6);
    c.handle = field(r.text(7), ei::userHandle.cap);
    c.security = clamp16(r.number(8, "security level"));
    unsigned long timeLeft = r.number(9, "time left");
    unsigned long emulation = r.number(10, "emulation");
    unsigned long node = r.number(11, "node");
    if (!r.error.empty()) return r.error;
    if (type > 2) return "line 1 (comm type) must be 0, 1 or 2, not " + std::to_string(type);
    c.timeLeft = clamp16(c.writer.timeInSeconds ? timeLeft / 60 : timeLeft);
    // 1 ANSI, 2 AVATAR, 3 RIP, 4 extended graphics (and whatever a BBS adds
    // after them): all ANSI terminals, AVATAR ones speak ANSI as well.
    c.ansi = emulation >= 1;
    c.avatar = emulation == 2;
    c.node = static_cast<uint8_t>(node >= 1 && node <= 250 ? node : 1);
    if (c.handle.empty()) c.handle = c.name;
    if (type == 0) {
        lineFromComPort(0, c);
    } else {
        if (c.speed == 0) c.speed = kUnknownRemoteSpeed;
        if (handle < 0)
            c.line = "stdio";  // no handle passed: the caller is on standard input/output
        else if (type == 1 || c.writer.relaySocket)
            c.line = "fd:" + std::to_string(handle);  // the BBS drives the line and its telnet
        else
            c.line = "telnet-fd:" + std::to_string(handle);  // the raw telnet socket: the door speaks telnet
    }
    return {};
}

std::string parseDoorSys(LineReader& r, DropCaller& c) {
    if (r.lines.size() < 31) return "truncated: " + std::to_string(r.lines.size()) + " lines, DOOR.SYS has 31 or 52";
    unsigned long port = r.comPort(1);
    c.speed = clamp16(r.number(2, "baud rate"));
    unsigned long node = r.number(4, "node");
    c.name = r.name(10);
    c.location = field(r.text(11), ei::userLocation.cap);
    c.security = clamp16(r.number(15, "security level"));
    c.timeLeft = clamp16(r.number(19, "minutes left"));
    std::string graphics = UpperAscii(TrimBlanks(r.text(20)));
    std::string pageLength = TrimBlanks(r.text(21));
    if (!r.error.empty()) return r.error;
    c.ansi = graphics == "GR" || graphics == "RIP";
    c.screenLength = 24;
    if (!pageLength.empty() && pageLength.find_first_not_of("0123456789") == std::string::npos && pageLength.size() < 6)
        c.screenLength = clamp16(std::stoul(pageLength));
    c.node = static_cast<uint8_t>(node >= 1 && node <= 250 ? node : 1);
    c.handle = r.lines.size() >= 36 ? field(r.text(36), ei::userHandle.cap) : std::string();
    if (c.handle.empty()) c.handle = c.name;
    c.voicePhone = r.phone(12);
    c.dataPhone = r.phone(13);
    c.timesCalled = r.count(16);
    c.lastCallDate = r.date(17);
    // The 52-line form goes on with the totals and the birth date.
    if (r.lines.size() >= 52) {
        c.uploadFiles = r.count(28);
        c.downloadFiles = r.count(29);
        c.birthDate = r.date(32);
        c.uploadKb = r.count(48);
        c.downloadKb = r.count(49);
    }
    lineFromComPort(port, c);
    return {};
}

std::string parseDorInfo(LineReader& r, DropCaller& c) {
    if (r.lines.size() < 12) return "truncated: " + std::to_string(r.lines.size()) + " lines, DORINFOn.DEF has 12 or 13";
    unsigned long port = r.comPort(4);
    c.speed = clamp16(r.number(5, "baud rate", true));
    std::string first = field(r.text(7), ei::userName.cap), last = field(r.text(8), ei::userName.cap);
    c.location = field(r.text(9), ei::userLocation.cap);
    unsigned long graphics = r.number(10, "graphics");
    c.security = clamp16(r.number(11, "security level"));
    c.timeLeft = clamp16(r.number(12, "minutes left"));
    if (!r.error.empty()) return r.error;
    if (first.empty()) return "line 7 (caller's first name) is empty";
    c.name = field(last.empty() ? first : first + " " + last, ei::userName.cap);
    c.handle = c.name;
    // 1 and 2 are ANSI (2 with colour) in most families; 2 is AVATAR only
    // where the writer is known to mean it.
    c.ansi = graphics >= 1;
    c.avatar = graphics == 2 && c.writer.dorInfoAvatar;
    // DORINFOn.DEF carries the node in its name.
    std::string base = UpperAscii(baseName(c.path));
    c.node = 1;
    if (base.size() == 12 && base[7] >= '1' && base[7] <= '9') c.node = static_cast<uint8_t>(base[7] - '0');
    lineFromComPort(port, c);
    return {};
}

// "TRUE" or "FALSE" on line n, as Spitfire writes its switches.
bool isTrue(const std::string& t) { return UpperAscii(TrimBlanks(t)) == "TRUE"; }

// CHAIN.TXT, written by WWIV: the alias and the real name, the screen, the
// time allowed in seconds, "KB" for the speed of a local login.
std::string parseChainTxt(LineReader& r, DropCaller& c) {
    if (r.lines.size() < 22) return "truncated: " + std::to_string(r.lines.size()) + " lines, CHAIN.TXT has 31";
    c.handle = field(r.text(2), ei::userHandle.cap);
    c.name = field(r.text(3), ei::userName.cap);
    if (c.name.empty()) c.name = c.handle;
    if (c.name.empty()) r.name(3);  // the error: no name at all
    c.lastCallDate = r.date(8);
    unsigned long rows = r.number(10, "screen rows");
    c.security = clamp16(r.number(11, "security level"));
    unsigned long ansi = r.number(14, "ANSI");
    // Seconds, which WWIV may write with decimals: the whole seconds count.
    unsigned long timeSeconds = r.number(16, "time allowed in seconds", true);
    bool local = UpperAscii(TrimBlanks(r.text(21))) == "KB";
    c.speed = local ? 0 : clamp16(r.number(21, "baud rate"));
    unsigned long port = r.number(22, "COM port");
    if (!r.error.empty()) return r.error;
    c.ansi = ansi != 0;
    c.screenLength = clamp16(rows > 0 ? rows - 1 : 24);  // the rows less the status line
    c.timeLeft = clamp16(timeSeconds / 60);
    c.uploadKb = r.count(27);
    c.uploadFiles = r.count(28);
    c.downloadKb = r.count(29);
    c.downloadFiles = r.count(30);
    lineFromComPort(local ? 0 : port, c);
    return {};
}

// SFDOORS.DAT, written by Spitfire: speed 0 for a local call, TRUE or FALSE
// for ANSI, the node from line 24 on.
std::string parseSfDoorsDat(LineReader& r, DropCaller& c) {
    if (r.lines.size() < 11) return "truncated: " + std::to_string(r.lines.size()) + " lines, SFDOORS.DAT has 32";
    c.name = r.name(2);
    c.speed = clamp16(r.number(5, "baud rate"));
    unsigned long port = r.number(6, "COM port");
    c.timeLeft = clamp16(r.number(7, "minutes left"));
    std::string ansi = UpperAscii(TrimBlanks(r.text(10)));
    c.security = clamp16(r.number(11, "security level"));
    if (!r.error.empty()) return r.error;
    if (ansi != "TRUE" && ansi != "FALSE") return "line 10 (ANSI) is not TRUE or FALSE: \"" + field(ansi, 40) + "\"";
    c.ansi = isTrue(ansi);
    c.handle = c.name;
    c.uploadFiles = r.count(12);
    c.downloadFiles = r.count(13);
    unsigned long node = r.count(24);
    c.node = static_cast<uint8_t>(node >= 1 && node <= 250 ? node : 1);
    c.uploadKb = r.count(29);
    c.downloadKb = r.count(30);
    c.dataPhone = c.voicePhone = r.phone(31);
    c.location = field(r.optional(32), ei::userLocation.cap);
    lineFromComPort(port, c);
    return {};
}

// CALLINFO.BBS, written by Wildcat! before 3.0: the speed as a code on line
// 2 (the port's own speed on line 31), COLOR or MONO, LOCAL or REMOTE.
std::string parseCallInfo(LineReader& r, DropCaller& c) {
    if (r.lines.size() < 31) return "truncated: " + std::to_string(r.lines.size()) + " lines, CALLINFO.BBS has 36";
    c.name = r.name(1);
    unsigned long code = r.number(2, "speed code");
    c.location = field(r.text(3), ei::userLocation.cap);
    c.security = clamp16(r.number(4, "security level"));
    c.timeLeft = clamp16(r.number(5, "minutes left"));
    std::string colour = UpperAscii(TrimBlanks(r.text(6)));
    unsigned long pageLength = r.number(23, "lines per page");
    std::string where = UpperAscii(TrimBlanks(r.text(28)));
    unsigned long port = r.comPort(29);
    if (!r.error.empty()) return r.error;
    if (where != "LOCAL" && where != "REMOTE")
        return "line 28 (LOCAL or REMOTE) is neither: \"" + field(where, 40) + "\"";
    static constexpr uint16_t kSpeedOfCode[] = {2400, 300, 1200, 9600, 19200};
    bool local = where == "LOCAL" || code == 5;
    if (local)
        c.speed = 0;
    else if (code < std::size(kSpeedOfCode))
        c.speed = kSpeedOfCode[code];
    else
        c.speed = clamp16(r.count(31));  // a code of a later speed: the port's
    c.ansi = colour.rfind("COL", 0) == 0 || colour == "ANSI";
    c.handle = c.name;
    c.screenLength = clamp16(pageLength ? pageLength : 24);
    c.dataPhone = c.voicePhone = r.phone(17);
    c.timesCalled = r.count(22);
    c.uploadFiles = r.count(25);
    c.downloadFiles = r.count(26);
    c.birthDate = r.date(30);
    unsigned long node = r.count(35);
    c.node = static_cast<uint8_t>(node >= 1 && node <= 250 ? node : 1);
    lineFromComPort(local ? 0 : port, c);
    return {};
}

// DOORFILE.SR, the short file of the Solar Realms games: -1 where the
// writer did not know a value.
std::string parseDoorFileSr(LineReader& r, DropCaller& c) {
    if (r.lines.size() < 7) return "truncated: " + std::to_string(r.lines.size()) + " lines, DOORFILE.SR has 7 or 8";
    c.handle = r.name(1);
    long ansi = r.signedNumber(2, "ANSI");
    long pageLength = r.signedNumber(4, "page length");
    c.speed = clamp16(r.number(5, "baud rate"));
    unsigned long port = r.number(6, "COM port");
    long timeLimit = r.signedNumber(7, "time limit");
    if (!r.error.empty()) return r.error;
    c.name = field(r.optional(8), ei::userName.cap);
    if (c.name.empty()) c.name = c.handle;
    // Not known counts as no ANSI (the safe guess: plain text reaches any
    // terminal), a page of 25 lines and an hour.
    c.ansi = ansi == 1;
    c.screenLength = clamp16(pageLength > 1 ? static_cast<unsigned long>(pageLength - 1) : 24);
    c.timeLeft = clamp16(timeLimit >= 0 ? static_cast<unsigned long>(timeLimit) : kUnknownTimeLimit);
    c.security = kUnknownSecurity;
    lineFromComPort(port, c);
    return {};
}

bool isDorInfoName(const std::string& base) {
    return base.size() == 12 && base.rfind("DORINFO", 0) == 0 && base.substr(8) == ".DEF";
}

// The formats known by one fixed name, in the order a directory is searched
// after DOOR32.SYS, DOOR.SYS and DORINFOn.DEF.
struct NamedKind {
    const char* name;
    DropKind kind;
};
constexpr NamedKind kNamedKinds[] = {
    {"CHAIN.TXT", DropKind::ChainTxt},
    {"SFDOORS.DAT", DropKind::SfDoorsDat},
    {"CALLINFO.BBS", DropKind::CallInfoBbs},
    {"DOORFILE.SR", DropKind::DoorFileSr},
};

const DropKind* kindOfName(const std::string& upperBase) {
    for (const auto& k : kNamedKinds)
        if (upperBase == k.name) return &k.kind;
    return nullptr;
}

}  // namespace

DropWriter DropWriterFor(const std::string& software) {
    struct Family {
        const char* prefix;  // upper case
        bool relaySocket, timeInSeconds, dorInfoAvatar;
    };
    static constexpr Family kFamilies[] = {
        {"SYNCHRONET", true, false, false},
        {"WWIV", false, true, false},
        {"REMOTE ACCESS", false, false, true},
    };
    DropWriter w;
    w.software = software;
    std::string up = UpperAscii(TrimBlanks(software));
    for (const auto& f : kFamilies) {
        if (up.rfind(f.prefix, 0) != 0) continue;
        w.relaySocket = f.relaySocket;
        w.timeInSeconds = f.timeInSeconds;
        w.dorInfoAvatar = f.dorInfoAvatar;
    }
    return w;
}

std::string ParseDropFile(const std::string& path, const std::string& text, DropCaller& c, const DropHints& hints) {
    // A file written by a DOS program may end with the end-of-file mark.
    std::vector<std::string> lines = SplitLines(text.substr(0, text.find('\x1A')));
    LineReader r{lines, {}};
    c = DropCaller{};
    c.path = path;
    c.writer = DropWriterFor(hints.software);
    std::string base = UpperAscii(baseName(path));
    if (base == "DOOR32.SYS")
        c.kind = DropKind::Door32Sys;
    else if (base == "DOOR.SYS")
        c.kind = DropKind::DoorSys;
    else if (isDorInfoName(base))
        c.kind = DropKind::DorInfo;
    else if (const DropKind* k = kindOfName(base))
        c.kind = *k;
    else if (!lines.empty() && UpperAscii(TrimBlanks(lines[0])).rfind("COM", 0) == 0)
        c.kind = DropKind::DoorSys;
    else if (lines.size() >= 4 && UpperAscii(TrimBlanks(lines[3])).rfind("COM", 0) == 0)
        c.kind = DropKind::DorInfo;
    else
        c.kind = DropKind::Door32Sys;
    if (lines.empty()) return "empty drop file";
    switch (c.kind) {
        case DropKind::Door32Sys: return parseDoor32(r, c, hints);
        case DropKind::DoorSys: return parseDoorSys(r, c);
        case DropKind::DorInfo: return parseDorInfo(r, c);
        case DropKind::ChainTxt: return parseChainTxt(r, c);
        case DropKind::SfDoorsDat: return parseSfDoorsDat(r, c);
        case DropKind::CallInfoBbs: return parseCallInfo(r, c);
        case DropKind::DoorFileSr: return parseDoorFileSr(r, c);
    }
    return {};
}

std::string ReadDropFile(const std::string& path, DropCaller& c, const DropHints& hints) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::string("cannot open: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a file";
    if (st.st_size > 64 * 1024) return "too large for a drop file";
    bool ok;
    std::string text = ReadWholeFile(path, ok);
    if (!ok) return "cannot read";
    return ParseDropFile(path, text, c, hints);
}

std::string FindDropFile(const std::string& dir, int node) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return {};
    // DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, then the fixed names in their order.
    std::string found[3 + std::size(kNamedKinds)];
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name, up = UpperAscii(name);
        if (up == "DOOR32.SYS" && found[0].empty())
            found[0] = name;
        else if (up == "DOOR.SYS" && found[1].empty())
            found[1] = name;
        else if (isDorInfoName(up) && (node <= 0 || node > 9 || up[7] == static_cast<char>('0' + node)) &&
                 (found[2].empty() || up < UpperAscii(found[2])))
            found[2] = name;
        else
            for (std::size_t k = 0; k < std::size(kNamedKinds); ++k)
                if (up == kNamedKinds[k].name && found[3 + k].empty()) found[3 + k] = name;
    }
    ::closedir(d);
    for (const auto& f : found)
        if (!f.empty()) return dir == "." ? f : dir + "/" + f;
    return {};
}

std::string MatchDropPath(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return path;
    std::string dir = DirOf(path), want = UpperAscii(baseName(path));
    DIR* d = ::opendir(dir.c_str());
    if (!d) return path;
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (UpperAscii(e->d_name) != want) continue;
        found = e->d_name;
        break;
    }
    ::closedir(d);
    if (found.empty()) return path;
    return path.find('/') == std::string::npos ? found : dir + "/" + found;
}

std::string WriteBack(const DropCaller& c, uint16_t timeLeft, uint16_t security) {
    // Where each format keeps the two values: the line, and what goes there.
    struct Value {
        std::size_t line;
        enum { Security, Minutes, Seconds } what;
    };
    struct Layout {
        DropKind kind;
        std::size_t lines;  // the fewest the file must still have
        Value values[3];
        std::size_t count;
    };
    static constexpr Layout kLayouts[] = {
        {DropKind::DoorSys, 31, {{15, Value::Security}, {18, Value::Seconds}, {19, Value::Minutes}}, 3},
        {DropKind::ChainTxt, 22, {{11, Value::Security}, {16, Value::Seconds}}, 2},
        {DropKind::SfDoorsDat, 11, {{7, Value::Minutes}, {11, Value::Security}}, 2},
        {DropKind::CallInfoBbs, 31, {{4, Value::Security}, {5, Value::Minutes}}, 2},
        {DropKind::DoorFileSr, 7, {{7, Value::Minutes}}, 1},
    };
    const Layout* layout = nullptr;
    for (const auto& l : kLayouts)
        if (l.kind == c.kind) layout = &l;
    if (!layout) return {};
    // Read again as a plain file only: a FIFO or a device put in its place
    // during the call must not hold the bridge.
    std::string text, why;
    if (!platform::ReadPlainFile(c.path, text, kWholeFileLimit, why)) return "cannot read " + c.path + " again: " + why;
    // Line by line with each line's own terminator, so only the values change.
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        pieces.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl + 1 - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    if (pieces.size() < layout->lines)
        return c.path + " has changed: fewer than " + std::to_string(layout->lines) + " lines";
    for (std::size_t k = 0; k < layout->count; ++k) {
        const Value& v = layout->values[k];
        std::string& p = pieces[v.line - 1];
        std::size_t end = p.size();
        while (end > 0 && (p[end - 1] == '\n' || p[end - 1] == '\r')) --end;
        const std::string old = TrimBlanks(p.substr(0, end));
        // A time limit the writer did not know stays unknown.
        if (c.kind == DropKind::DoorFileSr && !old.empty() && old[0] == '-') continue;
        std::string value;
        switch (v.what) {
            case Value::Security: value = std::to_string(security); break;
            case Value::Minutes: value = std::to_string(timeLeft); break;
            case Value::Seconds: {
                value = std::to_string(static_cast<unsigned long>(timeLeft) * 60);
                // Seconds written with decimals keep as many.
                if (auto dot = old.find('.'); dot != std::string::npos) value += "." + std::string(old.size() - dot - 1, '0');
                break;
            }
        }
        p = value + p.substr(end);
    }
    std::string out;
    for (const auto& p : pieces) out += p;
    // A new file beside it takes its name: a full disk or a kill leaves the
    // BBS the old DOOR.SYS whole, never a part of the new one.
    if (std::string err = platform::ReplaceFile(c.path, out); !err.empty()) return "cannot write " + c.path + ": " + err;
    return {};
}

}  // namespace zt::host
