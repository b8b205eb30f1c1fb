// DOS file services on Linux. Paths stay in DOS form inside the program
// (backslashes, optional drive letter) and are mapped to host paths when a
// file is opened: "\" becomes "/", a drive "X:" is the directory named by the
// environment variable DOS_DRIVE_X, and every component is matched without
// regard to letter case when no exact match exists. Sharing modes are kept
// between cooperating processes with advisory locks. Results are I/O result
// numbers as the Pascal run time gave them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "platform/pstring.h"

namespace zt::platform {

enum IoResult : int {
    ioOk = 0,
    ioFileNotFound = 2,
    ioPathNotFound = 3,
    ioTooManyFiles = 4,
    ioAccessDenied = 5,
    ioNoMoreFiles = 18,
    ioReadError = 100,
    ioWriteError = 101,
    ioNotOpen = 103,
    ioNotOpenForInput = 104,
    ioNotOpenForOutput = 105,
    ioBadNumber = 106,
};

// DOS open mode byte: access in bits 0-2, sharing in bits 4-6.
enum OpenMode : uint8_t {
    omRead = 0x00,
    omWrite = 0x01,
    omReadWrite = 0x02,
    shCompat = 0x00,
    shDenyAll = 0x10,
    shDenyWrite = 0x20,
    shDenyRead = 0x30,
    shDenyNone = 0x40,
};

// ---- paths ----
int MapPath(const PString& dosPath, std::string& hostPath);
PString FromHostPath(std::string_view hostPath);
std::string ShownPath(const PString& dosPath);  // host form, for people
PString FExpand(const PString& path);
PString GetDir();
// The longest host directory whose files the door's paths can name: a path
// holds 255 characters, and a directory is followed by a backslash and an
// 8.3 name.
inline constexpr std::size_t kDirRoom = 255 - 1 - 12;
// Why the door's paths cannot name the files in host directory dir (it is
// too long, or a name in it holds a backslash, which they take as a
// separator); empty when they can. CurrentDirUnfit: the current directory.
std::string DirUnfit(std::string_view dir);
std::string CurrentDirUnfit();
int ChDir(const PString& dir);
PString GetEnv(std::string_view name);

struct SearchRec {
    PString name;
    uint32_t size = 0;
    bool directory = false;
};
// Finds the first entry matching the last component of pattern (DOS "?" and
// "*" wildcards, letter case ignored) in the directory the rest names.
int FindFirst(const PString& pattern, SearchRec& found);

// ---- record and byte files ----
struct DosFile {
    int fd = -1;
    uint16_t recSize = 128;
    PString name;
};

// Open an existing file with a DOS open mode (access and sharing).
int Reset(DosFile& f, const PString& path, uint8_t openMode, uint16_t recSize = 128);
// Create or truncate, read/write, no sharing mode.
int Rewrite(DosFile& f, const PString& path, uint16_t recSize = 128);
int Close(DosFile& f);
int Seek(DosFile& f, int64_t record);
int FileSize(DosFile& f, int64_t& records);  // whole records only
// Reads count records; with got == nullptr anything less is a read error,
// otherwise got receives the number of whole records read.
int BlockRead(DosFile& f, void* buf, uint32_t count, uint32_t* got = nullptr);
int BlockWrite(DosFile& f, const void* buf, uint32_t count);
int Erase(const PString& path);
// The host path of an open file: the one the system has for it (links
// resolved), else its name mapped again.
std::string HostPathOf(const DosFile& f);

// Calls each(record bytes, index) for every whole record of a freshly opened
// file, as many as it held when the scan began, reading in large blocks.
// Returns the I/O result.
template <typename F>
int ForEachRecord(DosFile& f, F&& each) {
    int64_t total = 0;
    if (int r = FileSize(f, total)) return r;
    // No larger than the file, and not cleared: only what is read is written.
    const auto perBlock = static_cast<uint32_t>(std::min<int64_t>(f.recSize >= 8192 ? 1 : 8192 / f.recSize, total));
    std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<std::size_t>(perBlock) * f.recSize]);
    for (int64_t index = 0; index < total;) {
        uint32_t want = static_cast<uint32_t>(std::min<int64_t>(perBlock, total - index)), got = 0;
        if (int r = BlockRead(f, block.get(), want, &got)) return r;
        for (uint32_t i = 0; i < got; ++i, ++index) each(block.get() + static_cast<std::size_t>(i) * f.recSize, index);
        if (got < want) return ioOk;
    }
    return ioOk;
}

// Shared by the file kinds: opens a DOS path with host open flags, takes the
// lock the sharing mode asks for, and returns an I/O result.
int OpenDosPath(const PString& path, int flags, uint8_t shareMode, int& fd);

}  // namespace zt::platform
