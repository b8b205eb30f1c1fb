// Helpers shared by the test suites: temporary host trees, a captured local
// console with scripted input, and in-process runs of the door.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/fossil.h"
#include "platform/runtime.h"
#include "tools/hosttree.h"

namespace zt::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// A file of the suites' own data (tests/data).
std::string DataFile(const std::string& name);
// A symbolic link at link to target that another user (nobody, 65534) owns,
// as a local user would leave one in a shared directory; false when this
// process may not give it away (it is not root).
bool MakeStrangersLink(const std::string& target, const std::string& link);
// Runs fn with this process's files limited to bytes: a write past the
// limit fails (File too large), as one on a full disk does.
template <typename F>
void WithFileSizeLimit(std::size_t bytes, F&& fn);

// What the local console showed, and what it will be given to read.
struct CapturedConsole {
    std::string text;          // bytes drawn, "<CLS>" where the window was cleared
    std::deque<uint8_t> keys;  // key codes of the local keyboard; none left: ENTER
    int keyReads = 0;
};
extern CapturedConsole Console;

// Points the local console's hooks at Console (the run time's start resets
// them, so RunDoor does this inside the run).
void CaptureConsole();
// One row of the local screen (0-based) as its 80 characters.
std::string ScreenRow(int row);

// Puts every module's state back to its start and the clock on a fixed
// simulated date: Saturday 4 July 2026, 15:45:02.
void ResetRuntime(const platform::DateTime& when = platform::DateTime{2026, 7, 4, 0, 15, 45, 2, 0});

// Runs body as the whole program would (run time start, exit procedure,
// exit code) in directory dir, with the console captured.
int RunDoor(void (*body)(), const std::string& dir);

// Runs fn with the current directory set to dir, then returns to where it was.
template <typename F>
void InDir(const std::string& dir, F&& fn);
void ChangeDir(const std::string& dir);
std::string CurrentDir();

void SetFileSizeLimit(std::size_t bytes);  // 0: none
template <typename F>
void WithFileSizeLimit(std::size_t bytes, F&& fn) {
    SetFileSizeLimit(bytes);
    fn();
    SetFileSizeLimit(0);
}

template <typename F>
void InDir(const std::string& dir, F&& fn) {
    std::string back = CurrentDir();
    ChangeDir(dir);
    fn();
    ChangeDir(back);
}

// Milliseconds on the monotonic clock, for the time limits of real waits.
int64_t NowMs();

// Whether the kernel's socket diagnostics answer here, through which the
// line counts a local socket's unread bytes. Emulators of another machine
// (qemu-user) refuse them; the line then counts whole buffers.
bool HaveSocketDiagnostics();

// Sets or clears an environment variable for the rest of the test.
void SetEnv(const char* name, const std::string& value);

// Records of a group file (FGROUPS.RA, MGROUPS.RA): a word, then the
// length-prefixed name at offset 2.
std::vector<uint8_t> GroupRecords(const std::vector<std::string>& names);
void UnsetEnv(const char* name);

// Runs fn and returns the halt code it ended with, or nothing when it returned.
template <typename F>
std::optional<int> HaltOf(F&& fn) {
    try {
        fn();
    } catch (const platform::ProgramHalt& h) {
        return h.code;
    }
    return std::nullopt;
}

// A started session with a caller on a scripted line (COM1, port 0) and the
// door console installed, as the door has it after its start-up.
platform::ScriptLine& StartScriptedSession(bool ansi = true, bool avatar = false);
// What the caller's line has carried so far, and forgets it.
std::string TakeSent(platform::ScriptLine& line);

// Writes a host tree; fails the test on error.
tools::HostTree MakeTree(const tools::HostTreeOptions& options);

// A fixture with fresh module state and a host tree in a temporary directory.
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override { ResetRuntime(); }
    tools::HostTree tree(tools::HostTreeOptions o = {}) {
        o.dir = tmp.path();
        return MakeTree(o);
    }
    // A multi-line tree whose node directory is the door's start directory,
    // with RA set to find the system directory.
    tools::HostTree multiLineTree(tools::HostTreeOptions o = {}) {
        o.multiLine = true;
        tools::HostTree t = tree(o);
        SetEnv("RA", t.raEnv);
        return t;
    }
    TempDir tmp;
};

}  // namespace zt::test
