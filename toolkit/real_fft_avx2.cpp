// The AVX2+FMA form of the real FFT: the plain form's stages, four complex
// pairs per register, as passes over memory and, for the small sizes, as
// codelets that hold the whole transform in registers. Every function here is
// compiled for AVX2 and FMA by its own target attribute (not by a flag for
// the whole file), so nothing built here can be picked up by code that runs
// on processors without them; the one AVX-512 entry compiles the 64-point
// codelet with more registers and runs only where the dispatch allows it.
#include "toolkit/real_fft_forms.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "toolkit/avx512.h"

#define TAMBERLYN_AVX2 [[gnu::target("avx2,fma")]]
// The codelets' stages: inlined into one function, so that the data stays in registers.
#define TAMBERLYN_AVX2_INLINED [[gnu::target("avx2,fma"), gnu::always_inline]] inline

namespace tamberlyn::toolkit {

namespace {

// Lane masks for the sign bit of the real (even) or imaginary (odd) floats.
TAMBERLYN_AVX2 inline __m256 odd_signs() { return _mm256_setr_ps(0, -0.0f, 0, -0.0f, 0, -0.0f, 0, -0.0f); }

// Every pair conjugated.
TAMBERLYN_AVX2 inline __m256 conjugated(__m256 v) { return _mm256_xor_ps(v, odd_signs()); }

// (re, im) → (im, re) in every pair.
TAMBERLYN_AVX2 inline __m256 swap_parts(__m256 v) { return _mm256_permute_ps(v, 0xB1); }

// The four pairs of v in reverse order.
TAMBERLYN_AVX2 inline __m256 reverse_pairs(__m256 v) {
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), 0x1B));
}

// Pairwise complex product of a and the twiddles whose real parts fill wr and
// imaginary parts fill wi (each duplicated into both floats of a pair).
TAMBERLYN_AVX2 inline __m256 twiddle(__m256 a, __m256 wr, __m256 wi) {
    return _mm256_fmaddsub_ps(a, wr, _mm256_mul_ps(swap_parts(a), wi));
}

// A twiddle pair duplicated into every pair of a register.
struct Twiddle {
    __m256 re;
    __m256 im;
};

// The three twiddles of a radix-4 block (of legs 1, 2 and 3), or of four
// blocks side by side. The plain form forms those of block k1 from the
// table: wk1 = pair k1 of w; wk2 = (w[k1], w[k1 + 1]) for even k1 and
// (−w[k1], w[k1 − 1]) for odd k1; wk3 = (wk1r − 2·wk2i·wk1i,
// 2·wk2i·wk1r − wk1i). Here they are formed from duplicated parts in the
// registers, where each operation rounds as that scalar one does.
struct BlockTwiddles {
    Twiddle wk1, wk2, wk3;
};

// Those of block k1 of a later pass, broadcast to every pair.
TAMBERLYN_AVX2 inline BlockTwiddles pass_twiddles(const float *w, int32_t k1) {
    const int32_t ks = k1 % 2 == 0 ? 1 : -1;
    const __m256 wk1r = _mm256_broadcast_ss(w + 2 * k1);
    const __m256 wk1i = _mm256_broadcast_ss(w + 2 * k1 + 1);
    const __m256 wk2r = ks > 0 ? _mm256_broadcast_ss(w + k1)
                               : _mm256_xor_ps(_mm256_broadcast_ss(w + k1), _mm256_set1_ps(-0.0f));
    const __m256 wk2i = _mm256_broadcast_ss(w + k1 + ks);
    const __m256 twice_wk2i = _mm256_add_ps(wk2i, wk2i);
    return {{wk1r, wk1i},
            {wk2r, wk2i},
            {_mm256_sub_ps(wk1r, _mm256_mul_ps(twice_wk2i, wk1i)),
             _mm256_sub_ps(_mm256_mul_ps(twice_wk2i, wk1r), wk1i)}};
}

