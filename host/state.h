// The one state of the door's run: where the host's files are, the records
// read from them, the caller's line and screens, key input, and the watch over
// time, carrier and inactivity. Every layer above reads and writes it.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "platform/pstring.h"

namespace zt::host {

inline constexpr uint8_t kHostFound = 0;
inline constexpr uint8_t kHostMissing = 2;

struct SessionState {
    PString programDir;   // directory of the program file, ending in "\"
    PStr<80> startDir;    // current directory at initialisation; restored at exit
    PStr<80> workDir;     // startDir with a trailing "\": first place host files are looked for
    PString systemDir;    // the BBS's system directory
    PString exitInfoPath;
    uint8_t hostState = kHostFound;
    bool configLoaded = false;
    ConfigRa config;
    ModemRa modem;
    ExitInfoRecord exitInfo;
    bool exitInfoLoaded = false;
    bool exitInfoWritten = false;
    uint8_t comPort = 0;
    uint8_t nodeNumber = 1;
    int32_t userOnIndex = -1;  // -1: no USERON.BBS record matched the caller
    UserOnRecord userOnRecord;
    bool ansi = false;
    bool avatar = false;
    bool localMode = false;
    bool started = false;
    bool exiting = false;  // the exit (the door's exit hook, the exit procedure): nothing ends the program again
    bool lineEnded = false;  // the caller's line has gone (logged once) or was hung up for inactivity or lockout
    bool statusFrozen = false;
    bool countElapsed = false;
    bool timeFrozen = false;
    bool hotkeyReady = false;
    void (*onTimeWarning)(uint16_t minutesLeft) = nullptr;
    bool (*onInactivity)(uint16_t kind) = nullptr;
    PString shellEnterText;
    PString shellLeaveText;
    uint8_t remoteAttr = 0;

    // Line and screen output.
    uint16_t fossilPort = 0x00FF;  // FOSSIL port in use (0 = COM1); 0x00FF: none
    uint16_t videoSegment = 0xB800;
    uint8_t desqview = 0;
    bool avatarInsert = false;  // local mirror of the caller's AVATAR insert mode

    // Key input.
    PString localKeys;
    PString remoteKeys;
    bool remotePairPending = false;
    bool lastKeyLocal = false;
    PString pauseKeys;
    uint16_t idleTicks = 0;
    uint16_t idleTicksAtCheck = 0;

    // Stop keys of prompts and display files; a leading 0 means stopped.
    PString stopKeys;

    // Display files.
    bool displayActive = false;  // a display file is being sent
    uint8_t displayPaging = 0;   // the paging switch of the display in progress

    // Time, carrier and inactivity watch.
    int32_t lastTick = 0;          // tick count at the previous accounting run
    uint32_t minuteTicks = 0;      // ticks gathered toward the next used minute (32 bits: long gaps count whole)
    uint16_t shownMinutes = 0;     // time left as status page 1 last showed it
    uint8_t shownWantsChat = 0;    // wants-chat flag as page 1 last showed it
    int32_t clockShownTick = 0;    // tick count when page 4's clock was drawn
};
extern SessionState Session;

}  // namespace zt::host
