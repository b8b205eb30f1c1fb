// Door text through the control-code expander, byte by byte, with every
// macro reading the records and host files of a fixture host tree. The first
// byte chooses the caller's terminal and which code families are on; the
// rest is the text.
#include <cstddef>
#include <cstdint>

#include "control/console.h"
#include "fuzz/fuzzsupport.h"
#include "host/state.h"
#include "platform/fossil.h"
#include "support/testsupport.h"
#include "text/expander.h"
#include "text/kitoptions.h"
#include "text/language.h"

using namespace zt;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::HostTreeDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    test::ResetRuntime();
    platform::ScriptLine& line = test::StartScriptedSession((flags & 1) != 0, (flags & 2) != 0);
    fuzz::QuietSeams();
    fuzz::Guard([&] {
        fuzz::EnterHostTree();
        control::ConsoleExpand = text::ExpandChar;
        text::KitOptions.backquoteCodes = (flags & 4) == 0;
        text::KitOptions.controlCodes = (flags & 8) == 0;
        text::KitOptions.promptColours = (flags & 16) != 0;
        host::Session.config.set(host::configra::allowShellCode, (flags & 32) ? 0 : 1);
        for (size_t i = 1; i < size; ++i) {
            PString out;
            text::ExpandChar(data[i], out);
            line.fromDoor.clear();
        }
    });
    text::CloseLanguage();
    return 0;
}