// Those of the first pass's blocks k1 … k1 + 3 (k1 a multiple of 4), pair q of
// each register holding block k1 + q's. The imaginary part of wk3 is the
// negated difference −(wk1i − 2·wk2i·wk1r), as this form has always formed it.
TAMBERLYN_AVX2 inline BlockTwiddles first_pass_twiddles(const float *w, int32_t k1) {
    const __m256 wk1 = _mm256_loadu_ps(w + 2 * k1);
    const __m256 quad = _mm256_castps128_ps256(_mm_loadu_ps(w + k1));
    const __m256 wk1r = _mm256_moveldup_ps(wk1);
    const __m256 wk1i = _mm256_movehdup_ps(wk1);
    const __m256 wk2r =
        _mm256_xor_ps(_mm256_permutevar8x32_ps(quad, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3)),
                      _mm256_setr_ps(0, 0, -0.0f, -0.0f, 0, 0, -0.0f, -0.0f));
    const __m256 wk2i = _mm256_permutevar8x32_ps(quad, _mm256_setr_epi32(1, 1, 0, 0, 3, 3, 2, 2));
    const __m256 twice_wk2i = _mm256_add_ps(wk2i, wk2i);
    return {{wk1r, wk1i},
            {wk2r, wk2i},
            {_mm256_sub_ps(wk1r, _mm256_mul_ps(twice_wk2i, wk1i)),
             _mm256_xor_ps(_mm256_sub_ps(wk1i, _mm256_mul_ps(twice_wk2i, wk1r)), _mm256_set1_ps(-0.0f))}};
}

// Four radix-4 butterflies, one per pair of the registers a0 … a3 (the four
// legs j, j1, j2, j3 of the plain form). The results come in the same order,
// before the twiddles, which the caller applies to legs 1 to 3.
struct Legs {
    __m256 a0, a1, a2, a3;
};

TAMBERLYN_AVX2 inline Legs butterfly(Legs in) {
    const __m256 x0 = _mm256_add_ps(in.a0, in.a1);
    const __m256 x1 = _mm256_sub_ps(in.a0, in.a1);
    const __m256 x2 = _mm256_add_ps(in.a2, in.a3);
    const __m256 x3 = _mm256_sub_ps(in.a2, in.a3);
    const __m256 s = swap_parts(x3);
    // leg 1: x1 + i·x3; leg 3: x1 − i·x3
    return {_mm256_add_ps(x0, x2), _mm256_addsub_ps(x1, s), _mm256_sub_ps(x0, x2),
            _mm256_add_ps(x1, _mm256_xor_ps(s, odd_signs()))};
}

// Transposes four registers of four pairs each: pair q of register r goes to
// pair r of register q.
TAMBERLYN_AVX2 inline Legs transpose_pairs(Legs v) {
    const __m256d t0 = _mm256_unpacklo_pd(_mm256_castps_pd(v.a0), _mm256_castps_pd(v.a1));
    const __m256d t1 = _mm256_unpackhi_pd(_mm256_castps_pd(v.a0), _mm256_castps_pd(v.a1));
    const __m256d t2 = _mm256_unpacklo_pd(_mm256_castps_pd(v.a2), _mm256_castps_pd(v.a3));
    const __m256d t3 = _mm256_unpackhi_pd(_mm256_castps_pd(v.a2), _mm256_castps_pd(v.a3));
    return {_mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x20)),
            _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x20)),
            _mm256_castpd_ps(_mm256_permute2f128_pd(t0, t2, 0x31)),
            _mm256_castpd_ps(_mm256_permute2f128_pd(t1, t3, 0x31))};
}

// The four rows of pairs of one group of the permutation below, rows in the
// order 0, 2, 1, 3 (their two bits reversed).
TAMBERLYN_AVX2 inline Legs load_group(const float *a, int32_t row, int32_t group) {
    const float *first = a + 8 * group;
    return {_mm256_loadu_ps(first), _mm256_loadu_ps(first + 4 * row), _mm256_loadu_ps(first + 2 * row),
            _mm256_loadu_ps(first + 6 * row)};
}

TAMBERLYN_AVX2 inline void store_group(float *a, int32_t row, int32_t group, Legs v) {
    float *first = a + 8 * group;
    _mm256_storeu_ps(first, v.a0);
    _mm256_storeu_ps(first + 4 * row, v.a1);
    _mm256_storeu_ps(first + 2 * row, v.a2);
    _mm256_storeu_ps(first + 6 * row, v.a3);
}

// The permutation of bit_reverse_pairs, in fours: with b = log2(n/2), pair
// index i = x·2^(b−2) + 4·c + y (x, y of two bits, c of b − 4) goes to
// rev(y)·2^(b−2) + 4·rev(c) + rev(x). Group c is four rows (x) of four
// adjacent pairs (y); transposed, with its rows taken in bit-reversed order,
// it is group rev(c) of the result. Needs n >= 32. Writes no offsets to work.
TAMBERLYN_AVX2 void bit_reverse_fours(int32_t n, float *a) {
    const int32_t pairs = n / 2;
    const int32_t row = pairs / 4;
    const int32_t group_bits = __builtin_ctz(static_cast<uint32_t>(pairs)) - 4;
    for (int32_t c = 0; c < pairs / 16; ++c) {
        const int32_t r = reverse_bits(c, group_bits);
        if (r < c) continue;
        const Legs from_c = transpose_pairs(load_group(a, row, c));
        if (r != c) store_group(a, row, c, transpose_pairs(load_group(a, row, r)));
        store_group(a, row, r, from_c);
    }
}

