#include "tools/hosttree.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "host/records.h"
#include "text/language.h"

namespace zt::tools {

namespace {

using namespace zt::host;

std::string joinPath(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool makeDir(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST; }

std::string writeFile(const std::string& path, const void* data, std::size_t n) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
    out.close();
    return out ? std::string() : "cannot write " + path;
}

template <std::size_t N>
std::string writeRecords(const std::string& path, const std::vector<Record<N>>& records) {
    std::vector<uint8_t> bytes;
    for (const auto& r : records) bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
    return writeFile(path, bytes.data(), bytes.size());
}

std::string writeText(const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    return writeFile(path, text.data(), text.size());
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// Texts the door shows that have no built-in default.
struct ExtraPrompt {
    uint16_t id;
    const char* text;
};
constexpr ExtraPrompt kExtraPrompts[] = {
    {72, "The sysop is shelling to DOS, please stand by..."},
    {73, "The sysop is back, thank you for waiting."},
    {473, "Running an external program, please stand by..."},
};
constexpr uint16_t kRalCount = 653;

// Prompts shown as warnings carry a colour, as a sysop's file would.
uint8_t promptColour(uint16_t id) { return (id >= 64 && id <= 67) || id == 37 ? 12 : 0; }

std::vector<uint8_t> englishRal() {
    std::vector<uint8_t> ral(2 + 2 * kRalCount, 0);
    ral[0] = kRalCount & 0xFF;
    ral[1] = kRalCount >> 8;
    for (uint16_t id = 1; id <= kRalCount; ++id) {
        PString text = text::BuiltInPrompt(id);
        for (const auto& e : kExtraPrompts)
            if (e.id == id) text = PString(e.text);
        uint16_t w = ralfile::wordFor(static_cast<uint32_t>(ral.size()));
        ral[2 * id] = static_cast<uint8_t>(w);
        ral[2 * id + 1] = static_cast<uint8_t>(w >> 8);
        ral.push_back(promptColour(id));
        ral.insert(ral.end(), text.data(), text.data() + text.size());
    }
    return ral;
}

ConfigRa makeConfig(const HostTreeOptions& o, const std::string& up) {
    ConfigRa c;
    c.set(configra::version, 0x200);
    for (int day = 0; day < 7; ++day) {
        c.set(configra::pageStart(day), "08:00");
        c.set(configra::pageEnd(day), "22:00");
    }
    c.set(configra::textPath, PString(up + "TEXT\\"));
    c.set(configra::msgBasePath, PString(up + "MSGBASE\\"));
    c.set(configra::systemPath, PString(up));
    c.set(configra::logFileName, PString(o.logName.empty() ? up + "RA.LOG" : o.logName));
    c.set(configra::directVideo, 1);
    c.set(configra::allowShellCode, o.allowShellCode ? 1 : 0);
    c.set(configra::statusFore, 15);
    c.set(configra::statusBack, 1);
    c.set(configra::chatFore, 14);
    c.set(configra::chatBack, 4);
    c.set(configra::multiLine, o.multiLine ? 1 : 0);
    c.set(configra::shortLog, o.shortLog ? 1 : 0);
    for (int n = 1; n <= 10; ++n) c.set(configra::sysopCommand(n), PString(o.sysopCommands[n - 1]));
    return c;
}

ExitInfoRecord makeExitInfo(const HostTreeOptions& o) {
    namespace e = exitinfo;
    ExitInfoRecord x;
    x.set(e::baudRate, o.speed);
    x.set(e::totalCalls, 4711);
    x.set(e::lastCallerName, "Previous Caller");
    x.set(e::userName, PString(o.name));
    x.set(e::userLocation, PString(o.location));
    x.set(e::userHandle, PString(o.handle));
    x.set(e::userComment, "Sample call made by the host-tree tool");
    x.set(e::dataPhone, "555-0100");
    x.set(e::voicePhone, "555-0199");
    x.set(e::lastCallTime, "19:30");
    x.set(e::lastCallDate, "12-01-26");
    x.set(e::attribute, o.ansi ? e::kAnsiBit : 0);
    x.set(e::attribute2, o.avatar ? e::kAvatarBit : 0);
    x.set(e::securityLevel, o.security);
    x.set(e::timesCalled, 42);
    x.set(e::uploadFiles, 3);
    x.set(e::downloadFiles, 12);
    x.set(e::uploadKb, 410);
    x.set(e::downloadKb, 2048);
    x.set(e::screenLength, o.screenLength);
    x.set(e::firstCallDate, "01-15-24");
    x.set(e::birthDate, "05-20-70");
    x.set(e::language, o.language);
    x.set(e::dateFormat, o.dateFormat);
    x.set(e::timeLeft, o.timeLeft);
    x.set(e::downloadLimit, 1024);
    x.set(e::errorFree, o.speed ? 1 : 0);
    x.set(e::statusPage, o.statusPage);
    x.set(e::ripGraphics, o.rip ? 1 : 0);
    return x;
}

std::vector<LimitsRecord> makeLimits() {
    struct Level {
        uint16_t level, minutes, download;
    };
    constexpr Level levels[] = {{5, 10, 0}, {10, 30, 100}, {20, 60, 500}, {100, 90, 2000}, {255, 120, 8000}, {32000, 999, 32000}};
    std::vector<LimitsRecord> out;
    for (const auto& l : levels) {
        LimitsRecord r;
        r.set(limitsra::level, l.level);
        r.set(limitsra::dailyTime, l.minutes);
        for (int i = 0; i < 10; ++i) r.set(limitsra::downloadLimit(i), static_cast<uint16_t>(l.download / 10 * (i + 1)));
        r.set(limitsra::downloadOther, l.download);
        r.set(limitsra::downloadLocal, l.download);
        out.push_back(r);
    }
    return out;
}

std::vector<std::string> makeDorInfo(const HostTreeOptions& o, int port) {
    std::string first = o.name, last;
    if (auto sp = o.name.find(' '); sp != std::string::npos) {
        first = o.name.substr(0, sp);
        last = o.name.substr(sp + 1);
    }
    return {"ZINTRAK SAMPLE BBS",
            "SYSOP",
            "SAMPLE",
            "COM" + std::to_string(port),
            std::to_string(o.speed) + " BAUD,N,8,1",
            "0",
            upper(first),
            upper(last),
            o.location,
            o.ansi ? "1" : "0",
            std::to_string(o.security),
            std::to_string(o.timeLeft)};
}

std::vector<std::string> makeSettings(const HostTreeOptions& o) {
    static constexpr const char* kLabels[13] = {
        "marquee column", "marquee row", "marquee width", "marquee colour", "speed gauge column",
        "speed gauge row", "ANSI gauge column", "ANSI gauge row", "AVATAR gauge column", "AVATAR gauge row",
        "too-slow gauge column", "too-slow gauge row", "minimum speed in bps"};
    std::vector<std::string> lines;
    for (int i = 0; i < 13; ++i) {
        std::string v = std::to_string(o.settings[i]);
        lines.push_back(v + std::string(v.size() < 8 ? 8 - v.size() : 1, ' ') + kLabels[i]);
    }
    return lines;
}

}  // namespace

std::string WriteHostTree(const HostTreeOptions& o, HostTree& tree) {
    if (o.dir.empty()) return "no directory given";
    if (!makeDir(o.dir)) return "cannot create " + o.dir + ": " + std::strerror(errno);
    tree.systemDir = o.dir;
    tree.nodeDir = o.multiLine ? joinPath(o.dir, "NODE" + std::to_string(o.node)) : o.dir;
    tree.raEnv = o.multiLine ? ".." : "";
    if (o.multiLine && !makeDir(tree.nodeDir)) return "cannot create " + tree.nodeDir + ": " + std::strerror(errno);
    makeDir(joinPath(o.dir, "TEXT"));

    // Paths inside the host files are relative to the directory the door
    // starts in, so the tree works wherever it is put.
    const std::string up = o.multiLine ? "..\\" : "";
    const std::string& sys = tree.systemDir;
    const std::string& node = tree.nodeDir;
    int port = o.comPort >= 0 ? o.comPort : (o.speed ? 1 : 0);

    ConfigRa config = makeConfig(o, up);
    ModemRa modem;
    modem.set(modemra::connectSuffix, "/V42BIS");
    LanguageRaRecord english;
    english.set(languagera::name, "English");
    english.set(languagera::ralPath, PString(up + "ENGLISH.RAL"));
    english.set(languagera::textPath, PString(up + "TEXT\\"));
    std::vector<UserOnRecord> userOn(o.node);
    for (std::size_t i = 0; i < userOn.size(); ++i) userOn[i].set(useron::node, static_cast<uint8_t>(i + 1));
    UserOnRecord& mine = userOn[o.node - 1];
    mine.set(useron::name, PString(o.name));
    mine.set(useron::handle, PString(o.handle));
    mine.set(useron::location, PString(o.location));
    ExitInfoRecord exitInfo = makeExitInfo(o);
    std::vector<uint8_t> ral = englishRal();

    for (const std::string& err : {
             writeFile(joinPath(sys, "CONFIG.RA"), config.data(), config.size),
             writeFile(joinPath(sys, "MODEM.RA"), modem.data(), modem.size),
             writeRecords(joinPath(sys, "LIMITS.RA"), makeLimits()),
             writeRecords(joinPath(sys, "LANGUAGE.RA"), std::vector<LanguageRaRecord>{english}),
             writeFile(joinPath(sys, "ENGLISH.RAL"), ral.data(), ral.size()),
             writeRecords(joinPath(sys, "USERON.BBS"), userOn),
             writeFile(joinPath(node, "EXITINFO.BBS"), exitInfo.data(), exitInfo.size),
             writeText(joinPath(node, "DORINFO1.DEF"), makeDorInfo(o, port)),
             writeText(joinPath(node, "voq-zt.cfg"), makeSettings(o)),
         }) {
        if (!err.empty()) return err;
    }
    return {};
}

const char* const kHostTreeUsage =
    "usage: zintrak-hosttree DIR [options]\n"
    "Writes a Remote Access host tree for a test call of the door into DIR.\n"
    "  --name TEXT            caller's name (\"Sample Caller\")\n"
    "  --location TEXT        caller's location\n"
    "  --handle TEXT          caller's handle\n"
    "  --speed N              connect speed in bps, 0 for a local call (0)\n"
    "  --no-ansi              the caller has no ANSI\n"
    "  --avatar               the caller has AVATAR\n"
    "  --rip                  the caller has RIP graphics\n"
    "  --node N               node number, 1-250 (1)\n"
    "  --multi-line           system files in DIR, the node's files in DIR/NODE<n>\n"
    "  --com N                COM port in DORINFO1.DEF (1, or 0 for a local call)\n"
    "  --time-left N          minutes left (60)\n"
    "  --security N           security level (100)\n"
    "  --status-page N        status bar page, 1-10 (1)\n"
    "  --screen-length N      caller's screen length (24)\n"
    "  --language N           caller's language number (1)\n"
    "  --date-format N        caller's date format, 1-4 (1)\n"
    "  --min-speed N          the door's minimum speed in bps (1200)\n"
    "  --log NAME             system log file name, as CONFIG.RA holds it\n"
    "  --short-log            log lines without date and node\n"
    "  --allow-shell-code     let door text run commands\n"
    "  --sysop-command N=TEXT command of Alt-F<N>, N = 1-10\n";

std::string ParseHostTreeArgs(const std::vector<std::string>& args, HostTreeOptions& o) {
    auto number = [](const std::string& opt, const std::string& text, long lo, long hi, long& out) -> std::string {
        const char* end = text.data() + text.size();
        auto [p, ec] = std::from_chars(text.data(), end, out);
        if (ec != std::errc() || p != end || out < lo || out > hi)
            return opt + " wants a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                   ", not \"" + text + "\"";
        return {};
    };
    struct NumberOption {
        const char* name;
        long lo, hi;
        void (*store)(HostTreeOptions&, long);
    };
    static const NumberOption kNumbers[] = {
        {"--speed", 0, 65535, [](HostTreeOptions& x, long v) { x.speed = static_cast<uint16_t>(v); }},
        {"--node", 1, 250, [](HostTreeOptions& x, long v) { x.node = static_cast<uint8_t>(v); }},
        {"--com", 0, 9, [](HostTreeOptions& x, long v) { x.comPort = static_cast<int>(v); }},
        {"--time-left", 0, 65535, [](HostTreeOptions& x, long v) { x.timeLeft = static_cast<uint16_t>(v); }},
        {"--security", 0, 65535, [](HostTreeOptions& x, long v) { x.security = static_cast<uint16_t>(v); }},
        {"--status-page", 1, 10, [](HostTreeOptions& x, long v) { x.statusPage = static_cast<uint8_t>(v); }},
        {"--screen-length", 0, 65535, [](HostTreeOptions& x, long v) { x.screenLength = static_cast<uint16_t>(v); }},
        {"--language", 0, 255, [](HostTreeOptions& x, long v) { x.language = static_cast<uint8_t>(v); }},
        {"--date-format", 0, 255, [](HostTreeOptions& x, long v) { x.dateFormat = static_cast<uint8_t>(v); }},
        {"--min-speed", -32768, 32767, [](HostTreeOptions& x, long v) { x.settings[12] = static_cast<int16_t>(v); }},
    };
    struct TextOption {
        const char* name;
        std::string HostTreeOptions::*field;
    };
    static const TextOption kTexts[] = {{"--name", &HostTreeOptions::name},
                                        {"--location", &HostTreeOptions::location},
                                        {"--handle", &HostTreeOptions::handle},
                                        {"--log", &HostTreeOptions::logName}};
    struct FlagOption {
        const char* name;
        bool HostTreeOptions::*field;
        bool value;
    };
    static const FlagOption kFlags[] = {{"--no-ansi", &HostTreeOptions::ansi, false},
                                        {"--avatar", &HostTreeOptions::avatar, true},
                                        {"--rip", &HostTreeOptions::rip, true},
                                        {"--multi-line", &HostTreeOptions::multiLine, true},
                                        {"--short-log", &HostTreeOptions::shortLog, true},
                                        {"--allow-shell-code", &HostTreeOptions::allowShellCode, true}};

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool known = false;
        for (const auto& f : kFlags)
            if (a == f.name) {
                o.*f.field = f.value;
                known = true;
            }
        if (known) continue;
        if (a.rfind("--", 0) != 0) {
            if (!o.dir.empty()) return "only one directory, please: \"" + a + "\"";
            o.dir = a;
            continue;
        }
        if (i + 1 >= args.size()) return a + " wants a value";
        const std::string& v = args[++i];
        for (const auto& n : kNumbers) {
            if (a != n.name) continue;
            long x;
            if (auto err = number(a, v, n.lo, n.hi, x); !err.empty()) return err;
            n.store(o, x);
            known = true;
        }
        for (const auto& t : kTexts)
            if (a == t.name) {
                o.*t.field = v;
                known = true;
            }
        if (a == "--sysop-command") {
            auto eq = v.find('=');
            long n;
            if (eq == std::string::npos || !number(a, v.substr(0, eq), 1, 10, n).empty())
                return "--sysop-command wants N=TEXT with N from 1 to 10";
            o.sysopCommands[n - 1] = v.substr(eq + 1);
            known = true;
        }
        if (!known) return "unknown option " + a;
    }
    if (o.dir.empty()) return "no directory given";
    return {};
}

}  // namespace zt::tools
