// Formatted door output: the format string is the door's own text, codes
// and all; each replacement field is formatted on its own by {fmt} and shown
// as caller text. The library is compiled in here whole (Debian ships no
// static libfmt), so only a door that formats takes it in.
#define FMT_HEADER_ONLY
#include <fmt/format.h>

#include <string>

#include "kit/textout.h"
#include "platform/textio.h"
#include "zintrak/output.h"

namespace zintrak {

namespace {

bool isIdChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// The replacement field at f[i] ('{', not "{{") with every argument named:
// an automatic index (none given) becomes the next number, also in the
// nested fields of its format (a width or a precision from an argument).
// Returns where the field ends, past '}'.
std::size_t namedField(std::string_view f, std::size_t i, int& next, std::string& field) {
    field.assign(1, '{');
    std::size_t j = i + 1;
    std::size_t id = j;
    while (j < f.size() && isIdChar(f[j])) ++j;
    field += j == id ? std::to_string(next++) : std::string(f.substr(id, j - id));
    for (int depth = 1; j < f.size() && depth > 0; ++j) {
        field += f[j];
        if (f[j] == '{') {
            ++depth;
            if (j + 1 < f.size() && f[j + 1] == '}') field += std::to_string(next++);
        } else if (f[j] == '}') {
            --depth;
        }
    }
    return j;
}

}  // namespace

void WriteFormatArgs(fmt::string_view format, fmt::format_args args, bool line_end) {
    std::string_view f(format.data(), format.size());
    std::string out, field;
    int next = 0;
    for (std::size_t i = 0; i < f.size();) {
        char c = f[i];
        if ((c == '{' || c == '}') && i + 1 < f.size() && f[i + 1] == c) {
            out += c;
            i += 2;
        } else if (c == '{') {
            i = namedField(f, i, next, field);
            zt::kit::AppendCallerText(out, fmt::vformat(field, args));
        } else {
            out += c;
            ++i;
        }
    }
    if (line_end) out += "\r\n";
    Write(out);
}

}  // namespace zintrak
