#include "tools/bridge.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/doorfiles.h"
#include "session/records.h"

namespace zt::tools {

namespace {

namespace ei = session::exitinfo;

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

// The door's settings and its display files from the directory the BBS
// starts the bridge in: the settings into the tree, the screens into the
// language's text directory, where the door looks first.
void copyDoorFiles(const std::string& tree) {
    DIR* d = ::opendir(".");
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name, up = host::UpperAscii(name);
        if (up.rfind("VOQ-ZT.", 0) != 0) continue;
        struct stat st;
        if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (up == "VOQ-ZT.CFG")
            copyFile(name, tree + "/voq-zt.cfg");
        else
            copyFile(name, tree + "/TEXT/" + up);
    }
    ::closedir(d);
}

void fail(const std::string& line) { std::fprintf(stderr, "zintrak-bridge: %s\n", line.c_str()); }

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
    "                      [--bbs NAME] [--emulation tty|ansi|avatar]\n"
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
    "                    (default: what the drop file says)\n";

std::string ParseBridgeArgs(const std::vector<std::string>& args, BridgeOptions& o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--utf8") {
            o.utf8 = true;
            continue;
        }
        if (a != "--dropfile" && a != "--line" && a != "--door" && a != "--node" && a != "--bbs" &&
            a != "--emulation")
            return "unknown option " + a;
        if (i + 1 >= args.size() || args[i + 1].empty()) return a + " wants a value";
        const std::string& v = args[++i];
        if (a == "--dropfile") o.dropFile = v;
        if (a == "--line") o.line = v;
        if (a == "--door") o.door = v;
        if (a == "--bbs") o.bbs = v;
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
    std::string dropPath = o.dropFile.empty() ? FindDropFile(".", o.node) : o.dropFile;
    if (dropPath.empty()) {
        fail("no DOOR32.SYS, DOOR.SYS or DORINFOn.DEF in the current directory (name one with --dropfile)");
        return 2;
    }
    DropCaller caller;
    if (std::string err = ReadDropFile(dropPath, caller, HintsFor(o)); !err.empty()) {
        fail(dropPath + ": " + err);
        return 2;
    }
    ApplyOptions(o, caller);

    std::string door = o.door;
    if (door.empty()) {
        auto slash = selfPath.rfind('/');
        door = (slash == std::string::npos ? std::string(".") : selfPath.substr(0, slash)) + "/zintrak";
    }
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
    copyDoorFiles(treeDir);

    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : kForwarded) sigaddset(&block, sig);
    ::sigprocmask(SIG_BLOCK, &block, &old);
    if (gSignal) {
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        removeTree();
        return 128 + gSignal;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        for (int sig : kForwarded) ::signal(sig, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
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
        removeTree();
        fail(std::string("cannot start the door: ") + std::strerror(e));
        return 1;
    }
    gChild = pid;
    ::sigprocmask(SIG_SETMASK, &old, nullptr);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    gChild = 0;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    // What the door wrote back for the caller goes to the BBS.
    bool ok;
    std::string info = host::ReadWholeFile(tree.nodeDir + "/EXITINFO.BBS", ok);
    if (ok && info.size() >= ei::kSize) {
        session::ExitInfoRecord rec;
        std::memcpy(rec.data(), info.data(), ei::kSize);
        if (std::string err = WriteBack(caller, rec.get(ei::timeLeft), rec.get(ei::securityLevel)); !err.empty())
            fail(err);
    }
    removeTree();
    return code;
}

}  // namespace zt::tools
