#include "tools/bridge.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <strings.h>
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

#include "host/doorfiles.h"
#include "host/records.h"
#include "kit/nodeenv.h"
#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/fossil.h"
#include "platform/safefile.h"

namespace zt::tools {

namespace {

namespace ei = host::exitinfo;

void writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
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

// A copy of the file at from at to (replaced), with its permissions; a
// file that cannot be copied is left out.
void copyFile(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || ::fstat(in, &st) != 0) {
        if (in >= 0) ::close(in);
        return;
    }
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    char buf[16384];
    for (ssize_t n; out >= 0 && (n = ::read(in, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        writeAll(out, buf, static_cast<std::size_t>(n));
    }
    if (out >= 0) ::close(out);
    ::close(in);
}

// An absolute, normalised form of a directory's or a file's path.
std::string absoluteDir(const std::string& dir) {
    std::error_code ec;
    auto p = std::filesystem::absolute(dir, ec).lexically_normal().string();
    if (ec || p.empty()) return dir;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string beside(const std::string& dir, const char* name) {
    return dir + (!dir.empty() && dir.back() == '/' ? "" : "/") + name;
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
            // The door's files only: the rest of the directory (a BBS's, a
            // build's) is passed over before any text is made of it.
            if (::strncasecmp(e->d_name, "VOQ-ZT.", 7) != 0) continue;
            std::string name = e->d_name, up = host::UpperAscii(name), path = dir + "/" + name;
            if (std::find(taken.begin(), taken.end(), up) != taken.end()) continue;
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

// ---- the call's private tree ----
//
// The trees of one user's calls live in a directory of that user's own,
// zintrak-bridge-UID under TMPDIR, each named after its bridge's process and
// locked by it for as long as the bridge lives. A bridge that starts removes
// the trees whose lock nobody holds any more (a bridge killed before it could
// tidy up), looking in that directory only, never through all of TMPDIR.
// Where TMPDIR would give a path the door cannot take (too long, or with a
// backslash), the tree goes under /tmp instead.

struct CallDir {
    std::string path;  // empty: none could be made
    int lockFd = -1;   // held while the call lasts
};

// Opens a directory (not through a link) and locks it as how asks; -1 when
// either fails.
int lockDir(const std::string& path, int how) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, how) != 0) {
        ::close(fd);
        fd = -1;
    }
    return fd;
}

// The user's own directory of trees in base, made when missing; empty when
// what has its name is not the user's private directory.
std::string userTrees(const std::string& base) {
    std::string home = base + "/zintrak-bridge-" + std::to_string(::geteuid());
    if (::mkdir(home.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st;
    if (::lstat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077))
        return {};
    return home;
}

// Removes the trees in home whose bridge has gone: those whose lock can be
// taken. Returns how many.
int removeStaleTrees(const std::string& home) {
    DIR* d = ::opendir(home.c_str());
    if (!d) return 0;
    int removed = 0;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string path = home + "/" + e->d_name;
        int fd = lockDir(path, LOCK_EX | LOCK_NB);
        if (fd < 0) continue;  // its bridge lives, or it is no tree
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        ::close(fd);
        ++removed;
    }
    ::closedir(d);
    return removed;
}

// A private tree in base, or an empty path with the reason in why.
CallDir makeCallDirIn(const std::string& base, std::string& why) {
    CallDir out;
    const std::string home = userTrees(base);
    // One bridge at a time looks for stale trees and makes its own, so that
    // none takes another's new tree, not locked yet, for a stale one.
    int homeLock = home.empty() ? -1 : lockDir(home, LOCK_EX);
    int removed = home.empty() ? 0 : removeStaleTrees(home);
    std::string tmpl = home.empty() ? base + "/zintrak-bridge.XXXXXX" : home + "/" + std::to_string(::getpid()) + ".XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
        why = "cannot create a directory for the call in " + (home.empty() ? base : home) + ": " + std::strerror(errno);
        if (homeLock >= 0) ::close(homeLock);
        return out;
    }
    out.lockFd = lockDir(tmpl, LOCK_EX | LOCK_NB);
    if (homeLock >= 0) ::close(homeLock);
    // The door sees the tree by its real path (links resolved).
    char real[4096];
    std::string link = "/proc/self/fd/" + std::to_string(out.lockFd);
    ssize_t n = out.lockFd >= 0 ? ::readlink(link.c_str(), real, sizeof real - 1) : -1;
    if (std::string unfit = platform::DirUnfit(n > 0 ? std::string(real, static_cast<std::size_t>(n)) : tmpl);
        !unfit.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(tmpl, ec);
        if (out.lockFd >= 0) ::close(out.lockFd);
        out.lockFd = -1;
        why = "the call's directory " + unfit;
        return out;
    }
    out.path = tmpl;
    if (home.empty())
        why = base + "/zintrak-bridge-" + std::to_string(::geteuid()) +
              " is not this user's private directory: this call's tree is not looked after if the bridge is killed";
    else if (removed)
        why = "removed " + std::to_string(removed) + " private tree" + (removed > 1 ? "s" : "") + " of bridges that had gone";
    return out;
}

// The call's tree under TMPDIR, else under /tmp; note says why TMPDIR was
// passed by, or what else the sysop should know (the reason for no tree
// when none could be made).
CallDir makeCallDir(std::string& note) {
    const char* env = std::getenv("TMPDIR");
    std::vector<std::string> bases;
    if (env && *env) bases.push_back(absoluteDir(env));
    if (bases.empty() || bases[0] != "/tmp") bases.push_back("/tmp");
    // Room for zintrak-bridge-UID/PID.XXXXXX under the base.
    const std::string tail = "/zintrak-bridge-" + std::to_string(::geteuid()) + "/" + std::to_string(::getpid()) + ".XXXXXX";
    std::string passed;
    for (const std::string& base : bases) {
        std::string why = platform::DirUnfit(base + tail);
        CallDir dir;
        if (why.empty()) dir = makeCallDirIn(base, why);
        else why = "the call's directory " + why;
        if (!dir.path.empty()) {
            note = passed.empty() ? why : passed + "; this call's tree is under " + base + (why.empty() ? "" : "; " + why);
            return dir;
        }
        passed += (passed.empty() ? "" : "; ") + why;
    }
    note = "no directory for the call: " + passed;
    return {};
}

// The bridge's log: one line per event, with the date and the node, appended
// so that the sysop finds after the call what went wrong in it. Its text is
// UTF-8 (a caller's CP437 name converted) with no byte that acts on the
// terminal it is read on; a log name that is a stranger's link is refused,
// said once on standard error, and the call goes on unlogged.
struct CallLog {
    std::string path;
    int node = 0;  // 0: not known yet
    bool refused = false;