// The first radix-4 pass (span one pair): every block is four adjacent pairs
// with twiddles of its own, so four blocks are transposed into one register
// per leg, with the blocks' twiddles side by side (first_pass_twiddles;
// blocks 0 and 1 take the same formulas, their twiddles come out as 1 and the
// eighth circle).
// Runs over the blocks from float index first up to last (multiples of 32).
TAMBERLYN_AVX2 void first_pass(float *a, const float *w, int32_t first, int32_t last) {
    for (int32_t k = first; k < last; k += 32) {
        const BlockTwiddles t = first_pass_twiddles(w, k / 8);
        const Legs legs =
            butterfly(transpose_pairs({_mm256_loadu_ps(a + k), _mm256_loadu_ps(a + k + 8),
                                       _mm256_loadu_ps(a + k + 16), _mm256_loadu_ps(a + k + 24)}));
        const Legs out =
            transpose_pairs({legs.a0, twiddle(legs.a1, t.wk1.re, t.wk1.im),
                             twiddle(legs.a2, t.wk2.re, t.wk2.im), twiddle(legs.a3, t.wk3.re, t.wk3.im)});
        _mm256_storeu_ps(a + k, out.a0);
        _mm256_storeu_ps(a + k + 8, out.a1);
        _mm256_storeu_ps(a + k + 16, out.a2);
        _mm256_storeu_ps(a + k + 24, out.a3);
    }
}

// One block of a later radix-4 pass: legs of l floats (a multiple of 8) from
// float index k, all pairs of a leg sharing one twiddle. Block 0 has none; as
// the last pass of an inverse it also conjugates its results.
template <bool Conjugate>
TAMBERLYN_AVX2 inline void untwiddled_block(float *a, int32_t k, int32_t l) {
    for (int32_t j = k; j < k + l; j += 8) {
        const Legs out = butterfly({_mm256_loadu_ps(a + j), _mm256_loadu_ps(a + j + l),
                                    _mm256_loadu_ps(a + j + 2 * l), _mm256_loadu_ps(a + j + 3 * l)});
        _mm256_storeu_ps(a + j, Conjugate ? conjugated(out.a0) : out.a0);
        _mm256_storeu_ps(a + j + l, Conjugate ? conjugated(out.a1) : out.a1);
        _mm256_storeu_ps(a + j + 2 * l, Conjugate ? conjugated(out.a2) : out.a2);
        _mm256_storeu_ps(a + j + 3 * l, Conjugate ? conjugated(out.a3) : out.a3);
    }
}

TAMBERLYN_AVX2 inline void twiddled_block(float *a, int32_t k, int32_t l, Twiddle wk1, Twiddle wk2,
                                          Twiddle wk3) {
    for (int32_t j = k; j < k + l; j += 8) {
        const Legs out = butterfly({_mm256_loadu_ps(a + j), _mm256_loadu_ps(a + j + l),
                                    _mm256_loadu_ps(a + j + 2 * l), _mm256_loadu_ps(a + j + 3 * l)});
        _mm256_storeu_ps(a + j, out.a0);
        _mm256_storeu_ps(a + j + l, twiddle(out.a1, wk1.re, wk1.im));
        _mm256_storeu_ps(a + j + 2 * l, twiddle(out.a2, wk2.re, wk2.im));
        _mm256_storeu_ps(a + j + 3 * l, twiddle(out.a3, wk3.re, wk3.im));
    }
}

// A radix-4 pass of span l floats (l >= 8) over the blocks of m = 4·l floats
// from float index first up to last, with the twiddles of block k1 = k/m.
TAMBERLYN_AVX2 void radix4_pass(float *a, const float *w, int32_t l, int32_t first, int32_t last) {
    const int32_t m = 4 * l;
    for (int32_t k = first; k < last; k += m) {
        const int32_t k1 = k / m;
        if (k1 == 0) {
            untwiddled_block<false>(a, k, l);
            continue;
        }
        const BlockTwiddles t = pass_twiddles(w, k1);
        twiddled_block(a, k, l, t.wk1, t.wk2, t.wk3);
    }
}

