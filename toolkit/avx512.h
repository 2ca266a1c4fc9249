// The AVX-512 intrinsics, for the units holding a vector form that runs only
// where the processor has AVX-512 F, DQ and VL (toolkit/cpu_features.h
// tells). Each function of such a form carries TAMBERLYN_AVX512, its own
// target attribute, so the unit builds for any x86-64 with the project's
// flags. Include it only inside `#if defined(__x86_64__)`.
#ifndef TAMBERLYN_TOOLKIT_AVX512_H
#define TAMBERLYN_TOOLKIT_AVX512_H

// GCC's AVX-512 intrinsics start from deliberately undefined registers,
// which its own uninitialised-use check reports once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#define TAMBERLYN_AVX512 [[gnu::target("avx512f,avx512dq,avx512vl,avx2,fma")]]
// The same for a small function that must be inlined into its caller (a
// codelet's stages, whose data stays in registers).
#define TAMBERLYN_AVX512_INLINED                                                                             \
    [[gnu::target("avx512f,avx512dq,avx512vl,avx2,fma"), gnu::always_inline]] inline

#endif
