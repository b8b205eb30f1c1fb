#include "kit/terminfo.h"

#include "host/records.h"
#include "host/state.h"
#include "io/port.h"

namespace zt::kit {

using zintrak::Source;

zintrak::Terminal DescribeTerminal(const platform::LineTerminal* told, bool utf8Line) {
    zintrak::Terminal t;
    const auto& s = host::Session;
    if (!s.started) return t;
    namespace ei = host::exitinfo;
    t.ansi = s.ansi;
    t.avatar = s.avatar;
    t.from.ansi = t.from.avatar = Source::Record;
    t.speed = s.exitInfo.get(ei::baudRate);
    t.from.speed = Source::Record;
    if (unsigned length = s.exitInfo.get(ei::screenLength)) {
        t.rows = length;
        t.from.rows = Source::Record;
    }
    if (s.localMode) return t;
    t.utf8 = utf8Line;
    t.from.utf8 = Source::Line;
    if (!told) return t;
    // The client's own word on its window beats the BBS's setting.
    if (told->cols > 0 && told->rows > 0) {
        t.columns = static_cast<unsigned>(told->cols);
        t.rows = static_cast<unsigned>(told->rows);
        t.from.columns = t.from.rows = Source::Line;
    }
    if (!told->types.empty()) {
        t.type = told->types.front();
        t.from.type = Source::Line;
    }
    return t;
}

}  // namespace zt::kit

namespace zintrak {

Terminal GetTerminal() {
    const int port = zt::host::Session.fossilPort;
    const bool line = port != zt::io::kNoPort && !zt::host::Session.localMode;
    return zt::kit::DescribeTerminal(line ? zt::platform::FossilTerminal(port) : nullptr,
                                     line && zt::platform::FossilUtf8(port));
}

}  // namespace zintrak