// The closing radix-2 pass when log2(n/2) is odd: pairs j and j + l/2.
template <bool Conjugate>
TAMBERLYN_AVX2 void radix2_pass(float *a, int32_t l) {
    for (int32_t j = 0; j < l; j += 8) {
        const __m256 a0 = _mm256_loadu_ps(a + j);
        const __m256 a1 = _mm256_loadu_ps(a + j + l);
        const __m256 sum = _mm256_add_ps(a0, a1);
        const __m256 difference = _mm256_sub_ps(a0, a1);
        _mm256_storeu_ps(a + j, Conjugate ? conjugated(sum) : sum);
        _mm256_storeu_ps(a + j + l, Conjugate ? conjugated(difference) : difference);
    }
}

// The last radix-4 pass, of span l = n/8 floats over its two blocks of n/2,
// and the closing radix-2 pass (floats j and j + n/2) in one sweep: for each
// group of legs, block 0's butterfly, block 1's butterfly and twiddles, then
// the radix-2 sums and differences of their legs. Each value sees the two
// passes' operations in their order, one pass through memory fewer. As the
// last pass of an inverse it also conjugates.
template <bool Conjugate>
TAMBERLYN_AVX2 void last_two_passes(float *a, const float *w, int32_t l) {
    const BlockTwiddles t = pass_twiddles(w, 1);
    const int32_t half = 4 * l;
    for (int32_t j = 0; j < l; j += 8) {
        const Legs x = butterfly({_mm256_loadu_ps(a + j), _mm256_loadu_ps(a + j + l),
                                  _mm256_loadu_ps(a + j + 2 * l), _mm256_loadu_ps(a + j + 3 * l)});
        const float *b = a + j + half;
        const Legs y = butterfly({_mm256_loadu_ps(b), _mm256_loadu_ps(b + l), _mm256_loadu_ps(b + 2 * l),
                                  _mm256_loadu_ps(b + 3 * l)});
        const __m256 x_legs[4] = {x.a0, x.a1, x.a2, x.a3};
        const __m256 y_legs[4] = {y.a0, twiddle(y.a1, t.wk1.re, t.wk1.im), twiddle(y.a2, t.wk2.re, t.wk2.im),
                                  twiddle(y.a3, t.wk3.re, t.wk3.im)};
        for (int32_t u = 0; u < 4; ++u) {
            const __m256 sum = _mm256_add_ps(x_legs[u], y_legs[u]);
            const __m256 difference = _mm256_sub_ps(x_legs[u], y_legs[u]);
            _mm256_storeu_ps(a + j + u * l, Conjugate ? conjugated(sum) : sum);
            _mm256_storeu_ps(a + j + half + u * l, Conjugate ? conjugated(difference) : difference);
        }
    }
}

// Floats of the chunks that the early passes run on one after another: 16 KB,
// which stays in the level-1 data cache through all those passes.
constexpr int32_t chunk_floats = 4096;

// The butterflies of the plain form, in the same order of passes, except that
// the passes whose blocks fit a chunk run chunk by chunk (each block sees the
// same operations in the same order, so results are unchanged by it). With
// conjugate_output the last pass conjugates what it stores.
TAMBERLYN_AVX2 void complex_butterflies(int32_t n, float *a, const float *w, bool conjugate_output) {
    const int32_t chunk = n < chunk_floats ? n : chunk_floats;
    // When log2(n/2) is odd, the span of the last radix-4 pass, which runs with the radix-2 pass.
    const int32_t last_span = __builtin_ctz(static_cast<uint32_t>(n)) % 2 == 0 ? n / 8 : 0;
    int32_t l = 8;
    for (int32_t first = 0; first < n; first += chunk) {
        first_pass(a, w, first, first + chunk);
        for (l = 8; 2 * l < n && 4 * l <= chunk && 4 * l < n && l != last_span; l *= 4)
            radix4_pass(a, w, l, first, first + chunk);
    }
    // The remaining radix-4 passes, of which only the last one can span the whole data (m = n).
    for (; 2 * l < n && 4 * l < n && l != last_span; l *= 4) radix4_pass(a, w, l, 0, n);
    if (l == last_span) {
        if (conjugate_output)
            last_two_passes<true>(a, w, l);
        else
            last_two_passes<false>(a, w, l);
        return;
    }
    if (2 * l < n) {
        if (conjugate_output)
            untwiddled_block<true>(a, 0, l);
        else
            untwiddled_block<false>(a, 0, l);
        l *= 4;
    }
    if (l < n) {
        if (conjugate_output)
            radix2_pass<true>(a, l);
        else
            radix2_pass<false>(a, l);
    }
}

