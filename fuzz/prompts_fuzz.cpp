// Arbitrary .RAL file contents opened as the caller's language, and prompts
// looked up in it: the first ones, those around the count the file claims,
// and numbers taken from the file itself.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzsupport.h"
#include "host/records.h"
#include "host/state.h"
#include "platform/dosfile.h"
#include "support/testsupport.h"
#include "text/kitoptions.h"
#include "text/language.h"

using namespace zt;
using host::Session;

namespace {
std::string g_dir;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dir = fuzz::FixtureDir() + "/prompts";
    ::mkdir(g_dir.c_str(), 0777);
    host::LanguageRaRecord r;
    r.set(host::languagera::name, "Fuzz");
    r.set(host::languagera::ralPath, "FUZZ.RAL");
    test::WriteBytes(g_dir + "/LANGUAGE.RA", std::vector<uint8_t>(r.bytes.begin(), r.bytes.end()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::ResetRuntime();
    test::ChangeDir(g_dir);
    fuzz::WriteFile(g_dir + "/FUZZ.RAL", data, size);
    Session.exitInfo.set(host::exitinfo::language, 1);
    text::KitOptions.promptColours = size % 2 == 0;
    fuzz::Guard([&] {
        text::LoadLanguage();
        const uint16_t count = text::Language.count;
        for (text::PromptId id = 0; id <= 40; ++id) text::PromptText(id);
        for (int d = -2; d <= 2; ++d) text::PromptText(static_cast<text::PromptId>(count + d));
        for (size_t i = 0; i + 1 < size && i < 32; i += 2)
            text::PromptText(static_cast<text::PromptId>(data[i] | data[i + 1] << 8));
    });
    text::CloseLanguage();
    return 0;
}
