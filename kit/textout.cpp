// The kit's calls for caller text and raw bytes: through the door console's
// own paths for them once it is bound, before that to the plain console.
#include "kit/textout.h"

#include "control/console.h"
#include "platform/textio.h"
#include "text/kitoptions.h"
#include "zintrak/output.h"

namespace zt::kit {

namespace {

using control::CallerByte;
using control::kCallerBytes;

const uint8_t* bytesOf(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The door console reads codes only once it is bound; the plain console
// before it shows every byte.
bool consoleBound() { return control::LocalConsole.saved; }

// text cleaned as caller text; quote: backquotes doubled.
void clean(std::string& out, std::string_view text, bool quote) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (kCallerBytes[static_cast<uint8_t>(c)]) {
            case CallerByte::Glyph:
                out += c;
                if (quote && c == '`') out += c;
                break;
            case CallerByte::LineEnd:
                out += "\r\n";
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
                break;
            case CallerByte::Blank: out += ' '; break;
            case CallerByte::Dropped: break;
        }
    }
}

}  // namespace

void AppendCallerText(std::string& out, std::string_view text) {
    clean(out, text, consoleBound() && text::KitOptions.backquoteCodes);
}

}  // namespace zt::kit

namespace zintrak {

void WriteCallerText(std::string_view text) {
    if (zt::kit::consoleBound()) return zt::control::ConsoleWriteText(zt::kit::bytesOf(text), text.size());
    std::string shown;
    zt::kit::clean(shown, text, false);
    zt::platform::Write(zt::platform::Output, shown);
}

void WriteCallerTextLn(std::string_view text) {
    WriteCallerText(text);
    zt::platform::WriteLn(zt::platform::Output);
}

void WriteRaw(std::string_view bytes) {
    if (zt::kit::consoleBound()) return zt::control::ConsoleWriteRaw(zt::kit::bytesOf(bytes), bytes.size());
    zt::platform::Write(zt::platform::Output, bytes);
}

}  // namespace zintrak
