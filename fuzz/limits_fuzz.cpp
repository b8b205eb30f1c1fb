// Arbitrary LIMITS.RA contents in the start directory, a security level
// applied from it. The first six bytes are the caller's level, connect speed
// and minutes used (little-endian words); the rest is the file.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzsupport.h"
#include "host/hostconfig.h"
#include "host/records.h"
#include "host/state.h"
#include "support/testsupport.h"

using namespace zt;
using host::Session;
namespace ei = host::exitinfo;

namespace {
fuzz::HostDirs g_dirs;
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dirs = fuzz::MakeHostDirs("limits");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    test::ResetRuntime();
    fuzz::UseHostDirs(g_dirs);
    fuzz::WriteFile(g_dirs.start + "/LIMITS.RA", data + 6, size - 6);
    Session.exitInfo.set(ei::baudRate, Word(data + 2));
    Session.exitInfo.set(ei::minutesUsed, Word(data + 4));
    fuzz::Guard([&] { host::applySecurityLevel(Word(data)); });
    return 0;
}
