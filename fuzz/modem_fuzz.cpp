// Arbitrary MODEM.RA contents in the start directory, loaded with a valid
// CONFIG.RA as the host is found.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzsupport.h"
#include "host/hostconfig.h"
#include "host/records.h"
#include "host/state.h"
#include "support/testsupport.h"

using namespace zt;

namespace {
fuzz::HostDirs g_dirs;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dirs = fuzz::MakeHostDirs("modem");
    host::ConfigRa c;
    c.set(host::configra::version, 0x200);
    c.set(host::configra::systemPath, platform::FromHostPath(g_dirs.sys));
    fuzz::WriteRecord(g_dirs.start + "/CONFIG.RA", c);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::ResetRuntime();
    fuzz::UseHostDirs(g_dirs);
    fuzz::WriteFile(g_dirs.start + "/MODEM.RA", data, size);
    fuzz::Guard([] { host::hostDetect(); });
    return 0;
}
