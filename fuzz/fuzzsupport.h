// What the fuzz targets share: a fixture directory made once per process,
// the door's program ends caught, and the seams that would start programs
// or show files replaced by ones that only look.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "control/commands.h"
#include "control/display.h"
#include "platform/runtime.h"
#include "support/testsupport.h"

namespace zt::fuzz {

inline const std::string& FixtureDir();
inline void RemoveFixtureDir() {
    std::error_code ec;
    std::filesystem::remove_all(FixtureDir(), ec);
}

// A directory for the whole run, under TMPDIR, removed when the process
// exits (a crash leaves it for a look).
inline const std::string& FixtureDir() {
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/zt-fuzz-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) ::abort();
        return std::string(buf.data());
    }();
    // Registered once the name exists, so it runs before the name is destroyed.
    static const bool removed = (std::atexit(RemoveFixtureDir), true);
    (void)removed;
    return dir;
}

// Runs fn; a halt or a run-time error is a legitimate answer to bad input.
template <typename F>
void Guard(F&& fn) {
    try {
        fn();
    } catch (const platform::ProgramHalt&) {
    } catch (const platform::ProgramRunError&) {
    }
}

inline void NoCommand(const PString&) {}
inline void NoProgram(const std::vector<std::string>&) {}
inline uint8_t NoDisplay(const PString& name, const PString&, uint8_t) {
    // The name is looked at as a display would, so odd names reach it.
    return name.empty() ? 1 : 0;
}
// No ^X command or display file starts a program or opens a file.
inline void QuietSeams() {
    control::RunCommandHook = NoCommand;
    control::RunProgramHook = NoProgram;
    control::DisplayFileHook = NoDisplay;
}

inline void WriteFile(const std::string& path, const uint8_t* data, std::size_t size) {
    test::WriteBytes(path, std::vector<uint8_t>(data, data + size));
}

}  // namespace zt::fuzz

#include <sys/stat.h>

#include <cstring>

#include "host/records.h"
#include "host/state.h"
#include "text/language.h"
#include "tools/hosttree.h"

namespace zt::fuzz {

// A single-line host tree written once, with a message base, user file and
// group files beside it (FGROUPS.RA in the tree, MGROUPS.RA in SYS\), so
// every macro has a file to read.
inline const std::string& HostTreeDir() {
    static const std::string dir = [] {
        std::string d = FixtureDir() + "/tree";
        ::mkdir(d.c_str(), 0777);
        tools::HostTreeOptions o;
        o.dir = d;
        o.speed = 2400;
        tools::HostTree t;
        if (!tools::WriteHostTree(o, t).empty()) ::abort();
        ::mkdir((d + "/MSGBASE").c_str(), 0777);
        ::mkdir((d + "/SYS").c_str(), 0777);
        const uint8_t info[] = {0x2C, 0x01, 0xFF, 0xFF, 7, 0};
        WriteFile(d + "/MSGBASE/MSGINFO.BBS", info, sizeof info);
        test::WriteBytes(d + "/MSGBASE/USERS.BBS", std::string(3 * host::usersbbs::kSize + 500, 'u'));
        test::WriteBytes(d + "/FGROUPS.RA", test::GroupRecords({"Uploads", "Utilities"}));
        test::WriteBytes(d + "/SYS/MGROUPS.RA", test::GroupRecords({"Local chat", "Netmail"}));
        return d;
    }();
    return dir;
}

template <typename Image>
void LoadImage(Image& image, const std::string& path) {
    std::vector<uint8_t> b = test::ReadBytes(path);
    std::memcpy(image.data(), b.data(), std::min(b.size(), Image::size));
}

// The session a caller of the host tree has once the door has started: its
// records loaded, the current directory in the tree, its language open.
inline void EnterHostTree() {
    const std::string& d = HostTreeDir();
    test::ChangeDir(d);
    LoadImage(host::Session.exitInfo, d + "/EXITINFO.BBS");
    LoadImage(host::Session.config, d + "/CONFIG.RA");
    host::Session.systemDir = "SYS\\";
    host::Session.nodeNumber = 3;
    text::LoadLanguage();
}

}  // namespace zt::fuzz

#include "platform/dosfile.h"

namespace zt::fuzz {

// A start directory (where the door runs) and a system directory beside it,
// made once; `name` keeps targets' fixtures apart.
struct HostDirs {
    std::string start, sys;
};
inline HostDirs MakeHostDirs(const std::string& name) {
    HostDirs d{FixtureDir() + "/" + name, FixtureDir() + "/" + name + "/sys"};
    ::mkdir(d.start.c_str(), 0777);
    ::mkdir(d.sys.c_str(), 0777);
    return d;
}
// The session's view of them, as a test of the host files sets it up.
inline void UseHostDirs(const HostDirs& d) {
    ::unsetenv("RA");
    test::ChangeDir(d.start);
    host::Session.workDir = platform::FromHostPath(d.start) + "\\";
    host::Session.systemDir = platform::FromHostPath(d.sys) + "\\";
    host::Session.exitInfoPath = platform::FromHostPath(d.start + "/EXITINFO.BBS");
}

template <std::size_t N>
void WriteRecord(const std::string& path, const host::Record<N>& r) {
    test::WriteBytes(path, std::vector<uint8_t>(r.bytes.begin(), r.bytes.end()));
}

}  // namespace zt::fuzz
