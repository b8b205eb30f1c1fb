#include "control/display.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "control/console.h"
#include "control/keys.h"
#include "control/stopkeys.h"
#include "host/state.h"
#include "host/strutil.h"
#include "io/emulator.h"
#include "io/port.h"
#include "platform/dosfile.h"
#include "platform/fossil.h"
#include "platform/runtime.h"
#include "platform/textio.h"
#include "text/language.h"

namespace zt::control {

using host::Session;

namespace {

constexpr uint8_t kReadDenyWrite = platform::omRead | platform::shDenyWrite;
constexpr uint32_t kBlockSize = 128;
constexpr uint16_t kMorePrompt = 68;
constexpr uint8_t kEndOfFile = 0x1A;  // ^Z

// The display's file, closed on every way out (a halt from a poll included).
struct OpenFile {
    platform::DosFile f;
    bool open() const { return f.fd >= 0; }
    void close() {
        if (open()) platform::Close(f);
    }
    // Closes what is open, then tries path: the new attempt alone decides.
    bool tryOpen(const PString& path) {
        close();
        aheadPos = aheadLen = 0;
        if (platform::Reset(f, path, kReadDenyWrite, 1) != platform::ioOk) f.fd = -1;
        return open();
    }
    ~OpenFile() { close(); }

    // The display takes the file in 128-byte blocks; the disk is read in
    // large pieces so a block costs no system call of its own. A block is
    // handed out in place, valid until the next read.
    uint8_t ahead[65536];
    std::size_t aheadPos = 0, aheadLen = 0;
    int readBlock(uint32_t n, const uint8_t** at, uint32_t* got) {
        if (aheadLen - aheadPos < n) {
            // Keep what is left, then fill up; a read of nothing is the end.
            std::memmove(ahead, ahead + aheadPos, aheadLen - aheadPos);
            aheadLen -= aheadPos;
            aheadPos = 0;
            while (aheadLen < n) {
                uint32_t filled = 0;
                if (int r = platform::BlockRead(f, ahead + aheadLen, static_cast<uint32_t>(sizeof ahead - aheadLen), &filled))
                    return r;
                if (filled == 0) break;
                aheadLen += filled;
            }
        }
        *at = ahead + aheadPos;
        *got = static_cast<uint32_t>(std::min<std::size_t>(n, aheadLen - aheadPos));
        aheadPos += *got;
        return 0;
    }
    // A whole block is read ahead already: taking it reads nothing, and it
    // follows the block taken before it in memory.
    bool blockReady(uint32_t n) const { return aheadLen - aheadPos >= n; }
};

// Picks the variant for the caller: a name with a path or an extension is
// opened as it is; a bare name is searched for by extension in the language
// text directory, the program directory, the current directory and the host
// text directory, then as it stands.
bool openDisplay(const PString& name, OpenFile& file) {
    if (name.contains('\\') || name.contains('/') || name.contains('.')) return file.tryOpen(name);
    const host::SessionState& s = Session;
    const bool rip = s.exitInfo.get(host::exitinfo::ripGraphics) != 0;
    const bool ansi = s.ansi, avatar = s.avatar;
    auto tryIn = [&](const PString& dir, const char* ext) { return file.tryOpen(dir + name + PString(ext)); };

    // The language's own directory: a RIP caller always gets the .RIP
    // variant, a caller with neither ANSI nor AVATAR always the .ASC one,
    // even over a .DKT found before them.
    const PString lang = host::DirWithSlash(text::Language.record.textPath);
    tryIn(lang, ".DKT");
    if (rip) tryIn(lang, ".RIP");
    if (avatar && !file.open()) tryIn(lang, ".AVT");
    if (ansi && !file.open()) tryIn(lang, ".ANS");
    if ((!ansi && !avatar) || !file.open()) tryIn(lang, ".ASC");

    const PString dirs[] = {s.programDir, PString(), host::DirWithSlash(s.config.get(host::configra::textPath))};
    for (const PString& dir : dirs) {
        if (!file.open()) tryIn(dir, ".DKT");
        if (avatar && !file.open()) tryIn(dir, ".AVT");
        if (ansi && !file.open()) tryIn(dir, ".ANS");
        if (!file.open()) tryIn(dir, ".ASC");
    }
    if (!file.open()) file.tryOpen(name);
    return file.open();
}

// Where the text of a file with a SAUCE record ends: at the ^Z before the
// record and its comment block, wherever AVATAR commands stand there (art
// that draws with 0x16 may leave one open at its last line). The file's
// size when it has no such record.
int64_t sauceTextEnd(int fd, int64_t size) {
    constexpr int64_t kRecord = 128;
    uint8_t rec[kRecord];
    if (size <= kRecord || ::pread(fd, rec, sizeof rec, size - kRecord) != kRecord ||
        std::memcmp(rec, "SAUCE00", 7) != 0)
        return size;
    const int comments = rec[104];
    const int64_t block = kRecord + (comments ? 5 + 64 * comments : 0);
    if (block >= size) return size;
    uint8_t before[6];  // the byte before the block, and COMNT
    if (::pread(fd, before, sizeof before, size - block - 1) != sizeof before ||
        (comments && std::memcmp(before + 1, "COMNT", 5) != 0))
        return size;
    return size - block - (before[0] == 0x1A ? 1 : 0);
}

void writeBytes(const uint8_t* p, std::size_t n) {
    platform::TextPutBytes(platform::Output, p, n);
    platform::TextEndStatement(platform::Output);
}

// Sends the open file through the door console. Returns true when the caller
// stopped it at a more prompt; false when it was sent to its end or a stop
// key cut it short.
bool sendFile(OpenFile& file, const PString& stopKeys, bool paging, const PStr<80>& more) {
    const uint16_t screenLength = Session.exitInfo.get(host::exitinfo::screenLength);
    // The line count is a byte starting at 1: a screen of 0 or 1 lines would
    // never let a byte through and one above 255 lines is never reached, so
    // such screens are not paged.
    if (screenLength < 2 || screenLength > 255) paging = false;
    const uint8_t pageLines = static_cast<uint8_t>(screenLength);

    int64_t size = 0;
    if (int r = platform::FileSize(file.f, size)) platform::RunError(r, "cannot read " + platform::ShownPath(file.f.name));
    const int64_t textEnd = sauceTextEnd(file.f.fd, size);
    int64_t done = 0;
    bool shortRead = false;  // a read came back short: nothing more to come

    const uint8_t* buf = nullptr;  // the blocks being sent, in the file's read-ahead
    std::size_t pos = 0, left = 0;
    // The next DOS end-of-file mark among them, null when none is. It ends
    // the file where it is text; one that the AVATAR interpreter takes into
    // its command (the attribute 0x1A of ^V ^A) is the command's, and the
    // file goes on. Known once everything before it is written.
    const uint8_t* mark = nullptr;
    auto findMark = [&](std::size_t from) {
        mark = static_cast<const uint8_t*>(std::memchr(buf + from, kEndOfFile, pos + left - from));
    };
    uint8_t line = 1, column = 1;
    for (;;) {
        if (left == 0 && (shortRead || done >= size)) return false;
        if (!stopKeys.empty() && StopKeyPressed()) return false;
        if (left == 0) {
            uint32_t got = 0;
            if (int r = file.readBlock(kBlockSize, &buf, &got))
                platform::RunError(r, "cannot read " + platform::ShownPath(file.f.name));
            pos = 0;
            left = got;
            done += got;
            shortRead = got < kBlockSize;
            // Unpaged and without stop keys nothing happens between blocks,
            // so those already read ahead go in the same write; the console
            // still takes them a block at a time.
            if (!paging && stopKeys.empty()) {
                for (const uint8_t* next; !shortRead && done < size && file.blockReady(kBlockSize);) {
                    file.readBlock(kBlockSize, &next, &got);  // reads nothing: the block after buf + left
                    left += got;
                    done += got;
                }
            }
            // What follows the mark (a SAUCE record, an editor's comment)
            // is never sent or paged.
            if (done > textEnd) {
                left -= static_cast<std::size_t>(std::min<int64_t>(done - textEnd, static_cast<int64_t>(left)));
                shortRead = true;
            }
            findMark(0);
        }
        if (mark == buf + pos) {
            if (!io::AvatarTakes(kEndOfFile)) return false;
            findMark(pos + 1);
            if (!paging) {
                writeBytes(buf + pos, 1);
                ++pos;
                --left;
                continue;
            }
        }
        // The bytes up to the next mark; past it when it is the command's
        // byte this piece starts with (paged: it is counted below).
        const std::size_t until = mark ? static_cast<std::size_t>(mark - (buf + pos)) : left;
        if (!paging) {
            if (until) writeBytes(buf + pos, until);
            pos += until;
            left -= until;
            continue;
        }
        const std::size_t start = pos;
        while (left && line < pageLines && pos - start < until) {
            if (column == 80) {
                // The 81st character starts a new line whatever it is.
                ++line;
                column = 0;
            } else {
                switch (buf[pos]) {
                    case 7: break;
                    case 8:
                        if (column > 1) --column;
                        break;
                    case 10: ++line; break;
                    case 12: line = column = 0; break;
                    case 13: column = 1; break;
                    default: ++column; break;
                }
            }
            ++pos;
            --left;
        }
        if (pos > start) writeBytes(buf + start, pos - start);
        if (line == pageLines) {
            switch (MorePrompt(more)) {
                case 1: line = 1; break;
                case 2: return true;
                default: paging = false; break;
            }
        }
    }
}

uint8_t showFile(const PString& name, const PString& stopKeys, uint8_t paging) {
    const bool nested = Session.displayActive;
    Session.displayActive = true;
    Session.displayPaging = paging;
    bool armed = false;
    // Whatever the way out, a top-level display leaves no stop keys, no
    // type-ahead and no display in progress behind it.
    auto finish = [&](uint8_t result) {
        if (!nested) {
            if (armed) {
                SetStopKeys(PString());
                FlushInput();
            }
            Session.displayActive = false;
        }
        return result;
    };

    OpenFile file;
    if (!openDisplay(name, file)) return finish(1);

    const PStr<80> more = text::PromptText(kMorePrompt);
    if (!nested) {
        SetStopKeys(stopKeys);
        armed = true;
    }
    const bool stoppedAtPrompt = sendFile(file, stopKeys, paging != 0, more);
    file.close();
    // The file's end also ends an AVATAR command it left unfinished (a
    // trailing 0x16 used as a glyph): its bytes go on as text now, instead of
    // taking the next output as its arguments.
    control::ConsoleEndAvatarCommand();
    if (stoppedAtPrompt) return finish(2);

    uint8_t result = 0;
    if (!stopKeys.empty() && StopKeyPressed() && !nested) result = TakeStopKey();
    if (!nested) {
        // Let the caller's line send what it holds, unless the carrier goes
        // or a stop key asks to end now.
        for (;;) {
            const uint16_t status = io::ComStatus();
            if ((status & (platform::kLineCarrier | platform::kLineOutEmpty)) != platform::kLineCarrier) break;
            if (!stopKeys.empty() && StopKeyPressed()) break;
            platform::FossilService(Session.fossilPort, 55);
        }
    }
    // With no stop keys given, or once TakeStopKey has emptied the set, any
    // waiting key ends the display; with the set still armed only a stop key.
    if (StopKeyPressed() && !nested) result = TakeStopKey();
    return finish(result);
}

}  // namespace

// Tests of other modules replace the hook to see what was asked for.
DisplayFileFunc DisplayFileHook = showFile;

uint8_t DisplayFile(const PString& name, const PString& stopKeys, uint8_t paging) {
    return DisplayFileHook(name, stopKeys, paging);
}

}  // namespace zt::control
