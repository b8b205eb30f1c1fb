// Pascal-style text files. A text file is a device record with a buffer and
// four routines (open, in/out, flush, close); write statements fill the buffer,
// hand it to in/out when it is full and to flush at the end of every
// statement, so a device sees a statement in pieces of at most its buffer
// size. Input and Output are such records and may be rebound to any device.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/pstring.h"

namespace zt::platform {

struct TextRec;
using TextFunc = int (*)(TextRec&);

enum class TextMode : uint8_t { Closed, Input, Output };

struct TextRec {
    static constexpr uint16_t kDeviceBufSize = 128;  // console devices
    static constexpr uint16_t kFileBufSize = 512;    // disk text files

    int handle = -1;  // host descriptor, or -1 for a device without one
    TextMode mode = TextMode::Closed;
    uint16_t bufSize = kDeviceBufSize;
    uint16_t bufPos = 0;
    uint16_t bufEnd = 0;
    TextFunc openFunc = nullptr;
    TextFunc inOutFunc = nullptr;
    TextFunc flushFunc = nullptr;
    TextFunc closeFunc = nullptr;
    int ioResult = 0;       // first error since it was last taken; further I/O is skipped
    bool atEof = false;     // input side: no more bytes will come
    void* userData = nullptr;
    PString name;           // DOS-form path of a disk file, empty for devices
    uint8_t buffer[kFileBufSize] = {};
};

extern TextRec Input;
extern TextRec Output;

// Returns and clears the file's pending I/O result.
int TakeIoResult(TextRec& f);
// Raises the file's pending I/O result as a run-time error.
void IoCheck(TextRec& f, const std::source_location& where = std::source_location::current());

// ---- write statements ----
struct Chr {
    uint8_t c;
};
void TextPut(TextRec& f, uint8_t c);
void TextPutBytesSlow(TextRec& f, const uint8_t* p, std::size_t n);
// Bytes that leave room in an open output buffer are only copied; the rest
// goes as TextPut would take it byte by byte.
inline void TextPutBytes(TextRec& f, const uint8_t* p, std::size_t n) {
    if (f.bufPos + n < f.bufSize && f.mode == TextMode::Output && !f.ioResult) {
        std::memcpy(f.buffer + f.bufPos, p, n);
        f.bufPos = static_cast<uint16_t>(f.bufPos + n);
        return;
    }
    TextPutBytesSlow(f, p, n);
}
void TextEndStatement(TextRec& f);

template <std::size_t N>
void TextPutItem(TextRec& f, const PStr<N>& s) { TextPutBytes(f, s.data(), s.size()); }
inline void TextPutItem(TextRec& f, std::string_view s) {
    TextPutBytes(f, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}
inline void TextPutItem(TextRec& f, const char* s) { TextPutItem(f, std::string_view(s)); }
inline void TextPutItem(TextRec& f, char c) { TextPut(f, static_cast<uint8_t>(c)); }
inline void TextPutItem(TextRec& f, Chr c) { TextPut(f, c.c); }
void TextPutNumber(TextRec& f, long long n);
template <std::integral T>
    requires(!std::same_as<T, char> && !std::same_as<T, bool>)
void TextPutItem(TextRec& f, T n) { TextPutNumber(f, static_cast<long long>(n)); }

// Write(f, a, b, ...) is one statement: flushed to the device at its end.
template <typename... Items>
void Write(TextRec& f, const Items&... items) {
    (TextPutItem(f, items), ...);
    TextEndStatement(f);
}
// WriteLn adds the DOS line end, CR LF.
template <typename... Items>
void WriteLn(TextRec& f, const Items&... items) {
    (TextPutItem(f, items), ...);
    TextPut(f, '\r');
    TextPut(f, '\n');
    TextEndStatement(f);
}

// ---- read statements ----
// Reads up to the line end into s (characters beyond its capacity are
// skipped) and moves past the line end.
template <std::size_t N>
void ReadLn(TextRec& f, PStr<N>& s);
void ReadLn(TextRec& f);  // skip to the next line
// Reads a decimal integer as Pascal's Read of an integer: skips blanks, tabs
// and line ends, takes the characters up to the next blank, tab or line end.
// At the end of the file the value is 0 without error; a token that is not a
// valid number in range sets I/O result 106.
void ReadInt16(TextRec& f, int16_t& v);
bool Eof(TextRec& f);

// Byte-level read used by the templates above: -1 at the end of the input.
int TextPeek(TextRec& f);
int TextGet(TextRec& f);
void ReadLineBytes(TextRec& f, uint8_t* out, std::size_t cap, std::size_t& len);

template <std::size_t N>
void ReadLn(TextRec& f, PStr<N>& s) {
    uint8_t tmp[N];
    std::size_t len = 0;
    ReadLineBytes(f, tmp, N, len);
    s = PStr<N>::fromBytes(tmp, len);
}

// ---- disk text files (CR LF lines, ^Z ends the text) ----
void AssignText(TextRec& f, const PString& dosPath);
int ResetText(TextRec& f, uint8_t shareMode = 0);  // open for reading
int RewriteText(TextRec& f);                       // create or truncate
int AppendText(TextRec& f, bool create = false);   // open for appending; create: also when missing
// A log opened for appending as AppendText(f, true) would, but refused when
// its name is a stranger's link or a hard link (see OpenLog): access
// denied, with the reason in why (left empty for other failures).
int AppendLog(TextRec& f, std::string& why);
int CloseText(TextRec& f);

}  // namespace zt::platform
