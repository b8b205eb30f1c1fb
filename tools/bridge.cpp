#include "tools/bridge.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/records.h"

namespace zt::tools {

namespace {

namespace ei = host::exitinfo;

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

std::string baseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return s.substr(b, e - b);
}

// A caller's text as the records hold it: control characters become spaces
// and the text is cut to the field's capacity.
std::string field(const std::string& s, std::size_t cap) {
    std::string out = trim(s);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    if (out.size() > cap) out.resize(cap);
    return out;
}

// The file's lines without their terminators; a final terminator ends the
// last line rather than starting an empty one.
std::vector<std::string> splitLines(const std::string& text) {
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

void writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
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
        std::string t = trim(text(n));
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
        std::string t = trim(text(n));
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
        std::string t = upper(trim(text(n)));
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
    std::string graphics = upper(trim(r.text(20)));
    std::string pageLength = trim(r.text(21));
    if (!r.error.empty()) return r.error;
    c.ansi = graphics == "GR" || graphics == "RIP";
    c.screenLength = 24;
    if (!pageLength.empty() && pageLength.find_first_not_of("0123456789") == std::string::npos && pageLength.size() < 6)
        c.screenLength = clamp16(std::stoul(pageLength));
    c.node = static_cast<uint8_t>(node >= 1 && node <= 250 ? node : 1);
    c.handle = r.lines.size() >= 36 ? field(r.text(36), ei::userHandle.cap) : std::string();
    if (c.handle.empty()) c.handle = c.name;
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
    std::string base = upper(baseName(c.path));
    c.node = 1;
    if (base.size() == 12 && base[7] >= '1' && base[7] <= '9') c.node = static_cast<uint8_t>(base[7] - '0');
    lineFromComPort(port, c);
    return {};
}

bool isDorInfoName(const std::string& base) {
    return base.size() == 12 && base.rfind("DORINFO", 0) == 0 && base.substr(8) == ".DEF";
}

std::string readAll(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    ok = static_cast<bool>(in) || in.eof();
    return s.str();
}

// Signals that end the call while the door runs: forwarded to the door,
// which ends through its exit procedure; the bridge cleans up after it.
volatile std::sig_atomic_t gChild = 0;
volatile std::sig_atomic_t gSignal = 0;

void onSignal(int sig) {
    gSignal = sig;
    if (gChild > 0) ::kill(static_cast<pid_t>(gChild), sig);
}

constexpr int kForwarded[] = {SIGTERM, SIGHUP, SIGINT};

void installForwarding() {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kForwarded) ::sigaction(sig, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
}

void copyFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
}

std::string dirOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string absoluteDir(const std::string& dir) {
    std::error_code ec;
    auto p = std::filesystem::absolute(dir, ec).lexically_normal().string();
    if (ec || p.empty()) return dir;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// The door's settings and its display files, from each directory in turn
// (the first that has a file wins): the settings into the tree, the screens
// into the language's text directory, where the door looks first. Returns
// the settings file used, or an empty string when none was found.
std::string copyDoorFiles(const std::string& tree, const std::vector<std::string>& dirs) {
    std::vector<std::string> taken;
    std::string settings;
    for (const auto& dir : dirs) {
        DIR* d = ::opendir(dir.c_str());
        if (!d) continue;
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name, up = upper(name), path = dir + "/" + name;
            if (up.rfind("VOQ-ZT.", 0) != 0 || std::find(taken.begin(), taken.end(), up) != taken.end()) continue;
            struct stat st;
            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            taken.push_back(up);
            if (up == "VOQ-ZT.CFG") {
                copyFile(path, tree + "/voq-zt.cfg");
                settings = path;
            } else {
                copyFile(path, tree + "/TEXT/" + up);
            }
        }
        ::closedir(d);
    }
    return settings;
}

// The bridge's log: one line per event, with the date and the node, appended
// so that the sysop finds after the call what went wrong in it.
struct CallLog {
    std::string path;
    int node = 0;  // 0: not known yet

