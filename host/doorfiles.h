// The drop files BBSes write for a door (DOOR32.SYS, DOOR.SYS in its 31- and
// 52-line forms, DORINFOn.DEF, CHAIN.TXT, SFDOORS.DAT, CALLINFO.BBS,
// DOORFILE.SR): found in a directory, read into the caller they describe,
// and the caller's time left and security written back where the format
// carries them. Used by a door's own start-up and by the bridge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt::host {

enum class DropKind { Door32Sys, DoorSys, DorInfo, ChainTxt, SfDoorsDat, CallInfoBbs, DoorFileSr };

// What the BBS that wrote a drop file means by some of its fields, where BBS
// families differ. Known from DOOR32.SYS line 4 (the BBS software's name) or
// from the name a sysop gives instead.
struct DropWriter {
    std::string software;        // as named; empty = not known
    bool relaySocket = false;    // comm type 2 is a plain relay socket: the BBS keeps the telnet
    bool timeInSeconds = false;  // DOOR32.SYS line 9 counts seconds, not minutes
    bool dorInfoAvatar = false;  // DORINFOn.DEF graphics 2 means AVATAR (else ANSI)
};

// The writer's traits for a BBS software name, letter case ignored.
DropWriter DropWriterFor(const std::string& software);

// What the command line tells the parser: the BBS software's name in place
// of the drop file's, and whether the line is given, so that the drop file's
// handle is not needed.
struct DropHints {
    std::string software;
    bool lineGiven = false;
};

// The caller as the drop file describes them. Texts are copied as data, cut
// to what the host records hold.
struct DropCaller {
    DropKind kind = DropKind::Door32Sys;
    std::string path;
    DropWriter writer;
    std::string name;
    std::string location;
    std::string handle;
    uint16_t speed = 0;  // bps; 0 = the sysop's own local call
    bool ansi = false;
    bool avatar = false;
    uint16_t timeLeft = 0;  // minutes
    uint16_t security = 0;
    uint16_t screenLength = 24;
    uint8_t node = 1;
    std::string line;  // FOSSIL_COM1 binding for the door; empty = local call, no line
    // What else the file says of the caller, where the caller's record has
    // a place for it; empty or 0 where the format does not carry it.
    std::string voicePhone, dataPhone;   // up to 15 characters
    std::string birthDate, lastCallDate;  // MM-DD-YY
    uint32_t timesCalled = 0;
    uint32_t uploadFiles = 0, downloadFiles = 0, uploadKb = 0, downloadKb = 0;
};

// A remote caller whose drop file names no speed counts as this fast.
inline constexpr uint16_t kUnknownRemoteSpeed = 38400;
// A caller whose drop file does not know the time limit gets this many minutes.
inline constexpr uint16_t kUnknownTimeLimit = 60;
// ... and, where the format carries no security level, this one (a caller
// with a daily limit and downloads in the private tree's LIMITS.RA).
inline constexpr uint16_t kUnknownSecurity = 10;

// Parses the drop file's text; path names the file (its name picks the format
// where it is a known one). Returns an empty string on success, else one line
// saying what is wrong.
std::string ParseDropFile(const std::string& path, const std::string& text, DropCaller& caller,
                          const DropHints& hints = {});
// Reads and parses the file at path.
std::string ReadDropFile(const std::string& path, DropCaller& caller, const DropHints& hints = {});
// Looks for a drop file in dir: DOOR32.SYS, then DOOR.SYS, then DORINFOn.DEF
// (n = node when given, else any), then CHAIN.TXT, SFDOORS.DAT, CALLINFO.BBS
// and DOORFILE.SR, letter case ignored. Empty when none.
std::string FindDropFile(const std::string& dir, int node = 0);

// The drop file a BBS wrote where path names it, its name's letter case
// ignored when no file has the name exactly (a BBS that writes lower-case
// names); path itself when nothing matches.
std::string MatchDropPath(const std::string& path);

// Writes the caller's time left and security level back into the drop file
// where its format carries them (DOOR.SYS, CHAIN.TXT, SFDOORS.DAT,
// CALLINFO.BBS; DOORFILE.SR the time limit alone); DOOR32.SYS and
// DORINFOn.DEF, which BBSes never read back, are left alone.
std::string WriteBack(const DropCaller& caller, uint16_t timeLeft, uint16_t security);

// Helpers of the drop-file readers that the bridge shares: ASCII letters to
// upper case; blanks and tabs off both ends; a text's lines without their
// terminators (a final one ends the last line); a whole plain file's bytes,
// at most kWholeFileLimit (ok false when it could not be read, or is no
// plain file: a FIFO in its place is never waited on); the directory part
// of a path ("." for none).
std::string UpperAscii(std::string s);
std::string TrimBlanks(const std::string& s);
std::vector<std::string> SplitLines(const std::string& text);
inline constexpr std::size_t kWholeFileLimit = 1024 * 1024;
std::string ReadWholeFile(const std::string& path, bool& ok);
std::string DirOf(const std::string& path);

}  // namespace zt::host
