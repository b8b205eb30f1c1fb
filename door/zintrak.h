// Zintrak, the terminal test: its settings file and the order of its steps.
#pragma once

#include <cstdint>

namespace zt::door {

struct TestSettings {
    int16_t marqueeColumn = 0;
    int16_t marqueeRow = 0;
    int16_t marqueeWidth = 0;
    int16_t marqueeColour = 0;
    int16_t speedGaugeColumn = 0;
    int16_t speedGaugeRow = 0;
    int16_t ansiGaugeColumn = 0;
    int16_t ansiGaugeRow = 0;
    int16_t avatarGaugeColumn = 0;
    int16_t avatarGaugeRow = 0;
    int16_t slowGaugeColumn = 0;
    int16_t slowGaugeRow = 0;
    int16_t minimumSpeed = 0;
    // 0: the gauges report the BBS's record; 1: they report what the
    // terminal answered; 2: as 1, and the answered ANSI and AVATAR flags go
    // back into the caller's record.
    int16_t measureMode = 0;
};
extern TestSettings Settings;

inline constexpr const char* kSettingsFile = "voq-zt.cfg";
inline constexpr const char* kAuthorCredit = "by the Zintrak developers";

// Reads the 13 values of the settings file in the current directory; a
// missing file or a value that is not a number stops the program with a
// run-time error. A 14th value, the measuring mode, is optional: missing or
// not a number, it is 0.
void readSettings();
// Measures the caller's terminal when the settings ask for it (remote calls
// only) and lets the session follow what was found.
void measureStep();
// Turns away a caller without ANSI; returns for the others.
void ansiCheck();
// The fourth gauge's verdict: too slow (or no ANSI) hangs up.
void judgeSpeed();
// The banner that pulses through three colours and ends the program.
[[noreturn]] void closingBanner();
// The program after the run time's initialisation.
void zintrakMain();
// The whole program: the door runtime's initialisation, then zintrakMain.
void zintrakProgram();

}  // namespace zt::door
