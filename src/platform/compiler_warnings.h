#pragma once

// GCC's bounds checks of memory copies (-Warray-bounds, -Wstringop-overflow,
// -Wstringop-overread) run after inlining, deep inside the standard library's string code.
// There GCC 12 and 14 take a string's short inline buffer for the whole object, or a length
// that the code before has bounded for any length at all, and warn of a copy that no path
// makes; once one of the three has warned of a copy the others stay quiet about it, so they
// are silenced together. Only around the one statement GCC names, only for GCC, and each use
// says why that statement is sound:
//     VORLENT_GCC_FALSE_BOUNDS_BEGIN  // why the copy stays in bounds
//     <the statement>
//     VORLENT_GCC_FALSE_BOUNDS_END
#if defined(__GNUC__) && !defined(__clang__)
#define VORLENT_GCC_FALSE_BOUNDS_BEGIN                                                          \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Warray-bounds\"")        \
        _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")                               \
            _Pragma("GCC diagnostic ignored \"-Wstringop-overread\"")
#define VORLENT_GCC_FALSE_BOUNDS_END _Pragma("GCC diagnostic pop")
// The same inlining makes GCC 14 take a string whose text is compared with a literal for that
// literal, and warn that freeing it frees what was never allocated (-Wfree-nonheap-object).
#define VORLENT_GCC_FALSE_FREE_BEGIN \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wfree-nonheap-object\"")
#define VORLENT_GCC_FALSE_FREE_END _Pragma("GCC diagnostic pop")
#else
#define VORLENT_GCC_FALSE_BOUNDS_BEGIN
#define VORLENT_GCC_FALSE_BOUNDS_END
#define VORLENT_GCC_FALSE_FREE_BEGIN
#define VORLENT_GCC_FALSE_FREE_END
#endif
