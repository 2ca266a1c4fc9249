// The lane operations that both AVX-512 units of the real FFT build on
// (real_fft_avx512.cpp, the passes; real_fft_codelet_avx512.cpp, the
// codelets): registers of eight complex pairs, (re, im) in floats 2p and
// 2p + 1. Internal to the toolkit. Every function carries its own target
// attribute and is inlined into its caller, so the including unit builds for
// any x86-64; include it only inside `#if defined(__x86_64__) || defined(__i386__)`.
#ifndef TAMBERLYN_TOOLKIT_REAL_FFT_AVX512_LANES_H
#define TAMBERLYN_TOOLKIT_REAL_FFT_AVX512_LANES_H

#include "toolkit/avx512.h"

namespace tamberlyn::toolkit::lanes512 {

// The sign bit of the imaginary (odd) float of every pair.
TAMBERLYN_AVX512_INLINED __m512 odd_signs() {
    return _mm512_castsi512_ps(_mm512_set1_epi64(static_cast<int64_t>(0x8000000000000000ull)));
}

TAMBERLYN_AVX512_INLINED __m512 conjugated(__m512 v) { return _mm512_xor_ps(v, odd_signs()); }

// (re, im) → (im, re) in every pair.
TAMBERLYN_AVX512_INLINED __m512 swap_parts(__m512 v) { return _mm512_permute_ps(v, 0xB1); }

// a − b in the real floats and a + b in the imaginary ones, and the other
// way round: a·1 ∓ b, one rounding of the exact sum as in a plain
// subtraction or addition (signed zeros alike), in one instruction.
TAMBERLYN_AVX512_INLINED __m512 subtract_add(__m512 a, __m512 b) {
    return _mm512_fmaddsub_ps(a, _mm512_set1_ps(1.0f), b);
}
TAMBERLYN_AVX512_INLINED __m512 add_subtract(__m512 a, __m512 b) {
    return _mm512_fmsubadd_ps(a, _mm512_set1_ps(1.0f), b);
}

// Pairwise complex product of a and the twiddles whose real parts fill wr and
// imaginary parts fill wi.
TAMBERLYN_AVX512_INLINED __m512 twiddle(__m512 a, __m512 wr, __m512 wi) {
    return _mm512_fmaddsub_ps(a, wr, _mm512_mul_ps(swap_parts(a), wi));
}

// The pairs of a (indices 0 … 7) and b (8 … 15) that the index names.
TAMBERLYN_AVX512_INLINED __m512 pick_pairs(__m512 a, __m512i index, __m512 b) {
    return _mm512_castpd_ps(_mm512_permutex2var_pd(_mm512_castps_pd(a), index, _mm512_castps_pd(b)));
}

struct Legs {
    __m512 a0, a1, a2, a3;
};

// Radix-4 butterflies, one per pair of a0 … a3, before the twiddles.
TAMBERLYN_AVX512_INLINED Legs butterfly(Legs in) {
    const __m512 x0 = _mm512_add_ps(in.a0, in.a1);
    const __m512 x1 = _mm512_sub_ps(in.a0, in.a1);
    const __m512 x2 = _mm512_add_ps(in.a2, in.a3);
    const __m512 x3 = _mm512_sub_ps(in.a2, in.a3);
    const __m512 s = swap_parts(x3);
    // leg 1: x1 + i·x3; leg 3: x1 − i·x3
    return {_mm512_add_ps(x0, x2), subtract_add(x1, s), _mm512_sub_ps(x0, x2), add_subtract(x1, s)};
}

}  // namespace tamberlyn::toolkit::lanes512

#endif
