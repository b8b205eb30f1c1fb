// Macro fields: the data a ^K or ^F code inserts into door text.
#pragma once

#include <cstdint>

#include "platform/pstring.h"

namespace zt::text {

// The text for the letter after ^K or ^F (empty when the letter has no macro
// or the macro only acts).
PString MacroK(uint8_t letter);
PString MacroF(uint8_t letter);

}  // namespace zt::text
