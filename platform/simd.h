// Which vector fast paths this build uses. ZT_SSE2 is set where the compiler
// targets SSE2 and the build does not ask for the portable paths alone
// (ZT_PORTABLE, the CMake option of that name); every fast path has a
// portable twin that the other builds run.
#pragma once

#if defined(__SSE2__) && !defined(ZT_PORTABLE)
#define ZT_SSE2 1
#include <emmintrin.h>
#endif
