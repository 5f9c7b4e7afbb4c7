// The x86 intrinsics for files that hold AVX-512 forms. GCC 12's own AVX-512
// intrinsics start from an undefined vector and trip its uninitialised-value
// warnings inside the header, so those are silenced for the header alone.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
