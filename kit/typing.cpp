#include "kit/typing.h"

#include "host/state.h"
#include "platform/crt.h"
#include "platform/textio.h"
#include "text/kitoptions.h"

namespace zt::kit {

namespace {

using zintrak::kNoKey;

// The parameter bytes of a sequence come with the key or within a few ticks.
constexpr unsigned kSequenceMs = 220;

int sequenceKey(const std::string& params, int final) {
    int number = 0;
    std::size_t i = 0;
    for (; i < params.size() && params[i] >= '0' && params[i] <= '9'; ++i) number = number * 10 + (params[i] - '0');
    const bool ctrl = params.find(";5") != std::string::npos;
    switch (final) {
        case '~':
            switch (number) {
                case 1: case 7: return zintrak::kKeyHome;
                case 4: case 8: return zintrak::kKeyEnd;
                case 5: return zintrak::kKeyPgUp;
                case 6: return zintrak::kKeyPgDn;
                case 2: return zintrak::kKeyIns;
                case 3: return zintrak::kKeyDel;
                default: return kNoKey;
            }
        case 'A': return zintrak::kKeyUp;
        case 'B': return zintrak::kKeyDown;
        case 'C': return ctrl ? kKeyCtrlRight : zintrak::kKeyRight;
        case 'D': return ctrl ? kKeyCtrlLeft : zintrak::kKeyLeft;
        case 'H': return zintrak::kKeyHome;
        case 'F': case 'K': return zintrak::kKeyEnd;
        case 'V': return zintrak::kKeyPgUp;
        case 'U': return zintrak::kKeyPgDn;
        case '@': return zintrak::kKeyIns;
        default: return kNoKey;
    }
}

}  // namespace

int GetEditKey() {
    int k = zintrak::GetKey();
    const auto& s = host::Session;
    if (k != zintrak::kKeyEscape || s.lastKeyLocal || s.remoteKeys.empty() || s.remoteKeys[0] != '[') return k;
    zintrak::GetKey();
    std::string params;
    for (int i = 0; i < 8; ++i) {
        int c = zintrak::WaitForKey(kSequenceMs);
        if (c >= 0x30 && c <= 0x3F) {
            params += static_cast<char>(c);
            continue;
        }
        return c >= 0x40 && c <= 0x7E ? sequenceKey(params, c) : kNoKey;
    }
    return kNoKey;
}

std::string CarryWord(std::string& line, std::size_t width) {
    if (line.size() <= width) return {};
    std::size_t space = line.rfind(' ', width);
    std::size_t keep = space;
    while (keep != std::string::npos && keep > 0 && line[keep - 1] == ' ') --keep;
    if (space == std::string::npos || keep == 0) {
        std::string rest = line.substr(width);
        line.resize(width);
        return rest;
    }
    std::string rest = line.substr(space + 1);
    line.resize(keep);
    return rest;
}

void WritePlain(std::string_view text) {
    std::string shown;
    for (char c : text)
        if (static_cast<uint8_t>(c) >= 0x20 && c != 0x7F) shown += c;
    if (shown.empty()) return;
    auto& o = text::KitOptions;
    struct Keep {
        bool backquote, control;
        ~Keep() {
            text::KitOptions.backquoteCodes = backquote;
            text::KitOptions.controlCodes = control;
        }
    } keep{o.backquoteCodes, o.controlCodes};
    o.backquoteCodes = o.controlCodes = false;
    platform::Write(platform::Output, shown);
}

void RingLocalBell() {
    if (platform::Crt.hooks.bell) platform::Crt.hooks.bell();
}

}  // namespace zt::kit
