// Arbitrary USERON.BBS contents in the system directory: the caller's node
// found in it at start, and this node's record written back.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzsupport.h"
#include "host/dropfiles.h"
#include "host/nodefiles.h"
#include "host/records.h"
#include "host/state.h"
#include "support/testsupport.h"

using namespace zt;
using host::Session;
namespace ei = host::exitinfo;

namespace {
fuzz::HostDirs g_dirs;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dirs = fuzz::MakeHostDirs("useron");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::ResetRuntime();
    fuzz::UseHostDirs(g_dirs);
    fuzz::WriteFile(g_dirs.sys + "/USERON.BBS", data, size);
    Session.exitInfo.set(ei::userName, "Sample Caller");
    Session.exitInfo.set(ei::userHandle, "Sample");
    Session.exitInfo.set(ei::userLocation, "Springfield");
    fuzz::Guard([] {
        host::readDropFile();
        host::updateUserOn();
    });
    return 0;
}
