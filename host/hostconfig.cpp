#include "host/hostconfig.h"

#include "host/state.h"
#include "host/strutil.h"
#include "platform/dosfile.h"
#include "platform/runtime.h"
#include "platform/textio.h"

namespace zt::host {

using platform::Chr;
using platform::Output;

namespace {

constexpr uint8_t kReadDenyWrite = platform::omRead | platform::shDenyWrite;

// Opens the file from the start directory, else from the system directory.
bool openHostFile(platform::DosFile& f, const char* nameInWorkDir, const char* nameInSystemDir,
                  uint16_t recSize) {
    return platform::Reset(f, Session.workDir + nameInWorkDir, kReadDenyWrite, recSize) == platform::ioOk ||
           platform::Reset(f, Session.systemDir + nameInSystemDir, kReadDenyWrite, recSize) == platform::ioOk;
}

// Reads up to the image's size; a shorter file leaves the rest as it was.
template <typename Image>
void readImage(platform::DosFile& f, Image& image) {
    uint32_t got;
    int r = platform::BlockRead(f, image.data(), Image::size, &got);
    platform::Close(f);
    if (r) platform::RunError(r, "cannot read " + platform::ShownPath(f.name));
}

}  // namespace

bool hostFilesPresent() {
    platform::SearchRec found;
    return platform::FindFirst(PString("Config.RA"), found) == platform::ioOk ||
           platform::FindFirst(host::DirWithSlash(platform::GetEnv("RA")) + "Config.RA", found) == platform::ioOk;
}

void hostDetect() {
    auto& s = Session;
    s.hostState = kHostMissing;
    if (hostFilesPresent()) {
        s.hostState = kHostFound;
        loadRaConfig();
    }
    if (s.hostState == kHostMissing)
        haltAtStart(PString(" ") + PString::ofChar(0xFE) +
                    (s.configLoaded ? " Incompatible Remote Access version" : " No BBS system detected, halting !"));
}

void haltAtStart(const PString& line, const std::string& detail) {
    platform::WriteLn(Output, line);
    // Standard error has the text without the console's leading mark.
    std::string said = line.str();
    while (!said.empty() && (said[0] == ' ' || static_cast<uint8_t>(said[0]) == 0xFE)) said.erase(0, 1);
    platform::ReportOnStderr(said + detail);
    if (std::string why = platform::CurrentDirUnfit(); !why.empty()) {
        platform::WriteLn(Output, "The door cannot run in its directory: ", std::string_view(why));
        platform::ReportOnStderr("the door cannot run in its directory: " + why);
    }
    platform::Halt(0);
}

void loadRaConfig() {
    auto& s = Session;
    s.systemDir = host::DirWithSlash(platform::GetEnv("RA"));
    platform::DosFile f;
    if (openHostFile(f, "Config.Ra", "Config.RA", 1)) {
        readImage(f, s.config);
        s.configLoaded = true;
    } else {
        platform::WriteLn(Output, Chr{0xFE}, " Error opening CONFIG.RA!");
    }
    s.systemDir = host::DirWithSlash(s.config.get(configra::systemPath));
    if (s.config.get(configra::multiLine) == 0) s.exitInfoPath = platform::FExpand(s.systemDir + "EXITINFO.BBS");
    if (s.config.get(configra::version) < 0x200) {
        s.hostState = kHostMissing;
        return;
    }
    if (!openHostFile(f, "Modem.Ra", "Modem.RA", 1)) {
        platform::WriteLn(Output, Chr{0xFE}, " Error opening MODEM.RA");
        return;
    }
    readImage(f, s.modem);
}

void applySecurityLevel(uint16_t level) {
    auto& s = Session;
    platform::DosFile f;
    if (openHostFile(f, "LIMITS.RA", "LIMITS.RA", limitsra::kSize)) {
        LimitsRecord chosen;
        int r = platform::ForEachRecord(f, [&](const uint8_t* rec, int64_t) {
            LimitsRecord candidate;
            std::copy(rec, rec + limitsra::kSize, candidate.bytes.begin());
            uint16_t l = candidate.get(limitsra::level);
            if (l > chosen.get(limitsra::level) && l <= level) chosen = candidate;
        });
        platform::Close(f);
        if (r) platform::RunError(r, "cannot read LIMITS.RA");

        int32_t daily = chosen.get(limitsra::dailyTime);
        int32_t used = static_cast<int16_t>(s.exitInfo.get(exitinfo::minutesUsed));
        s.exitInfo.set(exitinfo::timeLeft, static_cast<uint16_t>(daily > used ? daily - used : 1));

        uint16_t speed = s.exitInfo.get(exitinfo::baudRate);
        U16 column = speed == 0 ? limitsra::downloadLocal : limitsra::downloadOther;
        for (int i = 0; i < 10; ++i)
            if (speed != 0 && limitsra::kSpeeds[i] == speed) column = limitsra::downloadLimit(i);
        s.exitInfo.set(exitinfo::downloadLimit, chosen.get(column));
    }
    s.exitInfo.set(exitinfo::securityLevel, level);
}

}  // namespace zt::host