    void add(const std::string& text) const {
        if (path.empty()) return;
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        ::localtime_r(&now, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
        std::string line = std::string(stamp) + " node " + (node > 0 ? std::to_string(node) : "-") + ": ";
        for (char ch : text) line += static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F ? ' ' : ch;
        line += '\n';
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
        writeAll(fd, line.data(), line.size());
        ::close(fd);
    }
};

// What the door writes on standard error: passed on unchanged to the
// bridge's own, and its first lines kept for the log.
struct ErrorRelay {
    std::string kept;
    static constexpr std::size_t kKeep = 4096;

    void take(const char* data, std::size_t n) {
        writeAll(STDERR_FILENO, data, n);
        kept.append(data, std::min(n, kKeep - std::min(kKeep, kept.size())));
    }
    // The kept text's lines without blanks-only ones.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (auto& l : splitLines(kept))
            if (!trim(l).empty()) out.push_back(trim(l));
        return out;
    }
};

// Waits for the door to end while relaying its standard error; signals
// interrupt the wait only to be forwarded by their handler.
int waitForDoor(pid_t pid, int errFd, ErrorRelay& relay) {
    int status = 0;
    int pidFd = -1;
#ifdef SYS_pidfd_open
    pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
    char buf[4096];
    bool ended = false;
    while (!ended) {
        pollfd p[2] = {{errFd, POLLIN, 0}, {pidFd, POLLIN, 0}};
        int nfds = errFd >= 0 ? 1 : 0;
        if (pidFd >= 0) p[nfds++] = {pidFd, POLLIN, 0};
        // Without a process descriptor the door's end is checked twice a second.
        int timeout = pidFd >= 0 ? -1 : 500;
        int r = nfds > 0 ? ::poll(p, static_cast<nfds_t>(nfds), timeout) : 0;
        if (r < 0 && errno != EINTR) break;
        if (errFd >= 0 && r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t n = ::read(errFd, buf, sizeof buf);
            if (n > 0) {
                relay.take(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || errno != EINTR) {
                ::close(errFd);
                errFd = -1;
            }
        }
        if (errFd < 0 && pidFd < 0) break;  // only the blocking wait is left
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        ended = w == pid;
    }
    if (!ended)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    // What the door wrote just before it ended; a program it left running
    // with the pipe open is not waited for.
    if (errFd >= 0) {
        ::fcntl(errFd, F_SETFL, ::fcntl(errFd, F_GETFL) | O_NONBLOCK);
        ssize_t n;
        while ((n = ::read(errFd, buf, sizeof buf)) > 0) relay.take(buf, static_cast<std::size_t>(n));
        ::close(errFd);
    }
    if (pidFd >= 0) ::close(pidFd);
    return status;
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
    std::string up = upper(trim(software));
    for (const auto& f : kFamilies) {
        if (up.rfind(f.prefix, 0) != 0) continue;
        w.relaySocket = f.relaySocket;
        w.timeInSeconds = f.timeInSeconds;
        w.dorInfoAvatar = f.dorInfoAvatar;
    }
    return w;
}

std::string ParseDropFile(const std::string& path, const std::string& text, DropCaller& c, const DropHints& hints) {
    std::vector<std::string> lines = splitLines(text);
    LineReader r{lines, {}};
    c = DropCaller{};
    c.path = path;
    c.writer = DropWriterFor(hints.software);
    std::string base = upper(baseName(path));
    if (base == "DOOR32.SYS")
        c.kind = DropKind::Door32Sys;
    else if (base == "DOOR.SYS")
        c.kind = DropKind::DoorSys;
    else if (isDorInfoName(base))
        c.kind = DropKind::DorInfo;
    else if (!lines.empty() && upper(trim(lines[0])).rfind("COM", 0) == 0)
        c.kind = DropKind::DoorSys;
    else if (lines.size() >= 4 && upper(trim(lines[3])).rfind("COM", 0) == 0)
        c.kind = DropKind::DorInfo;
    else
        c.kind = DropKind::Door32Sys;
    if (lines.empty()) return "empty drop file";
    switch (c.kind) {
        case DropKind::Door32Sys: return parseDoor32(r, c, hints);
        case DropKind::DoorSys: return parseDoorSys(r, c);
        case DropKind::DorInfo: return parseDorInfo(r, c);
    }
    return {};
}

std::string ReadDropFile(const std::string& path, DropCaller& c, const DropHints& hints) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::string("cannot open: ") + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "not a file";
    if (st.st_size > 64 * 1024) return "too large for a drop file";
    bool ok;
    std::string text = readAll(path, ok);
    if (!ok) return "cannot read";
    return ParseDropFile(path, text, c, hints);
}

