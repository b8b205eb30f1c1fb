// Programs the door starts: a child process that runs a program and says
// through a pipe why it could not, and a pseudo-terminal to run one on.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace zt::platform {

struct StartedProgram {
    pid_t pid = -1;  // the running program, -1 when it did not start
    int error = 0;   // why it did not start (errno)
};

// Starts args (argument 0 the program, looked for on PATH) in a child
// process; inChild runs there first (descriptors, environment) and returns 0,
// or an errno that stops the start. Returns once the program runs or has
// failed to start; a child that failed is reaped.
StartedProgram StartProgram(const std::vector<std::string>& args, const std::function<int()>& inChild);

// Waits for the program's end; its wait status.
int WaitProgram(pid_t pid);

// A new pseudo-terminal of cols x rows: the master side open (non-blocking,
// close-on-exec) and the slave side's name, for the child to open. False,
// errno set, when none could be had.
bool OpenPseudoTerminal(int& master, std::string& slave, int cols, int rows);

// In a child about to run a program on the slave side of a pseudo-terminal:
// a session of its own with that terminal its controlling one, as standard
// input, output and error. 0, or the errno of a terminal that could not be
// taken.
int TakePseudoTerminal(const std::string& slave);

}  // namespace zt::platform
