// Arbitrary contents of a BBS's drop file, read as a door on the kit reads it
// at start under each of the names it knows (DOOR32.SYS, DOOR.SYS,
// DORINFO1.DEF, CHAIN.TXT, SFDOORS.DAT, CALLINFO.BBS, DOORFILE.SR), then
// turned into a host tree's options and, where the format carries them,
// written back with a new time left and security level.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "host/doorfiles.h"
#include "kit/hosttree.h"

using namespace zt;

namespace {
std::string g_dir;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dir = fuzz::FixtureDir() + "/dropfile";
    ::mkdir(g_dir.c_str(), 0777);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* name :
         {"DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF", "CHAIN.TXT", "SFDOORS.DAT", "CALLINFO.BBS", "DOORFILE.SR"}) {
        const std::string path = g_dir + "/" + name;
        fuzz::WriteFile(path, data, size);
        host::DropCaller caller;
        if (!host::ReadDropFile(path, caller).empty()) continue;
        kit::HostTreeOptions options = kit::TreeOptionsFor(caller, g_dir + "/tree");
        if (options.name.size() > 35 || options.location.size() > 25 || options.handle.size() > 35) __builtin_trap();
        if (caller.dataPhone.size() > 15 || caller.voicePhone.size() > 15 || caller.birthDate.size() > 8 ||
            caller.lastCallDate.size() > 8)
            __builtin_trap();
        host::WriteBack(caller, 7, 42);
    }
    return 0;
}
