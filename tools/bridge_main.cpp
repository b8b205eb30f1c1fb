// zintrak-bridge: runs the door under a Linux BBS from the BBS's drop file.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/bridge.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is recognised only as the first argument: in "--utf8 --help" it reaches
    // ParseBridgeArgs, which rejects it as unknown, and the exit code is 2.
    if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
        std::fputs(zt::tools::kBridgeUsage, stdout);
        return 0;
    }
    zt::tools::BridgeOptions options;
    if (std::string err = zt::tools::ParseBridgeArgs(args, options); !err.empty()) {
        std::fprintf(stderr, "zintrak-bridge: %s (see --help)\n", err.c_str());
        return 2;
    }
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    // readlink adds no terminating NUL, so the returned length bounds the string. RunBridge looks
    // for the default door in this path's directory, which a bare argv[0] lacks.
    std::string selfPath = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(argv[0]);
    return zt::tools::RunBridge(options, selfPath);
}