std::string FindDropFile(const std::string& dir, int node) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return {};
    std::string found[3];
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name, up = upper(name);
        if (up == "DOOR32.SYS" && found[0].empty())
            found[0] = name;
        else if (up == "DOOR.SYS" && found[1].empty())
            found[1] = name;
        else if (isDorInfoName(up) && (node <= 0 || node > 9 || up[7] == static_cast<char>('0' + node)) &&
                 (found[2].empty() || up < upper(found[2])))
            found[2] = name;
    }
    ::closedir(d);
    for (const auto& f : found)
        if (!f.empty()) return dir == "." ? f : dir + "/" + f;
    return {};
}

std::string MatchDropPath(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return path;
    std::string dir = dirOf(path), want = upper(baseName(path));
    DIR* d = ::opendir(dir.c_str());
    if (!d) return path;
    std::string found;
    while (dirent* e = ::readdir(d)) {
        if (upper(e->d_name) != want) continue;
        found = e->d_name;
        break;
    }
    ::closedir(d);
    if (found.empty()) return path;
    return path.find('/') == std::string::npos ? found : dir + "/" + found;
}

HostTreeOptions TreeOptionsFor(const DropCaller& c, const std::string& dir) {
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
    return o;
}

DropHints HintsFor(const BridgeOptions& o) { return DropHints{o.bbs, !o.line.empty()}; }

void ApplyOptions(const BridgeOptions& o, DropCaller& c) {
    if (o.node > 0) c.node = static_cast<uint8_t>(o.node);
    if (!o.emulation.empty()) {
        c.ansi = o.emulation != "tty";
        c.avatar = o.emulation == "avatar";
    }
    if (o.line == "local") {
        c.line.clear();
        c.speed = 0;
    } else if (!o.line.empty()) {
        c.line = o.line;
        if (c.speed == 0) c.speed = kUnknownRemoteSpeed;
    }
    const std::string utf8 = ",utf8";
    if (o.utf8 && !c.line.empty() &&
        (c.line.size() < utf8.size() || c.line.compare(c.line.size() - utf8.size(), utf8.size(), utf8) != 0))
        c.line += utf8;
}

std::string WriteBack(const DropCaller& c, uint16_t timeLeft, uint16_t security) {
    if (c.kind != DropKind::DoorSys) return {};
    bool ok;
    std::string text = readAll(c.path, ok);
    if (!ok) return "cannot read " + c.path + " again";
    // Line by line with each line's own terminator, so only the three values change.
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        pieces.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl + 1 - pos));
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    if (pieces.size() < 31) return c.path + " has changed: fewer than 31 lines";
    auto replace = [&](std::size_t n, const std::string& value) {
        std::string& p = pieces[n - 1];
        std::size_t end = p.size();
        while (end > 0 && (p[end - 1] == '\n' || p[end - 1] == '\r')) --end;
        p = value + p.substr(end);
    };
    replace(15, std::to_string(security));
    replace(18, std::to_string(static_cast<unsigned long>(timeLeft) * 60));
    replace(19, std::to_string(timeLeft));
    std::string out;
    for (const auto& p : pieces) out += p;
    std::ofstream f(c.path, std::ios::binary | std::ios::trunc);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    f.close();
    return f ? std::string() : "cannot write " + c.path;
}

