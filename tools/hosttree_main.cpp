// zintrak-hosttree: writes a Remote Access host tree for a test call.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/hosttree.h"

// Exit codes tell the stages apart: 2 for a bad command line, 1 when writing the tree fails, 0 for
// success or help.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is recognised only as the first argument, before parsing, so it needs no directory.
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        std::fputs(zt::tools::kHostTreeUsage, stdout);
        return 0;
    }
    zt::tools::HostTreeOptions options;
    if (std::string err = zt::tools::ParseHostTreeArgs(args, options); !err.empty()) {
        std::fprintf(stderr, "zintrak-hosttree: %s (see --help)\n", err.c_str());
        return 2;
    }
    zt::tools::HostTree tree;
    if (std::string err = zt::tools::WriteHostTree(options, tree); !err.empty()) {
        std::fprintf(stderr, "zintrak-hosttree: %s\n", err.c_str());
        return 1;
    }
    std::printf("Host tree written to %s\n", tree.systemDir.c_str());
    // An empty raEnv means the start command needs no RA variable; otherwise the hint sets it for
    // that one command.
    if (tree.raEnv.empty())
        std::printf("Start the door there:  cd %s && zintrak\n", tree.nodeDir.c_str());
    else
        std::printf("Start the door there:  cd %s && RA=%s zintrak\n", tree.nodeDir.c_str(), tree.raEnv.c_str());
    return 0;
}
