#include "kit/nodeenv.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/consoleserver.h"
#include "platform/fossil.h"
namespace zt::kit {

namespace {

std::string absolute(const std::string& path) {
    std::error_code ec;
    auto p = std::filesystem::absolute(path, ec).lexically_normal().string();
    return ec || p.empty() ? path : p;
}

// Synchronet gives a native door its node number; the drop file's (or
// --node) stands in without it.
int bbsNode(const host::DropCaller& c) {
    const char* n = std::getenv("SBBSNNUM");
    if (n && *n && std::string(n).find_first_not_of("0123456789") == std::string::npos && std::atoi(n) > 0)
        return std::atoi(n);
    return c.node;
}

}  // namespace

NodeSettings NodeSettingsFor(const std::string& nodeFileGiven, const std::string& consoleDir,
                             const host::DropCaller& c) {
    NodeSettings out;
    // A relay socket or the BBS's pty: lowering DTR only lets go of it, so
    // the BBS is asked to hang up where it can be.
    const bool relay = c.line.rfind("fd:", 0) == 0 || c.line.rfind("stdio", 0) == 0 || c.line.rfind("connect:", 0) == 0;
    if (relay && !std::getenv("FOSSIL_HANGUP_COM1")) {
        std::string nodeFile = nodeFileGiven;
        const char* ctrl = std::getenv("SBBSCTRL");
        if (nodeFile.empty() && c.writer.relaySocket && ctrl && *ctrl)
            nodeFile = std::string(ctrl) + (std::string(ctrl).back() == '/' ? "" : "/") + "node.dab";
        if (!nodeFile.empty()) {
            const std::string value = "synchronet:" + std::to_string(bbsNode(c)) + ":" + absolute(nodeFile);
            platform::BbsHangUp h;
            std::string why;
            if (platform::BbsHangUpParse(value, h, why)) {
                out.env.emplace_back("FOSSIL_HANGUP_COM1", value);
                if (!platform::BbsHangUpReady(h, why)) out.notes.push_back("a hang-up will not reach the caller: " + why);
            } else {
                out.notes.push_back("--node-file: " + why);
            }
        } else if (c.writer.relaySocket) {
            out.notes.push_back("Synchronet's node file is not known (no --node-file, no SBBSCTRL): a hang-up "
                                "leaves the caller on line");
        }
    }
    if (consoleDir == "none")
        out.env.emplace_back(platform::kConsoleDirVariable, "");
    else if (!consoleDir.empty())
        out.env.emplace_back(platform::kConsoleDirVariable, absolute(consoleDir));
    else if (const char* d = std::getenv(platform::kConsoleDirVariable); !d || !*d)
        out.env.emplace_back(platform::kConsoleDirVariable, platform::ConsoleDefaultDir(::geteuid()));
    return out;
}

}  // namespace zt::kit
