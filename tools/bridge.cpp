#include "tools/bridge.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
    "  --log PATH        the bridge's log (default: zintrak-bridge.log beside the door)\n"
    "  --door-log PATH   the door's system log, at most 60 characters with its directory\n"
    "                    (default: zintrak.log beside the bridge's log)\n";

std::string ParseBridgeArgs(const std::vector<std::string>& args, BridgeOptions& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--utf8") {
            o.utf8 = true;
            continue;
        }
        if (a != "--dropfile" && a != "--line" && a != "--door" && a != "--node" && a != "--bbs" &&
            a != "--emulation" && a != "--log" && a != "--door-log")
            return "unknown option " + a;
        if (i + 1 >= args.size() || args[i + 1].empty()) return a + " wants a value";
        const std::string& v = args[++i];
        if (a == "--dropfile") o.dropFile = v;
        if (a == "--line") o.line = v;
        if (a == "--door") o.door = v;
        if (a == "--bbs") o.bbs = v;
        if (a == "--log") o.log = v;
        if (a == "--door-log") o.doorLog = v;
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
    CallLog log{o.log.empty() ? beside(absoluteDir(host::DirOf(door)), kBridgeLogName) : o.log, o.node};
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
    if (!why.empty()) log.add(why + "; this call's door log goes with its private tree");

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
    // The door is spawned (no copy of the bridge's memory to make): its
    // standard error on the pipe, the private tree its directory, the
    // forwarded signals back to their defaults and unblocked, and the
    // bridge's environment without RA, its line the caller's (none for a
    // local call).
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "RA=", 3) != 0 && std::strncmp(*e, "FOSSIL_COM1=", 12) != 0) envp.push_back(*e);
    std::string line = "FOSSIL_COM1=" + caller.line;
    if (!caller.line.empty()) envp.push_back(line.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (errPipe[1] >= 0) ::posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    ::posix_spawn_file_actions_addchdir_np(&actions, tree.nodeDir.c_str());
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    ::posix_spawnattr_setsigdefault(&attr, &block);
    ::posix_spawnattr_setsigmask(&attr, &old);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::string doorArg = door;
    char* argv[] = {doorArg.data(), nullptr};
    pid_t pid = -1;
    const int spawnError = ::posix_spawn(&pid, door.c_str(), &actions, &attr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
    if (spawnError != 0) {
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        closePipe();
        removeTree();
        fail("cannot start " + door + ": " + std::strerror(spawnError));
        log.add("the door ended with exit code 127");
        return 127;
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
    std::string info = host::ReadWholeFile(tree.nodeDir + "/EXITINFO.BBS", ok);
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
