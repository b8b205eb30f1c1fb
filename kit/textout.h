// Caller text turned into door text that Write shows as it is.
#pragma once

#include <string>
#include <string_view>

namespace zt::kit {

// Appends to out what makes Write show text as WriteCallerText shows it: its
// bytes cleaned as caller text, each backquote doubled while backquote codes
// are read.
void AppendCallerText(std::string& out, std::string_view text);

}  // namespace zt::kit
