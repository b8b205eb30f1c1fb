#include "support/doorrun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <cstdio>

#include "host/records.h"
#include "support/vtscreen.h"

namespace zt::test {

namespace ei = host::exitinfo;

const char* const kDoorBinary = ZT_DOOR_BINARY;
const char* const kHostTreeBinary = ZT_HOSTTREE_BINARY;

PtyRun::~PtyRun() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    if (master >= 0) ::close(master);
}

bool PtyRun::readUntil(const std::string& needle, int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    while (out.find(needle) == std::string::npos) {
        int left = static_cast<int>(end - NowMs());
        if (left <= 0 || !readSome(left)) return false;
    }
    return true;
}

bool PtyRun::readSome(int timeoutMs) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
    return true;
}

void PtyRun::type(const std::string& keys) {
    ASSERT_EQ(::write(master, keys.data(), keys.size()), (ssize_t)keys.size());
}

int PtyRun::waitExit(int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    for (;;) {
        int status;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            pid = -1;
            while (readSome(50)) {
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (NowMs() > end) return -1;
        // A pty whose slave has closed reads as an error at once: no spin.
        if (!readSome(20)) ::usleep(5'000);
    }
}

void StartInPty(PtyRun& run, const std::string& dir, const std::vector<std::string>& args,
                const std::function<void()>& inChild, int rows) {
    winsize ws{static_cast<unsigned short>(rows), 80, 0, 0};
    int slave = -1;
    ASSERT_EQ(::openpty(&run.master, &slave, nullptr, nullptr, &ws), 0);
    ASSERT_EQ(::tcgetattr(run.master, &run.initial), 0);
    run.pid = ::fork();
    ASSERT_GE(run.pid, 0);
    if (run.pid == 0) {
        ::close(run.master);
        if (::login_tty(slave) != 0) _exit(127);
        if (::chdir(dir.c_str()) != 0) _exit(127);
        if (inChild) inChild();
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        _exit(127);
    }
    ::close(slave);
}

int RunHostTree(const std::vector<std::string>& args, std::string* output) {
    std::string cmd = std::string(kHostTreeBinary);
    for (const auto& a : args) cmd += " '" + a + "'";
    cmd += " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[512];
    std::string text;
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    int status = ::pclose(p);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int FreePort() {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

CallerEnd::~CallerEnd() {
    if (fd >= 0) ::close(fd);
}

bool CallerEnd::connectTo(int port, int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    while (NowMs() < end) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
        ::close(fd);
        fd = -1;
        ::usleep(20'000);
    }
    return false;
}

bool CallerEnd::readUntil(const std::string& needle, int timeoutMs) {
    int64_t end = NowMs() + timeoutMs;
    char buf[4096];
    while (got.find(needle) == std::string::npos) {
        int left = static_cast<int>(end - NowMs());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0) return false;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

void CallerEnd::send(const std::string& s) { ASSERT_EQ(::write(fd, s.data(), s.size()), (ssize_t)s.size()); }

void CallerEnd::drain(int quietMs) {
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quietMs) <= 0) return;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return;
        got.append(buf, static_cast<std::size_t>(n));
    }
}

std::string SysopScreen(const PtyRun& run) {
    VtScreen screen(25, 80);
    screen.feed(run.out);
    std::string rows;
    for (int r = 0; r < 25; ++r) rows += screen.row(r) + "\n";
    return rows;
}

std::string ReadText(const std::string& path) {
    auto b = ReadBytes(path);
    return std::string(b.begin(), b.end());
}

uint16_t Field(const std::vector<uint8_t>& rec, uint16_t off) {
    return static_cast<uint16_t>(rec.at(off) | rec.at(off + 1u) << 8);
}

RemoteTree::RemoteTree(const std::vector<std::string>& options) {
    std::vector<std::string> args = {tmp.path(), "--speed", "57600", "--name", "Remote Tester"};
    args.insert(args.end(), options.begin(), options.end());
    bool multiLine = std::find(options.begin(), options.end(), "--multi-line") != options.end();
    if (auto n = std::find(options.begin(), options.end(), "--node"); n != options.end() && n + 1 != options.end())
        node = n[1];
    nodeDir = multiLine ? tmp.file("NODE" + node) : tmp.path();
    if (multiLine) env.push_back("RA=..");
    EXPECT_EQ(RunHostTree(args), 0);
    exitInfo = ReadBytes(exitInfoPath());
}

void RemoteTree::expectWrittenBack(bool mayEndInStart) const {
    auto after = ReadBytes(exitInfoPath());
    ASSERT_EQ(after.size(), exitInfo.size());
    if (!mayEndInStart || after[ei::statusPage.off] != exitInfo[ei::statusPage.off]) {
        EXPECT_EQ(after[ei::statusPage.off], 10);
    }
    for (std::size_t i = 0; i < after.size(); ++i) {
        if ((i < ei::doorEndTime.off || i > ei::doorEndTime.off + 5u) && i != ei::statusPage.off) {
            ASSERT_EQ(after[i], exitInfo[i]) << i;
        }
    }
    EXPECT_EQ(after[ei::doorEndTime.off], 5);
}

SysopAndCaller::SysopAndCaller(const std::vector<std::string>& treeOptions, const std::string& ready,
                               const std::function<void(const RemoteTree&)>& beforeStart,
                               const std::string& lineOptions)
    : tree(treeOptions) {
    if (beforeStart) beforeStart(tree);
    int port = FreePort();
    std::vector<std::string> args = {"/usr/bin/env"};
    args.insert(args.end(), tree.env.begin(), tree.env.end());
    args.push_back("FOSSIL_COM1=telnet:127.0.0.1:" + std::to_string(port) + lineOptions);
    args.push_back(kDoorBinary);
    StartInPty(sysop, tree.nodeDir, args);
    EXPECT_TRUE(caller.connectTo(port));
    if (ready.empty()) return;
    EXPECT_TRUE(caller.readUntil(ready)) << caller.got;
    EXPECT_TRUE(sysop.readUntil(ready)) << sysop.out;
}

}  // namespace zt::test
