#include "platform/textio.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>

#include "platform/dosfile.h"
#include "platform/runtime.h"
#include "platform/safefile.h"

namespace zt::platform {

TextRec Input;
TextRec Output;

namespace {

constexpr uint8_t kCtrlZ = 0x1A;  // ends the text of a DOS text file

int fileWrite(TextRec& f) {
    std::size_t done = 0;
    while (done < f.bufPos) {
        ssize_t n = ::write(f.handle, f.buffer + done, f.bufPos - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            f.bufPos = 0;
            return ioWriteError;
        }
        done += static_cast<std::size_t>(n);
    }
    f.bufPos = 0;
    return ioOk;
}

int fileRead(TextRec& f) {
    ssize_t n;
    do {
        n = ::read(f.handle, f.buffer, f.bufSize);
    } while (n < 0 && errno == EINTR);
    f.bufPos = 0;
    f.bufEnd = n > 0 ? static_cast<uint16_t>(n) : 0;
    if (n == 0) f.atEof = true;
    return n < 0 ? ioReadError : ioOk;
}

int fileClose(TextRec& f) {
    int r = f.mode == TextMode::Output ? fileWrite(f) : ioOk;
    ::close(f.handle);
    f.handle = -1;
    return r;
}

// The record set up for a descriptor just opened.
void attachText(TextRec& f, int fd, TextMode mode) {
    f.handle = fd;
    f.mode = mode;
    f.bufSize = TextRec::kFileBufSize;
    f.bufPos = f.bufEnd = 0;
    f.atEof = false;
    f.ioResult = 0;
    f.inOutFunc = mode == TextMode::Input ? fileRead : fileWrite;
    f.flushFunc = nullptr;  // a disk file writes when its buffer fills and at close
    f.closeFunc = fileClose;
}

int openText(TextRec& f, int flags, uint8_t share, TextMode mode) {
    if (f.mode != TextMode::Closed) CloseText(f);
    int fd;
    if (int r = OpenDosPath(f.name, flags, share, fd)) return r;
    attachText(f, fd, mode);
    return ioOk;
}

bool isLineEndOrBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

int TakeIoResult(TextRec& f) {
    int r = f.ioResult;
    f.ioResult = 0;
    return r;
}

void IoCheck(TextRec& f, const std::source_location& where) {
    if (int r = TakeIoResult(f)) RunError(r, {}, where);
}

void TextPut(TextRec& f, uint8_t c) {
    if (f.ioResult) return;
    if (f.mode != TextMode::Output) {
        f.ioResult = f.mode == TextMode::Closed ? ioNotOpen : ioNotOpenForOutput;
        return;
    }
    f.buffer[f.bufPos++] = c;
    if (f.bufPos >= f.bufSize && f.inOutFunc) {
        if (int r = f.inOutFunc(f)) f.ioResult = r;
    }
}

void TextPutBytesSlow(TextRec& f, const uint8_t* p, std::size_t n) {
    // As TextPut byte by byte, the buffer filled a piece at a time.
    while (n) {
        if (f.ioResult || f.mode != TextMode::Output || !f.inOutFunc || f.bufPos >= f.bufSize) {
            TextPut(f, *p++);
            --n;
            continue;
        }
        std::size_t k = std::min<std::size_t>(n, f.bufSize - f.bufPos);
        std::memcpy(f.buffer + f.bufPos, p, k);
        f.bufPos = static_cast<uint16_t>(f.bufPos + k);
        p += k;
        n -= k;
        if (f.bufPos >= f.bufSize) {
            if (int r = f.inOutFunc(f)) f.ioResult = r;
        }
    }
}

void TextPutNumber(TextRec& f, long long n) {
    char digits[24];
    int len = 0;
    unsigned long long u = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    do {
        digits[len++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (n < 0) TextPut(f, '-');
    while (len) TextPut(f, static_cast<uint8_t>(digits[--len]));
}

void TextEndStatement(TextRec& f) {
    if (f.ioResult || f.mode != TextMode::Output || !f.flushFunc) return;
    if (int r = f.flushFunc(f)) f.ioResult = r;
}

int TextPeek(TextRec& f) {
    if (f.ioResult) return -1;
    if (f.mode != TextMode::Input) {
        f.ioResult = f.mode == TextMode::Closed ? ioNotOpen : ioNotOpenForInput;
        return -1;
    }
    if (f.bufPos >= f.bufEnd) {
        if (f.atEof || !f.inOutFunc) return -1;
        if (int r = f.inOutFunc(f)) {
            f.ioResult = r;
            return -1;
        }
        if (f.bufPos >= f.bufEnd) return -1;
    }
    uint8_t c = f.buffer[f.bufPos];
    return c == kCtrlZ ? -1 : c;
}

int TextGet(TextRec& f) {
    int c = TextPeek(f);
    if (c >= 0) ++f.bufPos;
    return c;
}

bool Eof(TextRec& f) { return TextPeek(f) < 0; }

void ReadLineBytes(TextRec& f, uint8_t* out, std::size_t cap, std::size_t& len) {
    len = 0;
    for (int c; (c = TextGet(f)) >= 0;) {
        if (c == '\n') return;
        if (c == '\r') {
            if (TextPeek(f) == '\n') TextGet(f);
            return;
        }
        if (len < cap) out[len++] = static_cast<uint8_t>(c);
    }
}

void ReadLn(TextRec& f) {
    std::size_t len;
    ReadLineBytes(f, nullptr, 0, len);
}

void ReadInt16(TextRec& f, int16_t& v) {
    v = 0;
    while (isLineEndOrBlank(TextPeek(f))) TextGet(f);
    if (TextPeek(f) < 0) return;  // end of file before a value: 0, no error
    bool neg = false, any = false, bad = false;
    long value = 0;
    int c = TextPeek(f);
    if (c == '+' || c == '-') {
        neg = c == '-';
        TextGet(f);
    }
    while ((c = TextPeek(f)) >= 0 && !isLineEndOrBlank(c)) {
        TextGet(f);
        if (c >= '0' && c <= '9') {
            any = true;
            if (value <= 32768) value = value * 10 + (c - '0');
        } else {
            bad = true;
        }
    }
    if (neg) value = -value;
    if (bad || !any || value < -32768 || value > 32767) {
        if (!f.ioResult) f.ioResult = ioBadNumber;
        return;
    }
    v = static_cast<int16_t>(value);
}

void AssignText(TextRec& f, const PString& dosPath) {
    f = TextRec{};
    f.name = dosPath;
    f.bufSize = TextRec::kFileBufSize;
}

int ResetText(TextRec& f, uint8_t shareMode) { return openText(f, O_RDONLY, shareMode, TextMode::Input); }
int RewriteText(TextRec& f) { return openText(f, O_WRONLY | O_CREAT | O_TRUNC, shCompat, TextMode::Output); }
namespace {

// Where a ^Z in the file's last 128 bytes ends its text, or -1 when none does.
off_t textEndMark(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return -1;
    uint8_t tail[128];
    off_t from = st.st_size > 128 ? st.st_size - 128 : 0;
    ssize_t n = ::pread(fd, tail, static_cast<std::size_t>(st.st_size - from), from);
    for (ssize_t i = 0; i < n; ++i)
        if (tail[i] == kCtrlZ) return from + i;
    return -1;
}

// Appending writes over a ^Z that ends the text in the file's last 128
// bytes, as the Pascal run time did, so readers that stop at ^Z see the
// appended lines. Nodes appending at the same moment cut at the ^Z one at a
// time, under an exclusive lock, and look again once they hold it: the ^Z
// is gone for all but the first, whose line a second cut would lose.
int cutEndMark(TextRec& f) {
    if (textEndMark(f.handle) < 0) return ioOk;
    // Others hold the lock only for this cut; one who keeps the file open
    // under a sharing mode leaves the ^Z in place.
    bool locked = false;
    for (int tries = 0; tries < 200 && !(locked = ::flock(f.handle, LOCK_EX | LOCK_NB) == 0); ++tries) ::usleep(1000);
    if (!locked) return ioOk;
    // Should the cut fail, the lines still go after the ^Z: hidden from
    // such readers, but not lost.
    if (off_t at = textEndMark(f.handle); at >= 0) std::ignore = ::ftruncate(f.handle, at);
    ::flock(f.handle, LOCK_UN);
    return ioOk;
}

}  // namespace

int AppendText(TextRec& f, bool create) {
    if (int r = openText(f, O_RDWR | O_APPEND | (create ? O_CREAT : 0), shCompat, TextMode::Output)) return r;
    return cutEndMark(f);
}

int AppendLog(TextRec& f, std::string& why) {
    if (f.mode != TextMode::Closed) CloseText(f);
    std::string host;
    if (f.name.empty()) return ioFileNotFound;
    if (int r = MapPath(f.name, host)) return r;
    int fd = OpenLog(host, O_RDWR, why);
    if (fd < 0) {
        if (errno != EPERM) why.clear();  // the system's own errors go unsaid, as for other files
        return errno == ENOENT || errno == ENOTDIR ? ioPathNotFound : ioAccessDenied;
    }
    attachText(f, fd, TextMode::Output);
    return cutEndMark(f);
}

int CloseText(TextRec& f) {
    if (f.mode == TextMode::Closed) return ioNotOpen;
    int r = f.closeFunc ? f.closeFunc(f) : ioOk;
    f.mode = TextMode::Closed;
    return r;
}

}  // namespace zt::platform
