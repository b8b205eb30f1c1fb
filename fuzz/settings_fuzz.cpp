// Arbitrary contents of the door's settings file, voq-zt.cfg in the current
// directory, read as the door reads it at start.
#include <cstddef>
#include <cstdint>

#include "door/zintrak.h"
#include "fuzz/fuzzsupport.h"
#include "support/testsupport.h"

using namespace zt;

namespace {
std::string g_dir;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dir = fuzz::FixtureDir() + "/settings";
    ::mkdir(g_dir.c_str(), 0777);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::ResetRuntime();
    test::ChangeDir(g_dir);
    fuzz::WriteFile(g_dir + "/" + door::kSettingsFile, data, size);
    door::Settings = {};
    fuzz::Guard([] { door::readSettings(); });
    return 0;
}
