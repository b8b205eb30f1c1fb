// zintrak-console: the sysop's console of a running door from any terminal.
// It lists the nodes whose doors offer their console socket and attaches to
// one: the door draws its screen and status bar for this terminal, and the
// keys typed here go to the door as its sysop's keys. Ctrl-] detaches; the
// call goes on.
#pragma once

#include <string>
#include <vector>

namespace zt::tools {

struct ConsoleOptions {
    std::string dir;   // empty: DOOR_CONSOLE_DIR, else the user's default (root: every user's)
    bool list = false;
    int node = 0;      // 0: the only node running
};

extern const char* const kConsoleUsage;
inline constexpr char kDetachKey = 0x1D;  // Ctrl-]

// An empty string, or what is wrong with the command line.
std::string ParseConsoleArgs(const std::vector<std::string>& args, ConsoleOptions& options);

// A node whose door answers on its console socket.
struct ConsoleNode {
    int node = 0;
    std::string path;
    std::string greeting;  // the door's line after its "ZTCONSOLE 1 "; or why it refused
    bool refused = false;
};
// The directories to look in for these options.
std::vector<std::string> ConsoleDirs(const ConsoleOptions& options);
// The nodes whose doors answer in dirs, by node number; sockets no door
// answers on are passed over.
std::vector<ConsoleNode> ListConsoles(const std::vector<std::string>& dirs);

// The whole program after its arguments: the list, or a session attached to
// a node until it is detached or the door ends. Returns the exit code.
int RunConsole(const ConsoleOptions& options);

}  // namespace zt::tools