const char* const kBridgeUsage =
    "usage: zintrak-bridge [--dropfile PATH] [--line BINDING] [--door PATH] [--node N] [--utf8]\n"
    "                      [--bbs NAME] [--emulation tty|ansi|avatar] [--log PATH]\n"
    "Runs the door for the caller a Linux BBS describes in DOOR32.SYS, DOOR.SYS or\n"
    "DORINFOn.DEF, in a private Remote Access host tree for this call.\n"
    "  --dropfile PATH   the drop file (default: found in the current directory)\n"
    "  --line BINDING    the caller's line, as FOSSIL_COMn takes it, or local\n"
    "                    (default: what the drop file says)\n"
    "  --door PATH       the door program (default: zintrak beside the bridge)\n"
    "  --node N          node number, 1-250 (default: the drop file's)\n"
    "  --utf8            the caller's terminal speaks UTF-8\n"
    "  --bbs NAME        the BBS software, in place of the name DOOR32.SYS gives\n"
    "                    (Synchronet: a relay socket; WWIV: time left in seconds)\n"
    "  --emulation E     the caller's terminal: tty, ansi or avatar\n"
    "                    (default: what the drop file says)\n"
    "  --log PATH        the bridge's log (default: zintrak-bridge.log beside the door)\n";

std::string ParseBridgeArgs(const std::vector<std::string>& args, BridgeOptions& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--utf8") {
            o.utf8 = true;
            continue;
        }
        if (a != "--dropfile" && a != "--line" && a != "--door" && a != "--node" && a != "--bbs" &&
            a != "--emulation" && a != "--log")
            return "unknown option " + a;
        if (i + 1 >= args.size() || args[i + 1].empty()) return a + " wants a value";
        const std::string& v = args[++i];
        if (a == "--dropfile") o.dropFile = v;
        if (a == "--line") o.line = v;
        if (a == "--door") o.door = v;
        if (a == "--bbs") o.bbs = v;
        if (a == "--log") o.log = v;
        if (a == "--emulation") {
            if (v != "tty" && v != "ansi" && v != "avatar")
                return "--emulation wants tty, ansi or avatar, not \"" + v + "\"";
            o.emulation = v;
        }
        if (a == "--node") {
            if (v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos || std::stoi(v) < 1 ||
                std::stoi(v) > 250)
                return "--node wants a whole number from 1 to 250, not \"" + v + "\"";
            o.node = std::stoi(v);
        }
    }
    return {};
}

