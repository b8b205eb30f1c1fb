// Arbitrary LANGUAGE.RA contents in the start directory, the caller's
// language chosen from it with its fallbacks, and a few prompts looked up.
// The first byte is the caller's language number; the rest is the file.
// Two .RAL files lie beside it for the records to name.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzsupport.h"
#include "host/records.h"
#include "host/state.h"
#include "support/testsupport.h"
#include "text/kitoptions.h"
#include "text/language.h"

using namespace zt;
using host::Session;

namespace {
fuzz::HostDirs g_dirs;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dirs = fuzz::MakeHostDirs("language");
    // Prompt 1 "One", prompt 2 "Two" (positions are stored as the file's words).
    std::vector<uint8_t> ral = {2, 0, 0, 0, 0, 0, 14, 'O', 'n', 'e', 7, 'T', 'w', 'o'};
    auto put = [&](std::size_t at, uint32_t pos) {
        uint16_t w = host::ralfile::wordFor(pos);
        ral[at] = static_cast<uint8_t>(w);
        ral[at + 1] = static_cast<uint8_t>(w >> 8);
    };
    put(2, 6);
    put(4, 10);
    test::WriteBytes(g_dirs.start + "/ENGLISH.RAL", ral);
    test::WriteBytes(g_dirs.sys + "/OTHER.RAL", ral);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    test::ResetRuntime();
    fuzz::UseHostDirs(g_dirs);
    fuzz::WriteFile(g_dirs.start + "/LANGUAGE.RA", data + 1, size - 1);
    Session.exitInfo.set(host::exitinfo::language, data[0]);
    text::KitOptions.defaultLanguageFile = (data[0] & 1) ? "ENGLISH.RAL" : "";
    fuzz::Guard([] {
        text::LoadLanguage();
        for (text::PromptId id = 0; id <= 3; ++id) text::PromptText(id);
    });
    text::CloseLanguage();
    return 0;
}