    void add(const std::string& text) {
        if (path.empty() || refused) return;
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        ::localtime_r(&now, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
        std::string line = std::string(stamp) + " node " + (node > 0 ? std::to_string(node) : "-") + ": " +
                           platform::LogTextUtf8(text) + '\n';
        std::string why;
        int fd = platform::OpenLog(path, O_WRONLY, why);
        if (fd < 0) {
            if (errno == EPERM) {
                refused = true;
                std::fprintf(stderr, "zintrak-bridge: log refused: %s\n", platform::LogTextUtf8(why).c_str());
            }
            return;
        }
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
        for (auto& l : host::SplitLines(kept))
            if (!host::TrimBlanks(l).empty()) out.push_back(host::TrimBlanks(l));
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

const char* const kBridgeUsage =
    "usage: zintrak-bridge [--dropfile PATH] [--line BINDING] [--door PATH] [--node N] [--utf8]\n"
    "                      [--bbs NAME] [--emulation tty|ansi|avatar] [--log PATH] [--door-log PATH]\n"
    "                      [--node-file PATH] [--console-dir DIR|none]\n"
    "Runs the door for the caller a BBS describes in its drop file (DOOR32.SYS,\n"
    "DOOR.SYS, DORINFOn.DEF, CHAIN.TXT, SFDOORS.DAT, CALLINFO.BBS or DOORFILE.SR),\n"
    "in a private Remote Access host tree for this call.\n"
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
    "  --log PATH        the bridge's log (default: zintrak-bridge.log beside the door)\n"
    "  --door-log PATH   the door's system log, at most 60 characters with its directory\n"
    "                    (default: zintrak.log beside the bridge's log)\n"
    "  --node-file PATH  the BBS's node file, for hang-ups that reach a caller it relays\n"
    "                    (Synchronet: %knode.dab; default: node.dab in $SBBSCTRL)\n"
    "  --console-dir DIR where the door offers its sysop console to zintrak-console, or none\n"
    "                    (default: $DOOR_CONSOLE_DIR, else /tmp/zintrak-console-UID)\n";

std::string ParseBridgeArgs(const std::vector<std::string>& args, BridgeOptions& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--utf8") {
            o.utf8 = true;
            continue;
        }
        if (a != "--dropfile" && a != "--line" && a != "--door" && a != "--node" && a != "--bbs" &&
            a != "--emulation" && a != "--log" && a != "--door-log" && a != "--node-file" && a != "--console-dir")
            return "unknown option " + a;
        if (i + 1 >= args.size() || args[i + 1].empty()) return a + " wants a value";
        const std::string& v = args[++i];
        if (a == "--dropfile") o.dropFile = v;
        if (a == "--line") o.line = v;
        if (a == "--door") o.door = v;
        if (a == "--bbs") o.bbs = v;
        if (a == "--log") o.log = v;
        if (a == "--door-log") o.doorLog = v;
        if (a == "--node-file") o.nodeFile = v;
        if (a == "--console-dir") o.consoleDir = v;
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
    const std::string selfDir = absoluteDir(host::DirOf(selfPath));
    // The door starts in the private tree: a path relative to where the
    // bridge was started is made whole first.
    const std::string door = o.door.empty() ? selfDir + "/zintrak" : absoluteDir(o.door);
    // The log goes beside the door, or beside the bridge when the door's
    // directory is not there: a door named wrongly is still logged.
    const std::string doorDir = absoluteDir(host::DirOf(door));
    struct stat dirSt;
    const bool doorDirThere = ::stat(doorDir.c_str(), &dirSt) == 0 && S_ISDIR(dirSt.st_mode);
    CallLog log{o.log.empty() ? beside(doorDirThere ? doorDir : selfDir, kBridgeLogName) : o.log, o.node};
    DropCaller caller;
    bool callerRead = false, callLogged = false;
    std::string settings = "not read yet";
    // The call's own line: who, on which line, how long, from which files.
    auto logCall = [&] {
        if (!callerRead || callLogged) return;
        callLogged = true;
        log.add(caller.name + " on " + (caller.line.empty() ? std::string("the local console") : caller.line) + ", " +
                std::to_string(caller.timeLeft) + " minutes left, drop file " + caller.path + ", settings " +
                settings);
    };
    // Under a BBS that listens for the door (connect:HOST:PORT, WWIV's socket
    // port), a call that ends before the door has had its line still
    // connects and closes: the BBS has its line back at once, not after its
    // wait for the door.
    auto giveLineBack = [&] {
        const std::string& binding = callerRead ? caller.line : o.line;
        if (binding.rfind("connect:", 0) != 0) return;
        platform::Line line;
        std::string err;
        if (platform::LineOpen(line, binding, err)) line.ops->close(line);
    };
    // Every failure is one line on standard error and one in the log, after
    // the call's own line once the caller is known.
    auto fail = [&](const std::string& line) {
        std::fprintf(stderr, "zintrak-bridge: %s\n", platform::LogTextUtf8(line).c_str());
        logCall();
        log.add("zintrak-bridge: " + line);
    };
    auto failEarly = [&](const std::string& line, int code) {
        fail(line);
        giveLineBack();
        return code;
    };

    std::string dropPath = o.dropFile.empty() ? FindDropFile(".", o.node) : MatchDropPath(o.dropFile);
    if (dropPath.empty())
        return failEarly("no drop file (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF, CHAIN.TXT, SFDOORS.DAT, CALLINFO.BBS, "
                         "DOORFILE.SR) in the current directory " +
                             absoluteDir(".") + " (name one with --dropfile)",
                         2);
    if (std::string err = ReadDropFile(dropPath, caller, HintsFor(o)); !err.empty())
        return failEarly(dropPath + ": " + err, 2);
    ApplyOptions(o, caller);
    callerRead = true;
    log.node = caller.node;

    if (::access(door.c_str(), X_OK) != 0) return failEarly("cannot run the door " + door + ": " + std::strerror(errno), 1);

    installForwarding();
    std::string treeNote;
    CallDir callDir = makeCallDir(treeNote);
    if (callDir.path.empty()) return failEarly(treeNote, 1);
    const std::string treeDir = callDir.path;
    auto removeTree = [&] {
        std::error_code ec;
        std::filesystem::remove_all(treeDir, ec);
        if (callDir.lockFd >= 0) ::close(callDir.lockFd);
        callDir.lockFd = -1;
    };

    // The door logs into a file that stays after the call; when it cannot,
    // into the tree as before, and the bridge's log says why.
    HostTreeOptions options = TreeOptionsFor(caller, treeDir);
    const std::string doorLog =
        o.doorLog.empty() ? beside(absoluteDir(host::DirOf(log.path)), kDoorLogName) : absoluteDir(o.doorLog);
    std::string why;
    options.logName = PersistentLogName(doorLog, caller.node, why);
    HostTree tree;
    if (std::string err = WriteHostTree(options, tree); !err.empty()) {
        removeTree();
        return failEarly(err, 1);
    }
    // The record as the tree has it: a door that ends without writing it
    // back never ran its session.
    const std::string exitInfoPath = tree.nodeDir + "/EXITINFO.BBS";
    struct stat written {};
    ::stat(exitInfoPath.c_str(), &written);
    // The door's own files: from the directory the BBS starts the bridge
    // in, else from beside the bridge (a BBS that starts doors elsewhere).
    const std::string cwd = absoluteDir(".");
    std::vector<std::string> dirs{cwd};
    if (selfDir != cwd) dirs.push_back(selfDir);
    std::string found = copyDoorFiles(treeDir, dirs);
    settings = found.empty() ? "the sample's (no voq-zt.cfg in " + cwd + (dirs.size() > 1 ? " or " + selfDir : "") + ")"
                             : found;
    logCall();
    if (!treeNote.empty()) log.add(treeNote);
    if (!why.empty()) log.add(why + "; this call's door log goes with its private tree");
    const kit::NodeSettings nodeSettings = kit::NodeSettingsFor(o.nodeFile, o.consoleDir, caller);
    for (const auto& note : nodeSettings.notes) log.add(note);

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
    // The door's environment, made before the fork so that the child only
    // makes system calls: the bridge's without RA, its line the caller's
    // (none for a local call), and what the BBS's node needs.
    std::vector<std::string> envText;
    auto ours = [&](const char* e) {
        if (std::strncmp(e, "RA=", 3) == 0 || std::strncmp(e, "FOSSIL_COM1=", 12) == 0) return true;
        for (const auto& [name, value] : nodeSettings.env)
            if (std::strncmp(e, name.c_str(), name.size()) == 0 && e[name.size()] == '=') return true;
        return false;
    };
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (!ours(*e)) envp.push_back(*e);
    if (!caller.line.empty()) envText.push_back("FOSSIL_COM1=" + caller.line);
    for (const auto& [name, value] : nodeSettings.env)
        if (!value.empty()) envText.push_back(name + "=" + value);
    for (auto& t : envText) envp.push_back(t.data());
    envp.push_back(nullptr);
    std::string doorArg = door;
    char* argv[] = {doorArg.data(), nullptr};
    const std::string cannotEnter = "zintrak-bridge: cannot enter " + tree.nodeDir + ": ";
    const std::string cannotStart = "zintrak-bridge: cannot start " + door + ": ";

    const pid_t bridgePid = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        for (int sig : kForwarded) ::signal(sig, SIG_DFL);
        // The door ends with its bridge: a bridge killed outright stops the
        // door as a stop request would (through its exit procedure, on a
        // local call too) rather than leave it on with the caller and the
        // tree. Armed, then checked: a bridge gone before that sends nothing.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != bridgePid) _exit(128 + SIGTERM);
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        // The door's standard error reaches the bridge's through the relay.
        if (errPipe[1] >= 0) ::dup2(errPipe[1], STDERR_FILENO);
        // What fails here is one line on the door's standard error.
        auto failed = [](const std::string& what) {
            const char* why = std::strerror(errno);
            [[maybe_unused]] ssize_t w = ::write(STDERR_FILENO, what.data(), what.size());
            w = ::write(STDERR_FILENO, why, std::strlen(why));
            w = ::write(STDERR_FILENO, "\n", 1);
            _exit(127);
        };
        if (::chdir(tree.nodeDir.c_str()) != 0) failed(cannotEnter);
        ::execve(door.c_str(), argv, envp.data());
        failed(cannotStart);
    }
    if (pid < 0) {
        int e = errno;
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        closePipe();
        removeTree();
        return failEarly(std::string("cannot start the door: ") + std::strerror(e), 1);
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

    // What the door wrote back for the caller goes to the BBS; a door that
    // wrote nothing back ended before its session, and the call failed.
    struct stat now {};
    const bool sessionRan = ::stat(exitInfoPath.c_str(), &now) == 0 &&
                            (now.st_ino != written.st_ino || now.st_size != written.st_size ||
                             now.st_mtim.tv_sec != written.st_mtim.tv_sec ||
                             now.st_mtim.tv_nsec != written.st_mtim.tv_nsec);
    if (!sessionRan) {
        std::string line = std::string("the door ended before its session began; ") +
                           (caller.kind == DropKind::DoorSys ? "DOOR.SYS is left as it was" : "nothing goes back to the BBS");
        if (code == 0) {
            fail(line);
            code = 1;
        } else {
            log.add(line);
        }
        giveLineBack();
    } else {
        std::string info, err;
        if (platform::ReadPlainFile(exitInfoPath, info, 64 * 1024, err) && info.size() >= ei::kSize) {
            host::ExitInfoRecord rec;
            std::memcpy(rec.data(), info.data(), ei::kSize);
            if (std::string werr = WriteBack(caller, rec.get(ei::timeLeft), rec.get(ei::securityLevel)); !werr.empty())
                fail(werr);
        }
    }
    removeTree();
    return code;
}

}  // namespace zt::tools
