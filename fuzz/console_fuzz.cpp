// Door output through the whole console path: the expander (or none), the
// caller's line and the local screen, the AVATAR and ANSI interpreters. The
// first byte chooses the terminal, the expander, how the text is cut into
// write statements and whether it also goes straight through the local
// interpreters; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "control/console.h"
#include "fuzz/fuzzsupport.h"
#include "io/emulator.h"
#include "platform/fossil.h"
#include "platform/textio.h"
#include "support/testsupport.h"
#include "text/expander.h"
#include "text/language.h"

using namespace zt;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::HostTreeDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = data[0];
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    test::ResetRuntime();
    platform::ScriptLine& line = test::StartScriptedSession((flags & 1) != 0, (flags & 2) != 0);
    fuzz::QuietSeams();
    fuzz::Guard([&] {
        if (flags & 4) {
            fuzz::EnterHostTree();
            control::ConsoleExpand = text::ExpandChar;
        } else {
            control::ConsoleExpand = control::ConsoleIdentity;
        }
        // Statements of 1, 7, 128 bytes or everything at once.
        static constexpr size_t kCuts[] = {1, 7, 128, SIZE_MAX};
        const size_t cut = kCuts[(flags >> 3) & 3];
        for (size_t at = 0; at < n; at += cut) {
            size_t len = n - at < cut ? n - at : cut;
            platform::Write(platform::Output, std::string_view(reinterpret_cast<const char*>(p + at), len));
            line.fromDoor.clear();
        }
        if (flags & 32) {
            io::Emulator = io::EmulatorState{};
            for (size_t i = 0; i < n; ++i) {
                uint8_t out[2];
                size_t k = io::AvatarFilter(p[i], out);
                for (size_t j = 0; j < k; ++j) io::LocalAnsiWrite(out[j]);
            }
        }
        if (flags & 64) io::LocalAnsiWriteBytes(p, n);
    });
    text::CloseLanguage();
    return 0;
}
