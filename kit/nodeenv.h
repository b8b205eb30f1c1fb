// What a door is told about the BBS's node besides its line, for a call from
// a drop file (through the bridge, or read by a door on the kit itself): how
// a relaying BBS is asked to hang up (FOSSIL_HANGUP_COM1) and where the door
// offers its sysop console (DOOR_CONSOLE_DIR).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/doorfiles.h"

namespace zt::kit {

struct NodeSettings {
    // Variables for the door; an empty value removes the variable.
    std::vector<std::pair<std::string, std::string>> env;
    // For the log: what will not work and why.
    std::vector<std::string> notes;
};

// nodeFile: the BBS's node file for hang-ups (empty: Synchronet's, from
// SBBSCTRL, when the drop file is Synchronet's); consoleDir: where the door
// offers its console (empty: DOOR_CONSOLE_DIR when set, else the default
// per user; "none": nowhere).
NodeSettings NodeSettingsFor(const std::string& nodeFile, const std::string& consoleDir, const host::DropCaller& caller);

}  // namespace zt::kit
