#include "control/commands.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "control/linerun.h"
#include "host/dropfiles.h"
#include "host/nodefiles.h"
#include "host/state.h"
#include "host/strutil.h"
#include "host/syslog.h"
#include "io/port.h"
#include "platform/clock.h"
#include "platform/crt.h"
#include "platform/dosfile.h"
#include "platform/fossil.h"
#include "platform/process.h"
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

PString macroText(const MacroText& m) { return PString::fromBytes(m.data(), m.size()); }

// The command interpreter: COMSPEC, else the sysop's shell, else /bin/sh.
std::string interpreter() {
    for (const char* var : {"COMSPEC", "SHELL"})
        if (const char* v = std::getenv(var); v && *v) return v;
    return "/bin/sh";
}

bool isInterpreter(const std::string& program) {
    if (program == interpreter()) return true;
    std::string base = program.substr(program.rfind('/') + 1);
    for (const char* sh : {"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash"})
        if (base == sh) return true;
    return false;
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

// "/c", or a cluster of shell options holding c ("-c", "-ec", "-lc"): the
// next text is a command line for the shell.
bool isScriptSwitch(std::string_view word) {
    if (word == "/c") return true;
    if (word.size() < 2 || word[0] != '-' || word.find('c') == std::string_view::npos) return false;
    for (char ch : word.substr(1))
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) return false;
    return true;
}

// The sysop's script text with each macro's text as a positional parameter,
// quoted for the place it stands in: "${N}" outside quotes, ${N} inside
// double quotes, '"${N}"' inside single quotes. Command substitution ($( )
// and backquotes) starts a fresh unquoted level. A backslash just before a
// macro would escape the quoting put around it; the caller's first
// character is literal anyway, so the backslash is dropped.
struct ScriptQuoting {
    enum Level : char { Plain = 'p', Double = '"', Single = '\'', Paren = '(', Backquote = '`' };
    std::vector<char> levels{Plain};
    std::vector<int> depth{0};  // open ( inside each $( level
    bool escaped = false;
    bool dollar = false;

    char top() const { return levels.back(); }
    void push(char l) {
        levels.push_back(l);
        depth.push_back(0);
    }
    void pop() {
        if (levels.size() > 1) {
            levels.pop_back();
            depth.pop_back();
        }
    }
    void feed(char ch) {
        bool wasDollar = dollar;
        dollar = false;
        if (top() == Single) {
            if (ch == '\'') pop();
            return;
        }
        if (escaped) {
            escaped = false;
            return;
        }
        switch (ch) {
            case '\\': escaped = true; return;
            case '$': dollar = true; return;
            case '`':
                if (top() == Backquote) pop();
                else push(Backquote);
                return;
            case '"':
                if (top() == Double) pop();
                else push(Double);
                return;
            case '\'':
                if (top() != Double) push(Single);
                return;
            case '(':
                if (wasDollar) push(Paren);
                else if (top() == Paren) ++depth.back();
                return;
            case ')':
                if (top() == Paren) {
                    if (depth.back()) --depth.back();
                    else pop();
                }
                return;
            default: return;
        }
    }
    void macro(std::string& body, std::size_t n) {
        if (escaped && top() != Single) body.pop_back();
        escaped = dollar = false;
        std::string ref = "${" + std::to_string(n) + "}";
        if (top() == Double) body += ref;
        else if (top() == Single) body += "'\"" + ref + "\"'";
        else body += "\"" + ref + "\"";
    }
};