// Pairs p … p + 3 of the split stage and their mirrors half − p … half − p − 3,
// with tables of stride 1: the cosines of pair p are c[p] and c[nc − p].
template <bool Conjugate>
TAMBERLYN_AVX2 inline void split_four_pairs(float *a, int32_t half, int32_t p, int32_t nc, const float *c) {
    const __m256i ascending = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i descending = _mm256_setr_epi32(3, 3, 2, 2, 1, 1, 0, 0);
    float *low = a + 2 * p;
    float *high = a + 2 * (half - p - 3);
    const __m256 wi = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_loadu_ps(c + p)), ascending);
    const __m256 wr = _mm256_sub_ps(
        _mm256_set1_ps(0.5f),
        _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_loadu_ps(c + nc - p - 3)), descending));
    const __m256 x_low = Conjugate ? conjugated(_mm256_loadu_ps(low)) : _mm256_loadu_ps(low);
    const __m256 x_high =
        reverse_pairs(Conjugate ? conjugated(_mm256_loadu_ps(high)) : _mm256_loadu_ps(high));
    const __m256 y = twiddle(_mm256_addsub_ps(x_low, x_high), wr, wi);
    _mm256_storeu_ps(low, _mm256_sub_ps(x_low, y));
    _mm256_storeu_ps(high, reverse_pairs(_mm256_add_ps(x_high, _mm256_xor_ps(y, odd_signs()))));
}

// The split stage as in the plain form, four pairs j (ascending) and their
// mirrors n − j (descending) at a time. With tables for this n (stride 1) the
// cosines of pair p = j/2 are c[p] and c[nc − p]; other strides run the plain
// stage. With Conjugate (the inverse) every float from index 3 on is first
// negated, as the inverse's second step asks, including the middle pair's
// imaginary part, which the stage itself does not touch.
template <bool Conjugate>
TAMBERLYN_AVX2 void split_stage(int32_t n, float *a, int32_t nc, const float *c) {
    const int32_t half = n / 2;  // pairs of the complex transform
    if (4 * nc / n != 1) {
        if (Conjugate) {
            const float nyquist = a[1];
            for (int32_t j = 0; j < n; j += 8) _mm256_storeu_ps(a + j, conjugated(_mm256_loadu_ps(a + j)));
            a[1] = nyquist;
        }
        real_split_stage(n, a, nc, c);
        return;
    }
    if (Conjugate) a[half + 1] = -a[half + 1];
    // Pairs 1 … 3 one by one, then pairs 4 … half/2 − 1 in fours.
    for (int32_t p = 1; p < 4; ++p) {
        const int32_t j = 2 * p;
        const int32_t k = n - j;
        if (Conjugate) {
            a[j + 1] = -a[j + 1];
            a[k + 1] = -a[k + 1];
        }
        const float wkr = 0.5f - c[nc - p];
        const float wki = c[p];
        split_pair(a, j, k, wkr, wki);
    }
    for (int32_t p = 4; p < half / 2; p += 4) split_four_pairs<Conjugate>(a, half, p, nc, c);
}

// ---- Codelets: the whole transform of a small n held in registers ----
//
// For n = 64, 128 and 256 the passes above are short, and their fixed costs
// (calls, loop set-up, the bit reversal as a pass of its own, stores that the
// next pass reloads at another width) outweigh the arithmetic. The codelet
// loads the n floats once, with the bit reversal folded into the loads (in
// the inverse, into the first pass's reading of the split stage's registers),
// runs every stage on the registers and stores once. Each float sees the operations of the passes
// above in the same order, so the results are theirs bit for bit. Register r
// of the R = n/8 holds pairs 4r … 4r + 3.

// One block of first_pass on registers v[4b … 4b + 3], its legs already
// transposed (leg u of its four butterfly blocks in legs.a<u>).
TAMBERLYN_AVX2_INLINED void first_pass_block(__m256 *v, const float *w, int32_t b, Legs legs) {
    const int32_t k1 = 4 * b;
    const BlockTwiddles t = first_pass_twiddles(w, k1);
    const Legs in = butterfly(legs);
    const Legs out =
        transpose_pairs({in.a0, twiddle(in.a1, t.wk1.re, t.wk1.im), twiddle(in.a2, t.wk2.re, t.wk2.im),
                         twiddle(in.a3, t.wk3.re, t.wk3.im)});
    v[k1] = out.a0;
    v[k1 + 1] = out.a1;
    v[k1 + 2] = out.a2;
    v[k1 + 3] = out.a3;
}

