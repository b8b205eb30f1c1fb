// Arbitrary MODEM.RA contents in the start directory, loaded with a valid
// CONFIG.RA as the host is found.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzsupport.h"
#include "session/hostconfig.h"
#include "session/records.h"
#include "session/session.h"
#include "support/testsupport.h"

using namespace zt;

namespace {
fuzz::HostDirs g_dirs;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dirs = fuzz::MakeHostDirs("modem");
    session::ConfigRa c;
    c.set(session::configra::version, 0x200);
    c.set(session::configra::systemPath, platform::FromHostPath(g_dirs.sys));
    fuzz::WriteRecord(g_dirs.start + "/CONFIG.RA", c);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::ResetRuntime();
    fuzz::UseHostDirs(g_dirs);
    fuzz::WriteFile(g_dirs.start + "/MODEM.RA", data, size);
    fuzz::Guard([] { session::hostDetect(); });
    return 0;
}
