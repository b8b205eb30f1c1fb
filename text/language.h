// The caller's language: the LANGUAGE.RA record in use, its .RAL prompt file
// kept open for the session, and prompts looked up by number with built-in
// English texts where the file has none.
#pragma once

#include <cstdint>
#include <span>

#include "host/records.h"
#include "platform/dosfile.h"
#include "platform/pstring.h"

namespace zt::text {

using PromptId = uint16_t;

struct LanguageRecord {
    PStr<20> name;
    PStr<60> ralPath;
    PString textPath;
};

struct LanguageState {
    LanguageRecord record;
    platform::DosFile file;  // the open .RAL file
    uint16_t count = 0;      // prompts in it; 0 when none is open
};
extern LanguageState Language;

bool TryLanguage(uint8_t n);
void LoadLanguage();
PString PromptText(PromptId id);
void CloseLanguage();
// The built-in English text of a prompt, empty for numbers without one.
PString BuiltInPrompt(PromptId id);
// All the built-in texts, by number, the lowest first.
struct BuiltInText {
    PromptId id;
    const char* text;
};
std::span<const BuiltInText> BuiltInPrompts();

}  // namespace zt::text