// A script in one pair of quotes, as typed at a shell (sh -c 'script'):
// narrows [from, to) to its inside, which is the script (else the shell would
// take it all for one program's name), and returns the quote; 0 when the
// script is not one quoted word. Quotes in macro text are data, never its end.
template <typename FromMacro>
char unquoteScript(const PString& t, FromMacro fromMacro, std::size_t& from, std::size_t& to) {
    if (from + 1 >= to || fromMacro(from) || (t[from] != '\'' && t[from] != '"')) return 0;
    const uint8_t quote = t[from];
    std::size_t k = from + 1;
    for (; k < to; ++k) {
        if (fromMacro(k)) continue;
        if (quote == '"' && t[k] == '\\' && k + 1 < to && !fromMacro(k + 1))
            ++k;
        else if (t[k] == quote)
            break;
    }
    if (k != to - 1) return 0;
    ++from;
    --to;
    return static_cast<char>(quote);
}

// Splits the expanded command into the program and its arguments. Text that
// came from a macro is data: it is never parsed as shell syntax, its spaces
// split nothing, and it is one word with whatever touches it. When the
// program is the command interpreter asked to run a command line, each
// macro's text becomes a positional parameter of the script.
std::vector<std::string> arguments(const ExpandedCommand& e) {
    const PString& t = e.text;
    auto fromMacro = [&e](std::size_t i) {
        for (auto [from, to] : e.macroSpans)
            if (i >= from && i < to) return true;
        return false;
    };
    auto isBreak = [&](std::size_t k) { return t[k] == ' ' && !fromMacro(k); };
    std::size_t i = 0;
    while (i < t.size() && t[i] == ' ') ++i;
    std::size_t progEnd = i;
    while (progEnd < t.size() && !isBreak(progEnd)) ++progEnd;
    std::string program(reinterpret_cast<const char*>(t.data()) + i, progEnd - i);
    std::size_t paramStart = progEnd < t.size() ? progEnd + 1 : progEnd;
    std::vector<std::string> args{program};

    std::size_t switchEnd = paramStart;
    while (switchEnd < t.size() && !isBreak(switchEnd) && !fromMacro(switchEnd)) ++switchEnd;
    std::string_view word(reinterpret_cast<const char*>(t.data()) + paramStart, switchEnd - paramStart);
    if (isInterpreter(program) && (switchEnd == t.size() || isBreak(switchEnd)) && isScriptSwitch(word)) {
        std::string body;
        std::vector<std::string> data;
        ScriptQuoting quoting;
        std::size_t from = std::min(switchEnd + 1, t.size()), to = t.size();
        char outer = unquoteScript(t, fromMacro, from, to);
        // Inside double quotes \" \\ \$ and \` stand for the character.
        auto escapedInDoubles = [&](std::size_t k) {
            return outer == '"' && t[k] == '\\' && k + 1 < to && !fromMacro(k + 1) &&
                   std::string_view("\"\\$`").find(static_cast<char>(t[k + 1])) != std::string_view::npos;
        };
        for (std::size_t k = from; k < to;) {
            if (fromMacro(k)) {
                std::string piece;
                while (k < to && fromMacro(k)) piece += static_cast<char>(t[k++]);
                data.push_back(piece);
                quoting.macro(body, data.size());
            } else {
                if (escapedInDoubles(k)) ++k;
                quoting.feed(static_cast<char>(t[k]));
                body += static_cast<char>(t[k++]);
            }
        }
        args.push_back(word == "/c" ? "-c" : std::string(word));
        args.push_back(body);
        args.push_back(program);  // $0
        for (auto& d : data) args.push_back(d);
        return args;
    }
    // Arguments split at spaces; macro text stays one argument with its spaces.
    std::string cur;
    bool have = false;
    for (std::size_t k = paramStart; k < t.size(); ++k) {
        if (isBreak(k)) {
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

// Why the last program could not be started; empty when it started.
std::string LastFailure;

void showLocally(const std::string& line) {
    std::string shown = line + "\r\n";
    platform::CrtWrite(reinterpret_cast<const uint8_t*>(shown.data()), shown.size());
}

// A program that could not be started: the sysop reads why on the local
// screen and in the system log; the caller is told nothing more.
void reportNotStarted(const std::string& program, const std::string& why) {
    LastFailure = (program.empty() ? "Cannot run the command: " : "Cannot run " + program + ": ") + why;
    showLocally(LastFailure);
    host::writeLogLine(PString(LastFailure));
}

// The binding the child is told for the caller's line (FOSSIL_COMn and its
// value), and the line's descriptor it inherits; empty without a line.
struct ChildLine {
    std::string var, binding;
    int fd = -1;
};
ChildLine childLine() {
    ChildLine c;
    int port = Session.fossilPort == io::kNoPort ? -1 : Session.fossilPort;
    if (port < 0 || !platform::Fossil.ports[port].bound) return c;
    const platform::Line& line = platform::Fossil.ports[port].line;
    c.var = "FOSSIL_COM" + std::to_string(port + 1);
    c.binding = childBinding(line);
    c.fd = line.inFd;
    return c;
}

// Runs the program with the sysop's terminal handed over and waits for it;
// the errno of a program that did not start, else 0.
int runOnSysopTerminal(const std::vector<std::string>& args) {
    ChildLine line = childLine();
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

    platform::StartedProgram started = platform::StartProgram(args, [&] {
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
        if (line.fd > 2) ::fcntl(line.fd, F_SETFD, 0);
        if (!line.var.empty()) ::setenv(line.var.c_str(), line.binding.c_str(), 1);
        return 0;
    });
    if (started.pid > 0) platform::WaitProgram(started.pid);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGQUIT, &oldQuit, nullptr);
    if (termFlags >= 0) ::fcntl(termFd, F_SETFL, termFlags);
    platform::TerminalResume();
    return started.error;
}

// Where the program of the command under way runs.
ProgramPlace Place = ProgramPlace::SysopTerminal;

void runProgram(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty()) {
        reportNotStarted("", "no program named");
        return;
    }
    int error = Place == ProgramPlace::CallerLine ? RunOnCallerLine(args) : runOnSysopTerminal(args);
    if (error) reportNotStarted(args[0], std::strerror(error));
}

void runCommand(const PString& command) {
    auto& s = Session;
    LastFailure.clear();
    ExpandedCommand e = ExpandCommandMacros(command);

    bool frozen = s.timeFrozen;
    s.timeFrozen = true;
    host::writeExitInfo();
    text::StatusLine(10);
    PString back = platform::GetDir();
    if (int r = platform::ChDir(s.startDir)) platform::RunError(r, "cannot change to " + platform::ShownPath(s.startDir));
    std::vector<std::string> args = arguments(e);
    host::updateUserOn();
    // A program on the caller's line needs the line with the door.
    if (!e.keepPort && Place != ProgramPlace::CallerLine) io::ComClose();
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

void RunCommand(const PString& command, ProgramPlace place) {
    Place = place;
    try {
        RunCommandHook(command);
    } catch (...) {
        Place = ProgramPlace::SysopTerminal;
        throw;
    }
    Place = ProgramPlace::SysopTerminal;
}

void ShowCommandFailure() {
    if (!LastFailure.empty()) showLocally(LastFailure);
    LastFailure.clear();
}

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
        PString with;
        PString name = s.exitInfo.get(ei::userName);
        switch (letter) {
            case 'B': with = host::NumStr(s.exitInfo.get(ei::baudRate)); break;
            // The interpreter's path is the sysop's own and a path is no use
            // cut: it is only held to the command line's length.
            case 'C': with = PString(interpreter()); break;
            case 'F': with = macroText(firstName(name)); break;
            case 'L': with = macroText(lastName(name)); break;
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
        t.insert(i, with);
        // What went in is cut where the line is cut, and the text it pushed
        // past the end is lost: the span ends where the line ends.
        std::size_t inserted = std::min(with.size(), t.size() - i);
        if (inserted) e.macroSpans.emplace_back(i, i + inserted);
        i += inserted;  // a replacement is never scanned again
    }
    return e;
}

}  // namespace zt::control
