#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace zt::platform {

StartedProgram StartProgram(const std::vector<std::string>& args, const std::function<int()>& inChild) {
    StartedProgram started;
    if (args.empty()) {
        started.error = ENOENT;
        return started;
    }
    // The child says through this pipe why it could not start the program;
    // a successful start closes it with nothing said.
    int failPipe[2] = {-1, -1};
    if (::pipe2(failPipe, O_CLOEXEC) != 0) failPipe[0] = failPipe[1] = -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        int e = inChild ? inChild() : 0;
        if (e == 0) {
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            e = errno;
        }
        if (failPipe[1] >= 0 && ::write(failPipe[1], &e, sizeof e) < 0) _exit(127);
        _exit(127);
    }
    if (pid < 0) started.error = errno;
    if (failPipe[1] >= 0) ::close(failPipe[1]);
    if (pid > 0 && failPipe[0] >= 0) {
        int e = 0;
        ssize_t n;
        while ((n = ::read(failPipe[0], &e, sizeof e)) < 0 && errno == EINTR) {
        }
        if (n == static_cast<ssize_t>(sizeof e)) {
            started.error = e;
            WaitProgram(pid);
            pid = -1;
        }
    }
    if (failPipe[0] >= 0) ::close(failPipe[0]);
    started.pid = pid > 0 ? pid : -1;
    return started;
}

int WaitProgram(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

bool OpenPseudoTerminal(int& master, std::string& slave, int cols, int rows) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master < 0) return false;
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        int e = errno;
        ::close(master);
        master = -1;
        errno = e;
        return false;
    }
    slave = name;
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master, TIOCSWINSZ, &ws);
    return true;
}

int TakePseudoTerminal(const std::string& slave) {
    ::setsid();
    int fd = ::open(slave.c_str(), O_RDWR);
    if (fd < 0) return errno;
    ::ioctl(fd, TIOCSCTTY, 0);
    for (int std = 0; std <= 2; ++std) ::dup2(fd, std);
    if (fd > 2) ::close(fd);
    return 0;
}

}  // namespace zt::platform
