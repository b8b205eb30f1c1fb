#include "door/zintrak.h"

#include <string>

#include "control/keys.h"
#include "door/gauges.h"
#include "host/state.h"
#include "host/syslog.h"
#include "io/port.h"
#include "io/screen.h"
#include "kit/measure.h"
#include "platform/dosfile.h"
#include "platform/runtime.h"
#include "platform/textio.h"
#include "session/session.h"
#include "text/statusbar.h"

namespace zt::door {

using platform::Input;
using platform::Output;
using platform::WriteLn;

TestSettings Settings;

namespace {

// The 14th value was there but is not a mode; the log says so once the session runs.
bool measureModeBad = false;

}  // namespace

void readSettings() {
    platform::TextRec f;
    platform::AssignText(f, PString(kSettingsFile));
    if (int r = platform::ResetText(f)) {
        platform::RunError(r, std::string(kSettingsFile) + ": cannot open (" +
                                  (r == platform::ioFileNotFound ? "file not found" : "access denied") + ")");
    }
    int16_t* fields[] = {&Settings.marqueeColumn,     &Settings.marqueeRow,      &Settings.marqueeWidth,
                         &Settings.marqueeColour,     &Settings.speedGaugeColumn, &Settings.speedGaugeRow,
                         &Settings.ansiGaugeColumn,   &Settings.ansiGaugeRow,    &Settings.avatarGaugeColumn,
                         &Settings.avatarGaugeRow,    &Settings.slowGaugeColumn, &Settings.slowGaugeRow,
                         &Settings.minimumSpeed};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        platform::ReadInt16(f, *fields[i]);
        platform::ReadLn(f);
        if (int r = platform::TakeIoResult(f)) {
            platform::CloseText(f);
            platform::RunError(r, std::string(kSettingsFile) + ": value " + std::to_string(i + 1) +
                                      (r == platform::ioBadNumber ? " is not a whole number from -32768 to 32767"
                                                                  : " cannot be read"));
        }
    }
    // Files written before the 14th value existed may carry anything after
    // the 13th: only a plain 0, 1 or 2 counts, and nothing here stops the door.
    int16_t mode = 0;
    platform::ReadInt16(f, mode);
    bool bad = platform::TakeIoResult(f) != 0;
    Settings.measureMode = bad || mode < 0 || mode > 2 ? 0 : mode;
    measureModeBad = bad || Settings.measureMode != mode;
    platform::CloseText(f);
}

void measureStep() {
    auto& s = host::Session;
    kit::Measured = kit::Measurement{};
    if (measureModeBad)
        host::writeLogLine(PString(kSettingsFile) + ": value 14 is not 0, 1 or 2; the terminal is not measured");
    if (Settings.measureMode == 0 || s.localMode || s.fossilPort == io::kNoPort || !io::ComCarrier()) return;
    kit::Measured = kit::MeasureTerminal();
    kit::HoldTypedAhead();
    // Animation is paced to the line as measured.
    if (kit::Measured.lineBps > 0) io::ComSetLineSpeed(kit::Measured.lineBps);
    kit::ApplyMeasurement(kit::Measured, Settings.measureMode == 2);
    host::writeLogLine(PString(kit::MeasurementLogText(kit::Measured)));
}

void ansiCheck() {
    io::DoorClrScr();
    if (host::Session.ansi) return;
    kit::ReturnTypedAhead();
    WriteLn(Output, "You are a sad little L4M3R, who thinks he's an 3133713 boy!!");
    WriteLn(Output, " ");
    WriteLn(Output, "OI!! Get an ANSi compliant terminal program or u can't use this!");
    WriteLn(Output, " ");
    WriteLn(Output, "Now go and download some decent Terminal software...");
    WriteLn(Output, " ");
    WriteLn(Output, "Press <ENTER> to return !...");
    platform::ReadLn(Input);
    platform::Halt(0);
}

void judgeSpeed() {
    const auto& s = host::Session;
    io::DoorTextColor(15);
    io::DoorGotoXY(57, 13);
    platform::Write(Output, " Nope!");
    if (s.localMode) return;
    auto tooSlow = [] {
        io::DoorGotoXY(static_cast<uint8_t>(static_cast<uint16_t>(Settings.slowGaugeColumn + 29)),
                       static_cast<uint8_t>(static_cast<uint16_t>(Settings.slowGaugeRow)));
        platform::Write(Output, " Yup!!");
        io::ComSetDtr(false);
    };
    int64_t speed = ConnectSpeed();
    if (speed < static_cast<int64_t>(Settings.minimumSpeed)) tooSlow();
    if (!s.ansi) tooSlow();
}

void closingBanner() {
    static const char* const kPulse[13] = {"15", "12", "4", "12", "15", "12", "4", "12", "15", "12", "4", "12", "15"};
    io::DoorClrScr();
    Frames frames{64};  // a pulse: the move, the colour, the text
    for (int i = 0; i < 13; ++i) {
        // On a slow line a pulse that finds the line full is left out; the
        // last, in white, waits for room.
        const bool last = i == 12;
        if (last) AwaitFrameRoom(frames);
        if (last || FrameFits(frames)) {
            DrawFrame(frames, [&] {
                io::DoorGotoXY(23, 10);
                WriteLn(Output, "`f", kPulse[i], ":Zintrak! - V1.40 - ", kAuthorCredit);
            });
        }
        control::DoorDelay(last ? 1500 : 50);
    }
    platform::Halt(0);
}

void zintrakMain() {
    readSettings();
    session::doorStart();
    text::StatusLine(10);
    host::Session.statusFrozen = true;
    measureStep();
    ansiCheck();
    showGauges();
    judgeSpeed();
    runMarquee();
}

void zintrakProgram() {
    session::doorInit();
    zintrakMain();
}

}  // namespace zt::door
