// The bridged start: a BBS starts zintrak-bridge for a caller its DOOR32.SYS
// describes (ANSI, 2400 bps, on a socket the door reads as fd:3); the bridge
// reads the drop file, writes a private host tree, copies the door's files
// into it and starts the door, which draws the gauge screen. Measured as a
// process from the fork (the BBS's exec) to the caller's first byte, beside
// the door started directly on a ready tree for the same caller, the two run
// in turn; then the caller hangs up and both must end with exit code 0.
// Under a tool (ZT_DOOR_TOOL) each runs once: callgrind, which does not
// follow the door the bridge starts, then counts the bridge's own
// instructions.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doorproc.h"
#include "host/doorfiles.h"
#include "tools/hosttree.h"

namespace {

using zt::bench::Median;
using zt::bench::RunToFirstByte;

void BM_BridgedStart(benchmark::State& state) {
    char root[] = "/tmp/zt-bridge-bench-XXXXXX";
    if (!::mkdtemp(root)) return state.SkipWithError("mkdtemp failed");
    const std::string bbsDir = std::string(root) + "/bbs", readyDir = std::string(root) + "/ready";
    std::filesystem::create_directory(bbsDir);
    std::filesystem::create_directory(readyDir);
    // DOOR32.SYS: telnet on handle 3, 2400 bps, the caller, ANSI, node 1.
    const std::string drop = bbsDir + "/DOOR32.SYS";
    std::ofstream(drop, std::ios::binary) << "2\r\n3\r\n2400\r\nBench BBS 1.0\r\n1\r\nBench Caller\r\nBench\r\n"
                                             "100\r\n60\r\n1\r\n1\r\n";
    // The ready tree: the same caller's, as the bridge makes it.
    zt::host::DropCaller caller;
    zt::tools::HostTree tree;
    if (!zt::host::ReadDropFile(drop, caller, {}).empty() ||
        !zt::tools::WriteHostTree(zt::kit::TreeOptionsFor(caller, readyDir), tree).empty()) {
        std::filesystem::remove_all(root);
        return state.SkipWithError("cannot read the drop file or write the ready tree");
    }
    // The door's settings and screens beside the program, as for the bridge.
    const std::string buildDir = std::filesystem::path(ZT_DOOR_BINARY).parent_path().string();
    for (const auto& e : std::filesystem::directory_iterator(buildDir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("VOQ-ZT.", 0) == 0)
            std::filesystem::copy_file(e.path(), tree.nodeDir + "/TEXT/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
        if (name == "voq-zt.cfg")
            std::filesystem::copy_file(e.path(), tree.nodeDir + "/voq-zt.cfg",
                                       std::filesystem::copy_options::overwrite_existing);
    }
    const std::vector<std::string> bridgeArgs = {"--line", "fd:3", "--log", std::string(root) + "/bridge.log",
                                                 "--door-log", std::string(root) + "/zintrak.log"};

    std::vector<double> bridged, direct;
    for (auto _ : state) {
        auto b = RunToFirstByte(bbsDir.c_str(), ZT_BRIDGE_BINARY, bridgeArgs);
        auto d = RunToFirstByte(tree.nodeDir.c_str(), ZT_DOOR_BINARY);
        if (!b.ok || !d.ok) {
            std::filesystem::remove_all(root);
            return state.SkipWithError("a start sent nothing or did not end with exit code 0");
        }
        state.SetIterationTime(b.firstByteMs / 1000);
        bridged.push_back(b.firstByteMs);
        direct.push_back(d.firstByteMs);
    }
    state.counters["bridged_first_byte_ms"] = Median(bridged);
    state.counters["direct_first_byte_ms"] = Median(direct);
    // The bridge's share, run for run: a loaded machine moves both alike.
    std::vector<double> added;
    for (std::size_t i = 0; i < bridged.size(); ++i) added.push_back(bridged[i] - direct[i]);
    state.counters["bridge_adds_ms"] = Median(added);
    state.counters["bridged_to_direct"] = Median(bridged) / Median(direct);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_BridgedStart)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zt::bench::DoorTool() ? 1 : 100);

}  // namespace

BENCHMARK_MAIN();
