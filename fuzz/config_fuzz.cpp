// Arbitrary CONFIG.RA contents in the start directory: the host found and its
// configuration loaded (the system directory it names searched for MODEM.RA),
// then what reads the configuration later: the drop file, the node file
// directory and the paging hours.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzsupport.h"
#include "host/dropfiles.h"
#include "host/hostconfig.h"
#include "host/nodefiles.h"
#include "host/records.h"
#include "host/state.h"
#include "support/testsupport.h"

using namespace zt;

namespace {
fuzz::HostDirs g_dirs;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dirs = fuzz::MakeHostDirs("config");
    host::ModemRa m;
    m.set(host::modemra::breakOption, 1);
    fuzz::WriteRecord(g_dirs.sys + "/MODEM.RA", m);
    test::WriteBytes(g_dirs.sys + "/DORINFO1.DEF", "BBS\r\nSYS\r\nOP\r\nCOM1\r\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::ResetRuntime();
    fuzz::UseHostDirs(g_dirs);
    fuzz::WriteFile(g_dirs.start + "/CONFIG.RA", data, size);
    fuzz::Guard([] {
        host::hostDetect();
        host::readDropFile();
        host::nodeFileDir();
        host::pagingAvailable();
    });
    return 0;
}
