// The AVX2+FMA form of the real FFT: the plain form's stages, four complex
// pairs per register. Every function here is compiled for AVX2 and FMA by its
// own target attribute (not by a flag for the whole file), so nothing built
// here can be picked up by code that runs on processors without them.
#include "toolkit/real_fft_forms.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define TAMBERLYN_AVX2 [[gnu::target("avx2,fma")]]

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

TAMBERLYN_AVX2 inline Twiddle broadcast_twiddle(float re, float im) {
    return {_mm256_set1_ps(re), _mm256_set1_ps(im)};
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

// The low `bits` bits of value in reverse order.
inline int32_t reverse_bits(int32_t value, int32_t bits) {
    uint32_t v = static_cast<uint32_t>(value);
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    v = (v >> 16) | (v << 16);
    return static_cast<int32_t>(v >> (32 - bits));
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
// per leg, with the blocks' twiddles side by side. The twiddles of block k1
// follow the plain form: wk1 = pair k1 of w; wk2 = (w[k1], w[k1 + 1]) for even
// k1 and (−w[k1], w[k1 − 1]) for odd k1; wk3 = (wk1r − 2·wk2i·wk1i,
// 2·wk2i·wk1r − wk1i). Blocks 0 and 1 take the same formulas (their twiddles
// come out as 1 and the eighth circle).
// Runs over the blocks from float index first up to last (multiples of 32).
TAMBERLYN_AVX2 void first_pass(float *a, const float *w, int32_t first, int32_t last) {
    const __m256i wk2_order = _mm256_setr_epi32(0, 1, 1, 0, 2, 3, 3, 2);
    const __m256 wk2_signs = _mm256_setr_ps(0, 0, -0.0f, 0, 0, 0, -0.0f, 0);
    for (int32_t k = first; k < last; k += 32) {
        const int32_t k1 = k / 8;
        const __m256 wk1 = _mm256_loadu_ps(w + 2 * k1);
        const __m256 quad = _mm256_castps128_ps256(_mm_loadu_ps(w + k1));
        const __m256 wk2 = _mm256_xor_ps(_mm256_permutevar8x32_ps(quad, wk2_order), wk2_signs);
        const __m256 twice_wk2i = _mm256_add_ps(_mm256_movehdup_ps(wk2), _mm256_movehdup_ps(wk2));
        const __m256 wk3 =
            _mm256_xor_ps(_mm256_sub_ps(wk1, _mm256_mul_ps(twice_wk2i, swap_parts(wk1))), odd_signs());

        const Legs legs =
            butterfly(transpose_pairs({_mm256_loadu_ps(a + k), _mm256_loadu_ps(a + k + 8),
                                       _mm256_loadu_ps(a + k + 16), _mm256_loadu_ps(a + k + 24)}));
        const Legs out =
            transpose_pairs({legs.a0, twiddle(legs.a1, _mm256_moveldup_ps(wk1), _mm256_movehdup_ps(wk1)),
                             twiddle(legs.a2, _mm256_moveldup_ps(wk2), _mm256_movehdup_ps(wk2)),
                             twiddle(legs.a3, _mm256_moveldup_ps(wk3), _mm256_movehdup_ps(wk3))});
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
// from float index first up to last; the twiddles of block k1 = k/m as in
// first_pass, formed in single precision exactly as the plain form forms them.
TAMBERLYN_AVX2 void radix4_pass(float *a, const float *w, int32_t l, int32_t first, int32_t last) {
    const int32_t m = 4 * l;
    for (int32_t k = first; k < last; k += m) {
        const int32_t k1 = k / m;
        if (k1 == 0) {
            untwiddled_block<false>(a, k, l);
            continue;
        }
        const int32_t ks = k1 % 2 == 0 ? 1 : -1;
        const float wk1r = w[2 * k1];
        const float wk1i = w[2 * k1 + 1];
        const float wk2r = static_cast<float>(ks) * w[k1];
        const float wk2i = w[k1 + ks];
        const float wk3r = wk1r - 2 * wk2i * wk1i;
        const float wk3i = 2 * wk2i * wk1r - wk1i;
        twiddled_block(a, k, l, broadcast_twiddle(wk1r, wk1i), broadcast_twiddle(wk2r, wk2i),
                       broadcast_twiddle(wk3r, wk3i));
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

// Floats of the chunks that the early passes run on one after another: 16 KB,
// which stays in the level-1 data cache through all those passes.
constexpr int32_t chunk_floats = 4096;

// The butterflies of the plain form, in the same order of passes, except that
// the passes whose blocks fit a chunk run chunk by chunk (each block sees the
// same operations in the same order, so results are unchanged by it). With
// conjugate_output the last pass conjugates what it stores.
TAMBERLYN_AVX2 void complex_butterflies(int32_t n, float *a, const float *w, bool conjugate_output) {
    const int32_t chunk = n < chunk_floats ? n : chunk_floats;
    int32_t l = 8;
    for (int32_t first = 0; first < n; first += chunk) {
        first_pass(a, w, first, first + chunk);
        for (l = 8; 2 * l < n && 4 * l <= chunk && 4 * l < n; l *= 4)
            radix4_pass(a, w, l, first, first + chunk);
    }
    // The remaining radix-4 passes, of which only the last one can span the whole data (m = n).
    for (; 2 * l < n && 4 * l < n; l *= 4) radix4_pass(a, w, l, 0, n);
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

}  // namespace

TAMBERLYN_AVX2 void bit_reverse_avx2(int32_t n, float *a) { bit_reverse_fours(n, a); }

TAMBERLYN_AVX2 void radix4_pass_avx2(float *a, const float *w, int32_t l, int32_t first, int32_t last) {
    radix4_pass(a, w, l, first, last);
}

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

}  // namespace tamberlyn::toolkit

#endif
