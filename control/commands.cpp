#include "control/commands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/dropfiles.h"
#include "host/nodefiles.h"
#include "host/state.h"
#include "host/strutil.h"
#include "io/port.h"
#include "platform/clock.h"
#include "platform/dosfile.h"
#include "platform/fossil.h"
#include "platform/runtime.h"
#include "platform/terminal.h"
#include "text/statusbar.h"

namespace zt::control {

using host::Session;
namespace ei = host::exitinfo;

namespace {

// Each macro's text holds at most 40 characters.
using MacroText = PStr<40>;

MacroText firstName(const PString& name) {
    std::size_t sp = name.find(' ');
    return MacroText::fromBytes(name.data(), sp == PString::npos ? name.size() : sp);
}

MacroText lastName(const PString& name) {
    std::size_t sp = name.find(' ');
    if (sp == PString::npos) return MacroText::fromBytes(name.data(), name.size());
    return MacroText::fromBytes(name.data() + sp + 1, name.size() - sp - 1);
}

// The command interpreter: COMSPEC, else the sysop's shell, else /bin/sh.
std::string interpreter() {
    for (const char* var : {"COMSPEC", "SHELL"})
        if (const char* v = std::getenv(var); v && *v) return v;
    return "/bin/sh";
}

bool isInterpreter(const std::string& program) {
    if (program == interpreter()) return true;
    std::string base = program.substr(program.rfind('/') + 1);
    return base == "sh" || base == "bash" || base == "dash";
}

// The binding the child is told for the caller's line: a descriptor it
// inherits rather than a port to listen on or connect to again.
std::string childBinding(const platform::Line& line) {
    const std::string& b = line.binding;
    std::size_t comma = b.find(',');
    std::string options = comma == std::string::npos ? "" : b.substr(comma);
    std::string fd = std::to_string(line.inFd);
    if (b.rfind("telnet:", 0) == 0) return "telnet-fd:" + fd + options;
    if (b.rfind("connect:", 0) == 0) return "fd:" + fd + options;
    return b;
}

// Splits the expanded command into the program and its arguments. Text that
// came from a macro is caller data: it is never parsed as shell syntax. When
// the program is the command interpreter asked to run a command line (/c or
// -c), each macro's text becomes a positional parameter of the script.
std::vector<std::string> arguments(const ExpandedCommand& e) {
    const PString& t = e.text;
    auto fromMacro = [&e](std::size_t i) {
        for (auto [from, to] : e.macroSpans)
            if (i >= from && i < to) return true;
        return false;
    };
    std::size_t i = 0;
    while (i < t.size() && t[i] == ' ') ++i;
    std::size_t progEnd = i;
    while (progEnd < t.size() && t[progEnd] != ' ') ++progEnd;
    std::string program(reinterpret_cast<const char*>(t.data()) + i, progEnd - i);
    std::size_t paramStart = progEnd < t.size() ? progEnd + 1 : progEnd;
    std::vector<std::string> args{program};

    std::string params(reinterpret_cast<const char*>(t.data()) + paramStart, t.size() - paramStart);
    bool script = isInterpreter(program) && (params.rfind("/c ", 0) == 0 || params.rfind("-c ", 0) == 0 ||
                                             params == "/c" || params == "-c");
    if (script) {
        std::string body;
        std::vector<std::string> data;
        for (std::size_t k = paramStart + std::min<std::size_t>(3, t.size() - paramStart); k < t.size();) {
            if (fromMacro(k)) {
                std::string piece;
                while (k < t.size() && fromMacro(k)) piece += static_cast<char>(t[k++]);
                data.push_back(piece);
                body += "\"$" + std::to_string(data.size()) + "\"";
            } else {
                body += static_cast<char>(t[k++]);
            }
        }
        args.push_back("-c");
        args.push_back(body);
        args.push_back(program);  // $0
        for (auto& d : data) args.push_back(d);
        return args;
    }
    // Arguments split at spaces; macro text stays one argument with its spaces.
    std::string cur;
    bool have = false;
    for (std::size_t k = paramStart; k < t.size(); ++k) {
        if (t[k] == ' ' && !fromMacro(k)) {
            if (have) args.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur += static_cast<char>(t[k]);
            have = true;
        }
    }
    if (have) args.push_back(cur);
    return args;
}

// Runs the program with the sysop's terminal handed over and waits for it.
void runProgram(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty()) return;  // nothing to start; not reported
    int port = Session.fossilPort == io::kNoPort ? -1 : Session.fossilPort;
    std::string bindingVar, binding;
    int lineFd = -1;
    if (port >= 0 && platform::Fossil.ports[port].bound) {
        const platform::Line& line = platform::Fossil.ports[port].line;
        bindingVar = "FOSSIL_COM" + std::to_string(port + 1);
        binding = childBinding(line);
        lineFd = line.inFd;
    }
    int termFd = platform::TerminalOutputFd();
    int keyFd = platform::TerminalInputFd();
    bool lineOnStdio = platform::FossilLineOnStdio();

