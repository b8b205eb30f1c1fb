// zintrak-console: attaches this terminal to a running door's sysop console.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/sysopconsole.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& a : args)
        if (a == "-h" || a == "--help") {
            std::fputs(zt::tools::kConsoleUsage, stdout);
            return 0;
        }
    zt::tools::ConsoleOptions options;
    if (std::string err = zt::tools::ParseConsoleArgs(args, options); !err.empty()) {
        std::fprintf(stderr, "zintrak-console: %s (see --help)\n", err.c_str());
        return 2;
    }
    return zt::tools::RunConsole(options);
}
