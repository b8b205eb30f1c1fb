// Arbitrary EXITINFO.BBS contents: the caller's record read at start, every
// ^K and ^F macro over it (the record's fields as data), and the record
// written back at the end.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzsupport.h"
#include "host/dropfiles.h"
#include "host/state.h"
#include "support/testsupport.h"
#include "text/expander.h"
#include "text/language.h"
#include "text/macros.h"

using namespace zt;
using host::Session;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::HostTreeDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::ResetRuntime();
    test::StartScriptedSession();
    fuzz::QuietSeams();
    fuzz::Guard([&] {
        fuzz::EnterHostTree();
        const std::string path = fuzz::HostTreeDir() + "/FUZZINFO.BBS";
        fuzz::WriteFile(path, data, size);
        Session.exitInfo = host::ExitInfoRecord{};
        Session.exitInfoPath = platform::FromHostPath(path);
        Session.hostState = host::kHostFound;
        host::readExitInfo();
        for (int c = 0; c < 256; ++c) {
            text::MacroK(static_cast<uint8_t>(c));
            text::MacroF(static_cast<uint8_t>(c));
            text::Expander = text::ExpanderState{};  // letters that start a collection
        }
        host::writeExitInfo();
    });
    text::CloseLanguage();
    return 0;
}
