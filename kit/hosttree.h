// Writes a consistent Remote Access host tree for a test call: CONFIG.RA,
// MODEM.RA, LIMITS.RA, LANGUAGE.RA with an English .RAL file, EXITINFO.BBS,
// DORINFO1.DEF, USERON.BBS and the door's voq-zt.cfg, through the same record
// tables the door reads with.
//
// A single-line tree keeps everything in one directory, where the door is
// started. A multi-line tree keeps the system files in the directory and
// each node's drop files in NODE<n> below it; the door starts in the node
// directory with RA naming the system directory.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/doorfiles.h"

namespace zt::kit {

struct HostTreeOptions {
    std::string dir;
    std::string name = "Sample Caller";
    std::string location = "Springfield";
    std::string handle = "Sample";
    uint16_t speed = 0;  // connect speed in bps, 0 = local call
    bool ansi = true;
    bool avatar = false;
    bool rip = false;
    uint8_t node = 1;
    bool multiLine = false;
    uint16_t timeLeft = 60;
    uint16_t security = 100;
    uint8_t statusPage = 1;  // 1-9, 10 = no status bar
    uint16_t screenLength = 24;
    uint8_t language = 1;
    uint8_t dateFormat = 1;
    int comPort = -1;  // -1: COM1 for a remote call, COM0 for a local one
    bool shortLog = false;
    bool allowShellCode = false;
    std::string logName;  // empty: RA.LOG in the system directory
    // The directory, in DOS form with a trailing "\", that the host files
    // name for the tree; empty: relative to where the door starts, so the
    // tree works wherever it is put.
    std::string pathPrefix;
    std::array<std::string, 10> sysopCommands{};
    // The rest of the caller's record. Unset, the tree holds a sample
    // caller's phones, dates and counters; a drop-file start sets it to what
    // the drop file says, empty where it says nothing.
    bool fromDropFile = false;
    host::DropCaller dropped;
    // voq-zt.cfg, in the order of the file.
    std::array<int16_t, 13> settings{20, 19, 40, 11, 28, 7, 28, 9, 28, 11, 28, 13, 1200};
};

struct HostTree {
    std::string systemDir;  // host path of the system directory
    std::string nodeDir;    // where the door is started
    std::string raEnv;      // value for RA, empty for a single-line tree
};

// Returns an empty string on success, else one line saying what failed.
std::string WriteHostTree(const HostTreeOptions& options, HostTree& tree);

// The CONFIG.RA log name under which the door appends to the host file at
// path (absolute, or relative to where the door starts); the file is created
// here when missing, so that a name in lower case keeps its case. Empty, with
// the reason in why, when the name does not fit the record or the door would
// reach another file (or none) by it.
std::string PersistentLogName(const std::string& path, int node, std::string& why);

// The host-tree options for the caller a drop file describes, in dir.
HostTreeOptions TreeOptionsFor(const host::DropCaller& caller, const std::string& dir);

}  // namespace zt::kit
