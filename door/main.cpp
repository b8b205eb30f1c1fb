#include <cstdio>
#include <cstring>

#include "door/zintrak.h"
#include "platform/runtime.h"
#include "zintrak/version.h"

namespace {

// The door takes no options from a BBS; a lone --help or --version is for
// the sysop at a shell, and any other arguments are left alone as before.
const char* const kDoorUsage =
    "usage: zintrak          (started by the BBS in the node's start directory)\n"
    "       zintrak --help | --version\n"
    "Tests a caller's terminal and line: ANSI, AVATAR and speed gauges, then a marquee.\n"
    "It takes no options: the BBS's host files, voq-zt.cfg in the start directory\n"
    "and the environment set it.\n"
    "  --help      this text\n"
    "  --version   the door's version\n"
    "Environment:\n"
    "  RA                    the BBS's system directory, where CONFIG.RA is looked for\n"
    "                        when the start directory has none\n"
    "  DOS_DRIVE_X           the directory that DOS drive X: stands for in the host files\n"
    "  FOSSIL_COMn           the caller's line behind COM port n: stdio, fd:N, telnet-fd:N,\n"
    "                        connect:HOST:PORT, telnet:HOST:PORT or /dev/DEVICE[@SPEED],\n"
    "                        with ,utf8 for a UTF-8 terminal\n"
    "  FOSSIL_STALL_SECONDS  seconds a caller may take no output before counting as gone (60)\n"
    "  DOOR_CONSOLE          a terminal device to draw the sysop's screen on\n"
    "  DOOR_SCREEN_DUMP      a file for the final screen: text, or the cells for a name\n"
    "                        ending in .bin\n"
    "  COMSPEC, SHELL        the interpreter of the sysop's shell and of commands (/bin/sh)\n"
    "  TERM                  the sysop's terminal (linux: bright colours drawn as bold)\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kDoorUsage, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("zintrak %s\n", ZINTRAK_VERSION);
        return 0;
    }
    return zt::platform::RunProgram(zt::door::zintrakProgram);
}