// Register i of the data, from memory or from registers.
TAMBERLYN_AVX2_INLINED __m256 source_register(const float *data, int32_t i) {
    return _mm256_loadu_ps(data + 8 * i);
}
TAMBERLYN_AVX2_INLINED __m256 source_register(const __m256 *v, int32_t i) { return v[i]; }

// The bit reversal and the first pass on registers. For R >= 16, the
// transposition of the bit reversal and the first pass's own transposition
// of its input compose to one: leg u of first-pass block b = β + (R/16)·m,
// lane t, is lane rev2(m) of source register rev(4β + t) + (0, R/2, R/4,
// 3R/4)[u] (rev over log2(R/4) bits, rev2 over two). So one transposition
// of those four source registers gives leg u of four blocks. For R = 8 the
// two blocks' legs interleave pairs of two source registers.
template <int32_t R, typename Source>
TAMBERLYN_AVX2_INLINED void bit_reversed_first_pass(const Source &in, __m256 *v, const float *w) {
    constexpr int32_t bits = __builtin_ctz(R / 4);
    if constexpr (R == 8) {
        // Leg u of block 0 is pairs 0 and 2 of source registers offsets[u]
        // and offsets[u] + 1, interleaved; of block 1 their pairs 1 and 3.
        constexpr int32_t offsets[4] = {0, 4, 2, 6};
        __m256 legs[2][4];
#pragma GCC unroll 4
        for (int32_t u = 0; u < 4; ++u) {
            const __m256d low = _mm256_castps_pd(source_register(in, offsets[u]));
            const __m256d high = _mm256_castps_pd(source_register(in, offsets[u] + 1));
            legs[0][u] = _mm256_castpd_ps(_mm256_unpacklo_pd(low, high));
            legs[1][u] = _mm256_castpd_ps(_mm256_unpackhi_pd(low, high));
        }
        first_pass_block(v, w, 0, {legs[0][0], legs[0][1], legs[0][2], legs[0][3]});
        first_pass_block(v, w, 1, {legs[1][0], legs[1][1], legs[1][2], legs[1][3]});
    } else {
        constexpr int32_t groups = R / 16;
        constexpr int32_t offsets[4] = {0, R / 2, R / 4, 3 * R / 4};
#pragma GCC unroll 8
        for (int32_t beta = 0; beta < groups; ++beta) {
            __m256 legs[4][4];  // [m][u]
#pragma GCC unroll 4
            for (int32_t u = 0; u < 4; ++u) {
                const Legs t =
                    transpose_pairs({source_register(in, reverse_bits(4 * beta, bits) + offsets[u]),
                                     source_register(in, reverse_bits(4 * beta + 1, bits) + offsets[u]),
                                     source_register(in, reverse_bits(4 * beta + 2, bits) + offsets[u]),
                                     source_register(in, reverse_bits(4 * beta + 3, bits) + offsets[u])});
                legs[0][u] = t.a0;
                legs[2][u] = t.a1;
                legs[1][u] = t.a2;
                legs[3][u] = t.a3;
            }
#pragma GCC unroll 4
            for (int32_t m = 0; m < 4; ++m)
                first_pass_block(v, w, beta + groups * m, {legs[m][0], legs[m][1], legs[m][2], legs[m][3]});
        }
    }
}

// radix4_pass on registers: span L registers, blocks of 4·L.
template <int32_t R, int32_t L>
TAMBERLYN_AVX2_INLINED void radix4_pass_registers(__m256 *v, const float *w) {
#pragma GCC unroll 16
    for (int32_t k1 = 0; k1 < R / (4 * L); ++k1) {
        __m256 *block = v + 4 * L * k1;
        if (k1 == 0) {
#pragma GCC unroll 16
            for (int32_t i = 0; i < L; ++i) {
                const Legs out = butterfly({block[i], block[i + L], block[i + 2 * L], block[i + 3 * L]});
                block[i] = out.a0;
                block[i + L] = out.a1;
                block[i + 2 * L] = out.a2;
                block[i + 3 * L] = out.a3;
            }
            continue;
        }
        const BlockTwiddles t = pass_twiddles(w, k1);
#pragma GCC unroll 16
        for (int32_t i = 0; i < L; ++i) {
            const Legs out = butterfly({block[i], block[i + L], block[i + 2 * L], block[i + 3 * L]});
            block[i] = out.a0;
            block[i + L] = twiddle(out.a1, t.wk1.re, t.wk1.im);
            block[i + 2 * L] = twiddle(out.a2, t.wk2.re, t.wk2.im);
            block[i + 3 * L] = twiddle(out.a3, t.wk3.re, t.wk3.im);
        }
    }
}

