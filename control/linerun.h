// A program run on the caller's line: its standard input, output and error a
// pseudo-terminal, whose output the door sends to the caller as its own
// (through the line's telnet and UTF-8) and draws on the sysop's screen
// through the local emulator, and into which the caller's bytes and the
// sysop's keys go. It ends with the program; a lost line, or the system
// asking the door to stop, hangs the program up.
#pragma once

#include <string>
#include <vector>

namespace zt::control {

// Runs args (argument 0 the program) there and relays until it has ended.
// The program's terminal is 80 columns by the caller's screen length, TERM
// "ansi" (or "dumb" for a plain terminal), the C locale (the caller's
// terminal is CP437, not UTF-8), and the door's FOSSIL_COMn says "stdio".
// Returns 0, or the errno of a program that could not be started.
int RunOnCallerLine(const std::vector<std::string>& args);

}  // namespace zt::control
