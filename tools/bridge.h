// The bridge from a Linux BBS's drop file (DOOR32.SYS, DOOR.SYS in its 31-
// and 52-line forms, DORINFOn.DEF) to a private Remote Access host tree for
// one call: the caller is read from the drop file, the tree is written with
// the host-tree code, the door runs in it on the caller's line, and what the
// BBS reads back afterwards goes into its drop file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/doorfiles.h"
#include "tools/hosttree.h"

namespace zt::tools {

// The drop-file reading lives in host/doorfiles, shared with a door's own
// start-up; the bridge's names for it:
using host::DropCaller;
using host::DropHints;
using host::DropKind;
using host::DropWriter;
using host::DropWriterFor;
using host::FindDropFile;
using host::kUnknownRemoteSpeed;
using host::MatchDropPath;
using host::ParseDropFile;
using host::ReadDropFile;
using host::WriteBack;
using kit::PersistentLogName;
using kit::TreeOptionsFor;

struct BridgeOptions {
    std::string dropFile;  // empty: look in the current directory
    std::string line;      // empty: what the drop file says
    std::string door;      // empty: zintrak beside the bridge
    int node = 0;          // 0: what the drop file says
    bool utf8 = false;     // the caller's terminal speaks UTF-8
    std::string bbs;        // empty: the BBS software DOOR32.SYS names
    std::string emulation;  // empty: what the drop file says; else tty, ansi or avatar
    std::string log;        // empty: kBridgeLogName beside the door
    std::string doorLog;    // empty: kDoorLogName beside the bridge's log
    std::string nodeFile;    // the BBS's node file for hang-ups; empty: Synchronet's from SBBSCTRL
    std::string consoleDir;  // where the door offers its console; empty: the default, "none": nowhere
};

// The bridge's log of calls and failures, beside the door unless --log names one.
inline constexpr const char* kBridgeLogName = "zintrak-bridge.log";
// The door's system log, which outlives the call's private tree: beside the
// bridge's log unless --door-log names one; every call and node appends to it.
inline constexpr const char* kDoorLogName = "zintrak.log";

// The parser's hints from the command line.
DropHints HintsFor(const BridgeOptions& options);

std::string ParseBridgeArgs(const std::vector<std::string>& args, BridgeOptions& options);
extern const char* const kBridgeUsage;

// Applies the command line to the parsed caller: --node, --line, --utf8,
// --emulation.
void ApplyOptions(const BridgeOptions& options, DropCaller& caller);


// The whole call: drop file, private tree, the door, write-back, clean-up.
// Returns the bridge's exit code (the door's, or 2 for bad input, 1 when the
// call could not be set up); errors are one line on stderr and in the log,
// with what the door reported on its standard error.
int RunBridge(const BridgeOptions& options, const std::string& selfPath);

}  // namespace zt::tools