// complex_butterflies on registers after the first pass (without the
// conjugation, which the caller applies after).
template <int32_t R>
TAMBERLYN_AVX2_INLINED void butterflies_registers(__m256 *v, const float *w) {
    radix4_pass_registers<R, 1>(v, w);
    if constexpr (R >= 16) radix4_pass_registers<R, 4>(v, w);
    if constexpr (R == 8 || R == 32) {  // log2(n/2) odd: the closing radix-2 pass
#pragma GCC unroll 16
        for (int32_t i = 0; i < R / 2; ++i) {
            const __m256 sum = _mm256_add_ps(v[i], v[i + R / 2]);
            v[i + R / 2] = _mm256_sub_ps(v[i], v[i + R / 2]);
            v[i] = sum;
        }
    }
}

// Pairs (0, 3, 2, 1) of v: the order in which the pairs of the split stage's
// mirror run against their partners. The permutation is its own inverse.
TAMBERLYN_AVX2_INLINED __m256 mirror_order(__m256 v) {
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(1, 2, 3, 0)));
}

// The four pairs that mirror a register's pairs in the split stage, nearest
// first, from the registers a (their pairs 1 … 3) and b (pair 0): pairs
// (b.0, a.3, a.2, a.1).
TAMBERLYN_AVX2_INLINED __m256 mirror_pairs(__m256 a, __m256 b) {
    return mirror_order(_mm256_blend_ps(a, b, 0b00000011));
}

// The stride-1 split stage on registers: register q (pairs 4q … 4q + 3,
// q < R/2) with its mirror pairs n/2 − 4q … n/2 − 4q − 3, which lie in
// registers R − q − 1 (its pairs 1 … 3) and R − q (its pair 0). Pairs 1 … 3
// take split_pair's unfused products, the others split_four_pairs' fused
// ones; pair 0 and the middle pair (register R/2, pair 0) are left alone.
template <int32_t R>
TAMBERLYN_AVX2_INLINED void split_registers(__m256 *v, const float *c) {
    constexpr int32_t nc = 2 * R;  // n/4
    const __m256 half = _mm256_set1_ps(0.5f);
    {
        const __m256 wi = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_loadu_ps(c)),
                                                   _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
        const __m256 wr =
            _mm256_sub_ps(half, _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_loadu_ps(c + nc - 4)),
                                                         _mm256_setr_epi32(3, 3, 3, 3, 2, 2, 1, 1)));
        const __m256 x_low = v[0];
        const __m256 x_high = mirror_pairs(v[R - 1], v[R - 1]);
        const __m256 x = _mm256_addsub_ps(x_low, x_high);
        const __m256 y = _mm256_addsub_ps(_mm256_mul_ps(x, wr), _mm256_mul_ps(swap_parts(x), wi));
        const __m256 low = _mm256_sub_ps(x_low, y);
        const __m256 back = mirror_order(_mm256_add_ps(x_high, _mm256_xor_ps(y, odd_signs())));
        v[0] = _mm256_blend_ps(low, x_low, 0b00000011);
        v[R - 1] = _mm256_blend_ps(back, v[R - 1], 0b00000011);
    }
    const __m256i ascending = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i descending = _mm256_setr_epi32(3, 3, 2, 2, 1, 1, 0, 0);
#pragma GCC unroll 16
    for (int32_t q = 1; q < R / 2; ++q) {
        const int32_t p = 4 * q;
        const __m256 wi = _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_loadu_ps(c + p)), ascending);
        const __m256 wr = _mm256_sub_ps(
            half, _mm256_permutevar8x32_ps(_mm256_castps128_ps256(_mm_loadu_ps(c + nc - p - 3)), descending));
        const __m256 x_low = v[q];
        const __m256 x_high = mirror_pairs(v[R - q - 1], v[R - q]);
        const __m256 y = twiddle(_mm256_addsub_ps(x_low, x_high), wr, wi);
        v[q] = _mm256_sub_ps(x_low, y);
        const __m256 back = mirror_order(_mm256_add_ps(x_high, _mm256_xor_ps(y, odd_signs())));
        v[R - q - 1] = _mm256_blend_ps(back, v[R - q - 1], 0b00000011);
        v[R - q] = _mm256_blend_ps(v[R - q], back, 0b00000011);
    }
}

// The transform's DC and Nyquist floats 0 and 1 of v: the forward's closing
// (d0 + d1, d0 − d1), or the inverse's opening (d0 + h, h) with
// h = 0.5·(d1 − d0).
TAMBERLYN_AVX2_INLINED __m256 dc_nyquist_forward(__m256 v) {
    const __m128 x = _mm256_castps256_ps128(v);
    const __m128 d1 = _mm_movehdup_ps(x);
    const __m128 ends = _mm_unpacklo_ps(_mm_add_ss(x, d1), _mm_sub_ss(x, d1));
    return _mm256_blend_ps(v, _mm256_castps128_ps256(ends), 0b00000011);
}