int RunBridge(const BridgeOptions& o, const std::string& selfPath) {
    const std::string selfDir = absoluteDir(dirOf(selfPath));
    const std::string door = o.door.empty() ? selfDir + "/zintrak" : o.door;
    CallLog log{o.log.empty() ? absoluteDir(dirOf(door)) + "/" + kBridgeLogName : o.log, o.node};
    // Every failure is one line on standard error and one in the log.
    auto fail = [&](const std::string& line) {
        std::fprintf(stderr, "zintrak-bridge: %s\n", line.c_str());
        log.add("zintrak-bridge: " + line);
    };

    std::string dropPath = o.dropFile.empty() ? FindDropFile(".", o.node) : MatchDropPath(o.dropFile);
    if (dropPath.empty()) {
        fail("no DOOR32.SYS, DOOR.SYS or DORINFOn.DEF in the current directory " + absoluteDir(".") +
             " (name one with --dropfile)");
        return 2;
    }
    DropCaller caller;
    if (std::string err = ReadDropFile(dropPath, caller, HintsFor(o)); !err.empty()) {
        fail(dropPath + ": " + err);
        return 2;
    }
    ApplyOptions(o, caller);
    log.node = caller.node;

    if (::access(door.c_str(), X_OK) != 0) {
        fail("cannot run the door " + door + ": " + std::strerror(errno));
        return 1;
    }

    installForwarding();
    const char* tmpEnv = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmpEnv && *tmpEnv ? tmpEnv : "/tmp") + "/zintrak-bridge.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        fail("cannot create a directory for the call in " + tmpl.substr(0, tmpl.rfind('/')) + ": " +
             std::strerror(errno));
        return 1;
    }
    const std::string treeDir = buf.data();
    auto removeTree = [&] {
        std::error_code ec;
        std::filesystem::remove_all(treeDir, ec);
    };

    HostTree tree;
    if (std::string err = WriteHostTree(TreeOptionsFor(caller, treeDir), tree); !err.empty()) {
        removeTree();
        fail(err);
        return 1;
    }
    // The door's own files: from the directory the BBS starts the bridge
    // in, else from beside the bridge (a BBS that starts doors elsewhere).
    const std::string cwd = absoluteDir(".");
    std::vector<std::string> dirs{cwd};
    if (selfDir != cwd) dirs.push_back(selfDir);
    std::string settings = copyDoorFiles(treeDir, dirs);
    log.add((caller.name + " on " + (caller.line.empty() ? std::string("the local console") : caller.line) +
             ", " + std::to_string(caller.timeLeft) + " minutes left, drop file " + dropPath + ", settings " +
             (settings.empty() ? "the sample's (no voq-zt.cfg in " + cwd + (dirs.size() > 1 ? " or " + selfDir : "") +
                                     ")"
                               : settings)));

    // The door's standard error through a pipe, unless the BBS started the
    // bridge without one (the pipe would then take its place).
    int errPipe[2] = {-1, -1};
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        errPipe[0] = errPipe[1] = -1;
    } else if (errPipe[0] <= STDERR_FILENO || errPipe[1] <= STDERR_FILENO) {
        ::close(errPipe[0]);
        ::close(errPipe[1]);
        errPipe[0] = errPipe[1] = -1;
    }

    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : kForwarded) sigaddset(&block, sig);
    ::sigprocmask(SIG_BLOCK, &block, &old);
    auto closePipe = [&] {
        for (int& fd : errPipe)
            if (fd >= 0) ::close(fd), fd = -1;
    };
    if (gSignal) {
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        closePipe();
        removeTree();
        return 128 + gSignal;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        for (int sig : kForwarded) ::signal(sig, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        // The door's standard error reaches the bridge's through the relay.
        if (errPipe[1] >= 0) ::dup2(errPipe[1], STDERR_FILENO);
        if (::chdir(tree.nodeDir.c_str()) != 0) _exit(127);
        ::unsetenv("RA");
        if (caller.line.empty())
            ::unsetenv("FOSSIL_COM1");
        else
            ::setenv("FOSSIL_COM1", caller.line.c_str(), 1);
        ::execl(door.c_str(), door.c_str(), static_cast<char*>(nullptr));
        std::fprintf(stderr, "zintrak-bridge: cannot start %s: %s\n", door.c_str(), std::strerror(errno));
        _exit(127);
    }
    if (pid < 0) {
        int e = errno;
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        closePipe();
        removeTree();
        fail(std::string("cannot start the door: ") + std::strerror(e));
        return 1;
    }
    gChild = pid;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    if (errPipe[1] >= 0) ::close(errPipe[1]);

    ErrorRelay relay;
    int status = waitForDoor(pid, errPipe[0], relay);
    gChild = 0;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    for (const auto& line : relay.lines()) log.add(line);
    if (code != 0) log.add("the door ended with exit code " + std::to_string(code));

    // What the door wrote back for the caller goes to the BBS.
    bool ok;
    std::string info = readAll(tree.nodeDir + "/EXITINFO.BBS", ok);
    if (ok && info.size() >= ei::kSize) {
        host::ExitInfoRecord rec;
        std::memcpy(rec.data(), info.data(), ei::kSize);
        if (std::string err = WriteBack(caller, rec.get(ei::timeLeft), rec.get(ei::securityLevel)); !err.empty())
            fail(err);
    }
    removeTree();
    return code;
}

}  // namespace zt::tools