    platform::TerminalRelease();
    // The child gets the terminal in blocking mode, as programs expect.
    int termFlags = termFd >= 0 ? ::fcntl(termFd, F_GETFL) : -1;
    if (termFlags >= 0) ::fcntl(termFd, F_SETFL, termFlags & ~O_NONBLOCK);
    struct sigaction ignore {}, oldInt {}, oldQuit {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &oldInt);  // Ctrl-C at the terminal is the child's
    ::sigaction(SIGQUIT, &ignore, &oldQuit);

    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGQUIT, SIG_DFL);
        ::signal(SIGPIPE, SIG_DFL);
        if (termFd >= 0) {
            ::dup2(keyFd >= 0 ? keyFd : termFd, 0);
            ::dup2(termFd, 1);
            ::dup2(termFd, 2);
        } else if (lineOnStdio) {
            // The caller's line is no terminal for a program of the sysop's.
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        if (lineFd > 2) ::fcntl(lineFd, F_SETFD, 0);
        if (!bindingVar.empty()) ::setenv(bindingVar.c_str(), binding.c_str(), 1);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid > 0) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
    if (termFlags >= 0) ::fcntl(termFd, F_SETFL, termFlags);
    platform::TerminalResume();
}

void runCommand(const PString& command) {
    auto& s = Session;
    ExpandedCommand e = ExpandCommandMacros(command);

    bool frozen = s.timeFrozen;
    s.timeFrozen = true;
    host::writeExitInfo();
    text::StatusLine(10);
    PString back = platform::GetDir();
    if (int r = platform::ChDir(s.startDir)) platform::RunError(r, "cannot change to " + platform::ShownPath(s.startDir));
    std::vector<std::string> args = arguments(e);
    host::updateUserOn();
    if (!e.keepPort) io::ComClose();
    RunProgramHook(args);
    io::ComStart();
    s.idleTicks = s.idleTicksAtCheck = 0;
    s.lastTick = platform::BiosTicks();
    if (int r = platform::ChDir(back)) platform::RunError(r, "cannot change back to " + platform::ShownPath(back));
    host::readExitInfo();
    if (e.clearChat) s.exitInfo.set(ei::wantsChat, 0);
    text::StatusLine(static_cast<uint8_t>(s.exitInfo.get(ei::statusPage) + 10));
    s.timeFrozen = frozen;
    host::updateUserOn();
}

}  // namespace

RunCommandFunc RunCommandHook = runCommand;
RunProgramFunc RunProgramHook = runProgram;

void RunCommand(const PString& command) { RunCommandHook(command); }

ExpandedCommand ExpandCommandMacros(const PString& command) {
    auto& s = Session;
    ExpandedCommand e;
    e.text = command;
    PString& t = e.text;
    for (std::size_t i = 0; i + 1 < t.size();) {
        if (t[i] != '*') {
            ++i;
            continue;
        }
        uint8_t letter = host::UpCaseChar(t[i + 1]);
        MacroText with;
        PString name = s.exitInfo.get(ei::userName);
        switch (letter) {
            case 'B': with = host::NumStr(s.exitInfo.get(ei::baudRate)); break;
            case 'C': with = MacroText(interpreter()); break;
            case 'F': with = firstName(name); break;
            case 'L': with = lastName(name); break;
            case 'G': with = s.ansi ? "1" : "0"; break;
            case 'N': with = host::NumStr(s.nodeNumber); break;
            case 'P': with = host::NumStr(s.comPort); break;
            case 'R': with = host::NumStr(s.exitInfo.get(ei::rValue)); break;
            case 'T': with = host::NumStr(s.exitInfo.get(ei::timeLeft)); break;
            case 'H': e.keepPort = true; break;
            case 'M': e.swap = true; break;
            case '#': e.clearChat = true; break;
            case '!': case '0': case '1': case 'A': case 'D': break;
            default:
                ++i;  // not a macro: passed over
                continue;
        }
        t.erase(i, 2);
        std::size_t before = t.size();
        t.insert(i, PString::fromBytes(with.data(), with.size()));
        std::size_t inserted = t.size() - before;
        if (inserted && letter != 'C') e.macroSpans.emplace_back(i, i + inserted);
        i += inserted;  // a replacement is never scanned again
    }
    return e;
}

}  // namespace zt::control