TAMBERLYN_AVX2_INLINED __m256 dc_nyquist_inverse(__m256 v) {
    const __m128 x = _mm256_castps256_ps128(v);
    const __m128 h = _mm_mul_ss(_mm_sub_ss(_mm_movehdup_ps(x), x), _mm_set_ss(0.5f));
    const __m128 ends = _mm_unpacklo_ps(_mm_add_ss(x, h), h);
    return _mm256_blend_ps(v, _mm256_castps128_ps256(ends), 0b00000011);
}

// The transform of n = 8·R floats (R = 8, 16 or 32) with tables built for n.
template <int32_t R>
TAMBERLYN_AVX2_INLINED void codelet(int32_t sign, float *data, const float *w, const float *c) {
    __m256 v[R];
    if (sign >= 0) {
        bit_reversed_first_pass<R>(static_cast<const float *>(data), v, w);
        butterflies_registers<R>(v, w);
        split_registers<R>(v, c);
        v[0] = dc_nyquist_forward(v[0]);
    } else {
        // Every odd float from index 3 on negated, the split stage, the bit
        // reversal and the butterflies, and every odd float negated.
        __m256 x[R];
        x[0] = _mm256_xor_ps(dc_nyquist_inverse(_mm256_loadu_ps(data)),
                             _mm256_setr_ps(0, 0, 0, -0.0f, 0, -0.0f, 0, -0.0f));
#pragma GCC unroll 32
        for (int32_t i = 1; i < R; ++i) x[i] = conjugated(_mm256_loadu_ps(data + 8 * i));
        split_registers<R>(x, c);
        bit_reversed_first_pass<R>(static_cast<const __m256 *>(x), v, w);
        butterflies_registers<R>(v, w);
#pragma GCC unroll 32
        for (int32_t i = 0; i < R; ++i) v[i] = conjugated(v[i]);
    }
#pragma GCC unroll 32
    for (int32_t i = 0; i < R; ++i) _mm256_storeu_ps(data + 8 * i, v[i]);
}

}  // namespace

TAMBERLYN_AVX2 void split_four_pairs_avx2(float *a, int32_t half, int32_t p, int32_t nc, const float *c,
                                          bool conjugate) {
    if (conjugate)
        split_four_pairs<true>(a, half, p, nc, c);
    else
        split_four_pairs<false>(a, half, p, nc, c);
}

TAMBERLYN_AVX2 void real_fft_avx2(int32_t n, int32_t sign, float *data, const FftTables *tables) {
    const int32_t nw = tables->work[0];
    const int32_t nc = tables->work[1];
    const float *twiddles = tables->trig;
    const float *cosines = tables->trig + nw;
    if (sign >= 0) {
        bit_reverse_fours(n, data);
        complex_butterflies(n, data, twiddles, false);
        split_stage<false>(n, data, nc, cosines);
        const float t = data[0] - data[1];
        data[0] += data[1];
        data[1] = t;
    } else {
        data[1] = 0.5f * (data[1] - data[0]);
        data[0] += data[1];
        split_stage<true>(n, data, nc, cosines);
        bit_reverse_fours(n, data);
        complex_butterflies(n, data, twiddles, true);
    }
}

// The codelet for n, or the passes for other sizes and for tables built for
// another size.
TAMBERLYN_AVX2 void real_fft_avx2_codelet(int32_t n, int32_t sign, float *data, const FftTables *tables) {
    if (n > real_fft_codelet_max_size || tables->work[1] != n / 4) {
        real_fft_avx2(n, sign, data, tables);
        return;
    }
    const float *twiddles = tables->trig;
    const float *cosines = tables->trig + tables->work[0];
    if (n == 64)
        codelet<8>(sign, data, twiddles, cosines);
    else if (n == 128)
        codelet<16>(sign, data, twiddles, cosines);
    else
        codelet<32>(sign, data, twiddles, cosines);
}

// The 64-point codelet compiled where AVX-512 VL gives it 32 vector registers
// instead of 16.
TAMBERLYN_AVX512 void real_fft_avx2_codelet_64_32_registers(int32_t sign, float *data, const float *twiddles,
                                                            const float *cosines) {
    codelet<8>(sign, data, twiddles, cosines);
}

}  // namespace tamberlyn::toolkit

#endif
