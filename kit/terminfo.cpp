#include "kit/terminfo.h"

#include <algorithm>
#include <climits>

#include "host/records.h"
#include "host/state.h"
#include "host/syslog.h"
#include "io/port.h"

namespace zt::kit {

using zintrak::Source;

zintrak::Terminal DescribeTerminal(const platform::LineTerminal* told, bool utf8Line, const Measurement* measured) {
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
    if (told) {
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
    }
    if (!measured || !measured->taken) return t;
    // The terminal's own answers beat both; what it did not answer stays.
    const Measurement& m = *measured;
    if (m.ansi) {
        t.ansi = true;
        t.from.ansi = Source::Measured;
    }
    if (m.avatar != kNoAnswer) {
        t.avatar = m.avatar == 1;
        t.from.avatar = Source::Measured;
    }
    if (m.utf8 != kNoAnswer) {
        t.utf8 = m.utf8 == 1;
        t.from.utf8 = Source::Measured;
    }
    if (m.cols > 0 && m.rows > 0) {
        t.columns = static_cast<unsigned>(m.cols);
        t.rows = static_cast<unsigned>(m.rows);
        t.from.columns = t.from.rows = m.sizeFromTelnet ? Source::Line : Source::Measured;
    }
    if (!m.types.empty()) {
        t.type = m.types.front();
        t.from.type = Source::Line;
    }
    if (m.lineBps > 0) {
        t.speed = static_cast<unsigned>(std::min<int64_t>(m.lineBps, UINT_MAX));
        t.speedAtLeast = m.lineAtLeast;
        t.from.speed = Source::Measured;
    }
    return t;
}

}  // namespace zt::kit

namespace zintrak {

Terminal GetTerminal() {
    const int port = zt::host::Session.fossilPort;
    const bool line = port != zt::io::kNoPort && !zt::host::Session.localMode;
    return zt::kit::DescribeTerminal(line ? zt::platform::FossilTerminal(port) : nullptr,
                                     line && zt::platform::FossilUtf8(port), &zt::kit::Measured);
}

Terminal MeasureTerminal(bool write_back) {
    namespace kit = zt::kit;
    auto& s = zt::host::Session;
    if (s.started && !s.localMode && s.fossilPort != zt::io::kNoPort && zt::io::ComCarrier()) {
        kit::Measured = kit::MeasureTerminal();
        if (kit::Measured.lineBps > 0) zt::io::ComSetLineSpeed(kit::Measured.lineBps);
        kit::ApplyMeasurement(kit::Measured, write_back);
        zt::host::writeLogLine(zt::PString(kit::MeasurementLogText(kit::Measured)));
    }
    return GetTerminal();
}

}  // namespace zintrak
