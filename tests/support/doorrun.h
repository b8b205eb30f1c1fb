// Runs of the real programs for the end-to-end suites: the door on the slave
// side of a pseudo-terminal as the sysop's terminal, a caller at the other
// end of a loopback line, and host trees written by the host-tree tool.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace zt::test {

// The programs as built beside the suites.
extern const char* const kDoorBinary;
extern const char* const kHostTreeBinary;

// The door's refusal of a caller without ANSI ends on this line.
inline constexpr const char* kPrompt = "Press <ENTER> to return !...";

// A program running on the slave side of a pseudo-terminal.
struct PtyRun {
    pid_t pid = -1;
    int master = -1;
    std::string out;
    termios initial{};  // the terminal's settings before the program started

    PtyRun() = default;
    PtyRun(const PtyRun&) = delete;
    PtyRun& operator=(const PtyRun&) = delete;
    ~PtyRun();

    // Reads until needle has appeared or the time is up.
    bool readUntil(const std::string& needle, int timeoutMs = 10'000);
    bool readSome(int timeoutMs);
    void type(const std::string& keys);
    // Exit code (128 + the signal for a killed program), or -1 when the
    // program did not end in time.
    int waitExit(int timeoutMs = 10'000);
};

// Starts args (args[0] the program's path) in dir on a new pty of 80 columns
// and `rows` rows, as its session leader. inChild runs in the child just
// before the program starts.
void StartInPty(PtyRun& run, const std::string& dir, const std::vector<std::string>& args = {kDoorBinary},
                const std::function<void()>& inChild = {}, int rows = 25);

// Runs the host-tree tool as a sysop would; its exit code, and in output
// what it said.
int RunHostTree(const std::vector<std::string>& args, std::string* output = nullptr);

// A loopback port nothing listens on at the moment.
int FreePort();

// The caller's end of a line: a descriptor read with time limits.
struct CallerEnd {
    int fd = -1;
    std::string got;

    CallerEnd() = default;
    CallerEnd(const CallerEnd&) = delete;
    CallerEnd& operator=(const CallerEnd&) = delete;
    ~CallerEnd();

    // Connects to a loopback port, trying again until the door listens.
    bool connectTo(int port, int timeoutMs = 10'000);
    bool readUntil(const std::string& needle, int timeoutMs = 10'000);
    void send(const std::string& s);
    // Reads what is still coming until the line closes or stays quiet.
    void drain(int quietMs = 300);
};

// The sysop's screen as an independent emulator draws it from the pty.
std::string SysopScreen(const PtyRun& run);

std::string ReadText(const std::string& path);

// A little-endian 16-bit field of a record.
uint16_t Field(const std::vector<uint8_t>& rec, uint16_t off);

// A host tree for a caller at 57600 bps (a line fast enough that the door
// paces nothing on it), written by the tool. With
// "--multi-line" among the options the door starts in the node's directory
// with RA naming the system directory.
struct RemoteTree {
    TempDir tmp;
    std::string node = "1";        // the node number, as the tool was told
    std::string nodeDir;           // where the door starts
    std::vector<std::string> env;  // what the door's environment adds
    std::vector<uint8_t> exitInfo;  // EXITINFO.BBS as the tool wrote it

    // Without ANSI unless the options say otherwise.
    explicit RemoteTree(const std::vector<std::string>& options = {"--no-ansi"});
    std::string exitInfoPath() const { return nodeDir + "/EXITINFO.BBS"; }
    std::string logPath() const { return tmp.file("RA.LOG"); }
    // The node's user activity file.
    std::string userActivityPath() const { return tmp.file("UserDoes." + node); }
    // EXITINFO.BBS as it was, with the door's end time written in and the
    // status page the door left (its bar hidden). A door that ended inside
    // its start-up, before it hid the bar, may leave the page it started with.
    void expectWrittenBack(bool mayEndInStart = false) const;
};

// A telnet caller on loopback, the sysop's screen in a pty.
struct SysopAndCaller {
    RemoteTree tree;
    PtyRun sysop;
    CallerEnd caller;
    // The door started for the caller, both sides waiting until `ready`
    // shows; an empty `ready` waits only for the connection. beforeStart
    // may change the tree first.
    // lineOptions are added to the line's binding (",utf8").
    explicit SysopAndCaller(const std::vector<std::string>& treeOptions = {"--no-ansi"},
                            const std::string& ready = kPrompt,
                            const std::function<void(const RemoteTree&)>& beforeStart = {},
                            const std::string& lineOptions = "");
    std::vector<uint8_t> exitInfo() const { return ReadBytes(tree.exitInfoPath()); }
    std::string log() const { return ReadText(tree.logPath()); }
};

}  // namespace zt::test
