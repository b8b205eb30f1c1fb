// The host-tree tool's command line; the tree itself is written by the
// runtime's host-tree code (kit/hosttree), which a door's own start from a
// drop file uses too.
#pragma once

#include <string>
#include <vector>

#include "kit/hosttree.h"

namespace zt::tools {

using kit::HostTree;
using kit::HostTreeOptions;
using kit::WriteHostTree;

// Parses the tool's command line into options; an empty result means success.
std::string ParseHostTreeArgs(const std::vector<std::string>& args, HostTreeOptions& options);
extern const char* const kHostTreeUsage;

}  // namespace zt::tools
