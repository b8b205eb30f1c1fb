// What the kit knows about the caller's terminal, from the session's record
// and what the line was told.
#pragma once

#include "platform/fossil.h"
#include "zintrak/output.h"

namespace zt::kit {

// told: what the line learnt from the telnet client (null: nothing);
// utf8Line: the line carries UTF-8.
zintrak::Terminal DescribeTerminal(const platform::LineTerminal* told, bool utf8Line);

}  // namespace zt::kit
