// What the kit knows about the caller's terminal, from the session's record,
// what the line was told and what a measure of the terminal found.
#pragma once

#include "kit/measure.h"
#include "platform/fossil.h"
#include "zintrak/output.h"

namespace zt::kit {

// told: what the line learnt from the telnet client (null: nothing);
// utf8Line: the line carries UTF-8; measured: what the terminal's answers
// showed (null, or not taken: no measure).
zintrak::Terminal DescribeTerminal(const platform::LineTerminal* told, bool utf8Line,
                                   const Measurement* measured = nullptr);

}  // namespace zt::kit
