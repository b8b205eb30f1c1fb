#include "kit/hosttree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "host/records.h"
#include "host/syslog.h"
#include "platform/dosfile.h"
#include "platform/safefile.h"
#include "text/language.h"

namespace zt::kit {

namespace {

using namespace zt::host;

std::string joinPath(const std::string& dir, const std::string& name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool makeDir(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST; }

std::string writeFile(const std::string& path, const void* data, std::size_t n) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0;
    for (auto* p = static_cast<const char*>(data); ok && n > 0;) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) {
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    return ok ? std::string() : "cannot write " + path;
}

template <std::size_t N>
std::string writeRecords(const std::string& path, const std::vector<host::Record<N>>& records) {
    std::vector<uint8_t> bytes;
    for (const auto& r : records) bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
    return writeFile(path, bytes.data(), bytes.size());
}

std::string writeText(const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\r\n";
    return writeFile(path, text.data(), text.size());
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
    // The text of each number: the built-in one, the extra one where there
    // is one; as the door reads them, 255 bytes at most.
    std::array<std::string_view, kRalCount + 1> texts{};
    for (const auto& b : text::BuiltInPrompts())
        if (b.id <= kRalCount) texts[b.id] = b.text;
    for (const auto& e : kExtraPrompts) texts[e.id] = e.text;
    std::size_t size = 2 + 3 * std::size_t{kRalCount};
    for (auto& t : texts) {
        t = t.substr(0, std::min<std::size_t>(t.size(), PString::capacity));
        size += t.size();
    }
    // The count, a word for each number (where its colour byte and text
    // begin), then the colours and texts one after the other.
    std::vector<uint8_t> ral(size);
    ral[0] = kRalCount & 0xFF;
    ral[1] = kRalCount >> 8;
    std::size_t at = 2 + 2 * std::size_t{kRalCount};
    for (uint16_t id = 1; id <= kRalCount; ++id) {
        uint16_t w = ralfile::wordFor(static_cast<uint32_t>(at));
        ral[2 * id] = static_cast<uint8_t>(w);
        ral[2 * id + 1] = static_cast<uint8_t>(w >> 8);
        ral[at++] = promptColour(id);
        if (!texts[id].empty()) std::memcpy(ral.data() + at, texts[id].data(), texts[id].size());
        at += texts[id].size();
    }
    return ral;
}

host::ConfigRa makeConfig(const HostTreeOptions& o, const std::string& up) {
    host::ConfigRa c;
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

host::ExitInfoRecord makeExitInfo(const HostTreeOptions& o) {
    namespace e = exitinfo;
    host::ExitInfoRecord x;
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
    if (o.fromDropFile) {
        // Nothing of the sample caller: what the drop file says, else nothing.
        const host::DropCaller& d = o.dropped;
        x.set(e::totalCalls, 0);
        x.set(e::lastCallerName, "");
        x.set(e::userComment, "");
        x.set(e::dataPhone, PString(d.dataPhone));
        x.set(e::voicePhone, PString(d.voicePhone));
        x.set(e::lastCallTime, "");
        x.set(e::lastCallDate, PString(d.lastCallDate));
        x.set(e::timesCalled, static_cast<int32_t>(d.timesCalled));
        x.set(e::uploadFiles, static_cast<int32_t>(d.uploadFiles));
        x.set(e::downloadFiles, static_cast<int32_t>(d.downloadFiles));
        x.set(e::uploadKb, static_cast<int32_t>(d.uploadKb));
        x.set(e::downloadKb, static_cast<int32_t>(d.downloadKb));
        x.set(e::firstCallDate, "");
        x.set(e::birthDate, PString(d.birthDate));
    }
    x.set(e::errorFree, o.speed ? 1 : 0);
    x.set(e::statusPage, o.statusPage);
    x.set(e::ripGraphics, o.rip ? 1 : 0);
    return x;
}

std::vector<host::LimitsRecord> makeLimits() {
    struct Level {
        uint16_t level, minutes, download;
    };
    constexpr Level levels[] = {{5, 10, 0}, {10, 30, 100}, {20, 60, 500}, {100, 90, 2000}, {255, 120, 8000}, {32000, 999, 32000}};
    std::vector<host::LimitsRecord> out;
    for (const auto& l : levels) {
        host::LimitsRecord r;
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
            host::UpperAscii(first),
            host::UpperAscii(last),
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
    const std::string up = !o.pathPrefix.empty() ? o.pathPrefix : o.multiLine ? "..\\" : "";
    const std::string& sys = tree.systemDir;
    const std::string& node = tree.nodeDir;
    int port = o.comPort >= 0 ? o.comPort : (o.speed ? 1 : 0);

    host::ConfigRa config = makeConfig(o, up);
    host::ModemRa modem;
    modem.set(modemra::connectSuffix, "/V42BIS");
    host::LanguageRaRecord english;
    english.set(languagera::name, "English");
    english.set(languagera::ralPath, PString(up + "ENGLISH.RAL"));
    english.set(languagera::textPath, PString(up + "TEXT\\"));
    std::vector<host::UserOnRecord> userOn(o.node);
    for (std::size_t i = 0; i < userOn.size(); ++i) userOn[i].set(useron::node, static_cast<uint8_t>(i + 1));
    host::UserOnRecord& mine = userOn[o.node - 1];
    mine.set(useron::name, PString(o.name));
    mine.set(useron::handle, PString(o.handle));
    mine.set(useron::location, PString(o.location));
    host::ExitInfoRecord exitInfo = makeExitInfo(o);
    std::vector<uint8_t> ral = englishRal();

    for (const std::string& err : {
             writeFile(joinPath(sys, "CONFIG.RA"), config.data(), config.size),
             writeFile(joinPath(sys, "MODEM.RA"), modem.data(), modem.size),
             writeRecords(joinPath(sys, "LIMITS.RA"), makeLimits()),
             writeRecords(joinPath(sys, "LANGUAGE.RA"), std::vector<host::LanguageRaRecord>{english}),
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

std::string PersistentLogName(const std::string& path, int node, std::string& why) {
    const std::size_t room = configra::logFileName.cap;
    if (path.size() > room) {
        why = "the door's log " + path + " has " + std::to_string(path.size()) + " characters, CONFIG.RA holds " +
              std::to_string(room);
        return {};
    }
    std::string refused;
    int fd = platform::OpenLog(path, O_WRONLY, refused);
    if (fd < 0) {
        why = "cannot open the door's log " + refused;
        return {};
    }
    ::close(fd);
    // The door opens the name as it opens every host file: mapped, and each
    // component matched without regard to case (an exact match wins).
    PString name = platform::FromHostPath(path);
    std::string reached;
    if (platform::MapPath(host::LogFileName(name, node), reached) != platform::ioOk || reached != path) {
        why = "the door would write its log to " + reached + ", not to " + path;
        return {};
    }
    return name.str();
}

HostTreeOptions TreeOptionsFor(const host::DropCaller& c, const std::string& dir) {
    HostTreeOptions o;
    o.dir = dir;
    o.name = c.name;
    o.location = c.location;
    o.handle = c.handle;
    o.speed = c.line.empty() ? 0 : c.speed;
    o.ansi = c.ansi;
    o.avatar = c.avatar;
    o.timeLeft = c.timeLeft;
    o.security = c.security;
    o.screenLength = c.screenLength;
    o.node = c.node;
    o.comPort = c.line.empty() ? 0 : 1;
    o.fromDropFile = true;
    o.dropped = c;
    return o;
}

}  // namespace zt::kit
