// The AVX-512 form of the real FFT: the bit reversal folded into the first
// pass's reads; every pass and the split stage eight complex pairs per
// register (two blocks side by side in the second pass), the last two passes
// in one sweep. Each operation is the AVX2 form's, lane for lane and in its
// order (where that form alternates subtraction and addition across a pair,
// a·1 ∓ b in one fused instruction, which rounds the exact sum once as those
// do), so the results are the same bits. The lane operations are shared with
// the codelets (real_fft_avx512_lanes.h).
// Every function here carries its own target attribute, so the file builds
// for any x86-64 and runs only where the dispatch allows it.
#include "toolkit/real_fft_forms.h"

#if defined(__x86_64__) || defined(__i386__)

#include "toolkit/real_fft_avx512_lanes.h"

namespace tamberlyn::toolkit {

namespace {

using namespace lanes512;

// The eight pairs of v in reverse order.
TAMBERLYN_AVX512 inline __m512 reverse_pairs(__m512 v) {
    return _mm512_castpd_ps(
        _mm512_permutexvar_pd(_mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0), _mm512_castps_pd(v)));
}

TAMBERLYN_AVX512 inline Legs load_legs(const float *a, int32_t j, int32_t l) {
    return {_mm512_loadu_ps(a + j), _mm512_loadu_ps(a + j + l), _mm512_loadu_ps(a + j + 2 * l),
            _mm512_loadu_ps(a + j + 3 * l)};
}

// The bit reversal and the first radix-4 pass (span one pair) in one sweep.
//
// With P = n/2 pairs in four rows of P/4, each row in G = P/16 groups of four
// adjacent pairs, the bit reversal takes pair (row x, group c, place y) to
// (row rev2(y), group rev(c), place rev2(x)), rev over the log2(G) bits of a
// group and rev2 over two. First-pass block K = X·G + R (pairs 4K … 4K + 3
// after the reversal) therefore has as its leg u the pair at (row rev2(u),
// group rev(R), place rev2(X)): the four places of one group of one row are
// leg u of the four blocks X = rev2(y) of group R, no transposition needed.
//
// A unit is the blocks of groups R0 and R0 + 1 (R0 even) of every row: leg u
// is read as row rev2(u) of source groups rev(R0) and rev(R0) + G/2 (pairs
// 0 … 3 and 4 … 7 of its register; lane y + 4h is block rev2(y)·G + R0 + h),
// goes through the first pass's butterfly and twiddles, and is transposed to
// rows 0 … 3 of groups R0 and R0 + 1. Units whose groups map onto each other
// run together: all read before any is written, so the sweep works in place.
struct FirstPassUnit {
    int32_t group;  // R0, the even output group of the unit
    Legs legs;      // the legs as read, before the butterfly
};

// Four pairs from low, then four from high.
TAMBERLYN_AVX512 inline __m512 two_halves(const float *low, const float *high) {
    return _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(low)), _mm256_loadu_ps(high), 1);
}

// Unit R0's legs from the n floats of a, with G = groups and bits = log2(G).
TAMBERLYN_AVX512 inline FirstPassUnit read_unit(const float *a, int32_t n, int32_t groups, int32_t bits,
                                                int32_t r0) {
    const float *source = a + 8 * reverse_bits(r0, bits);
    const int32_t row = n / 4;
    const int32_t high = 4 * groups;  // floats from group rev(R0) to rev(R0) + G/2
    return {r0,
            {two_halves(source, source + high), two_halves(source + 2 * row, source + 2 * row + high),
             two_halves(source + row, source + row + high),
             two_halves(source + 3 * row, source + 3 * row + high)}};
}

// The unit's butterflies, with the twiddles of its eight blocks formed as in
// the AVX2 form's first_pass_twiddles lane by lane (block K's wk1 is pair K
// of w; wk2 = (±w[K], w[K ^ 1]), negated for odd K, which is odd h here),
// and its blocks stored.
TAMBERLYN_AVX512 inline void write_unit(float *a, const float *w, int32_t groups, FirstPassUnit unit) {
    const int32_t r0 = unit.group;
    // Pair 2X + h of wk1_rows is wk1 of block X·G + R0 + h.
    __m512 wk1_rows = _mm512_castps128_ps512(_mm_loadu_ps(w + 2 * r0));
    wk1_rows = _mm512_insertf32x4(wk1_rows, _mm_loadu_ps(w + 2 * (groups + r0)), 1);
    wk1_rows = _mm512_insertf32x4(wk1_rows, _mm_loadu_ps(w + 2 * (2 * groups + r0)), 2);
    wk1_rows = _mm512_insertf32x4(wk1_rows, _mm_loadu_ps(w + 2 * (3 * groups + r0)), 3);
    // Floats 2X and 2X + 1 of wk2_rows are w[X·G + R0] and w[X·G + R0 + 1].
    const __m128 rows01 =
        _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(w + r0)),
                     reinterpret_cast<const __m64 *>(w + groups + r0));
    const __m128 rows23 =
        _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(w + 2 * groups + r0)),
                     reinterpret_cast<const __m64 *>(w + 3 * groups + r0));
    const __m512 wk2_rows =
        _mm512_castps256_ps512(_mm256_insertf128_ps(_mm256_castps128_ps256(rows01), rows23, 1));
    // Lane y + 4h is block rev2(y)·G + R0 + h.
    const __m512 wk1r = _mm512_permutexvar_ps(
        _mm512_setr_epi32(0, 0, 8, 8, 4, 4, 12, 12, 2, 2, 10, 10, 6, 6, 14, 14), wk1_rows);
    const __m512 wk1i = _mm512_permutexvar_ps(
        _mm512_setr_epi32(1, 1, 9, 9, 5, 5, 13, 13, 3, 3, 11, 11, 7, 7, 15, 15), wk1_rows);
    const __m512 odd_blocks =
        _mm512_castsi512_ps(_mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, INT32_MIN, INT32_MIN, INT32_MIN,
                                              INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN));
    const __m512 wk2r = _mm512_xor_ps(
        _mm512_permutexvar_ps(_mm512_setr_epi32(0, 0, 4, 4, 2, 2, 6, 6, 1, 1, 5, 5, 3, 3, 7, 7), wk2_rows),
        odd_blocks);
    const __m512 wk2i =
        _mm512_permutexvar_ps(_mm512_setr_epi32(1, 1, 5, 5, 3, 3, 7, 7, 0, 0, 4, 4, 2, 2, 6, 6), wk2_rows);
    const __m512 twice_wk2i = _mm512_add_ps(wk2i, wk2i);
    const __m512 wk3r = _mm512_sub_ps(wk1r, _mm512_mul_ps(twice_wk2i, wk1i));
    const __m512 wk3i =
        _mm512_xor_ps(_mm512_sub_ps(wk1i, _mm512_mul_ps(twice_wk2i, wk1r)), _mm512_set1_ps(-0.0f));

    const Legs legs = butterfly(unit.legs);
    const __m512 o0 = legs.a0, o1 = twiddle(legs.a1, wk1r, wk1i), o2 = twiddle(legs.a2, wk2r, wk2i),
                 o3 = twiddle(legs.a3, wk3r, wk3i);
    // Block rev2(y)·G + R0 + h is lane y + 4h of o0 … o3; blocks R0 and
    // R0 + 1 of row X are the eight pairs at float 8·(X·G + R0).
    const __m512i places01 = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i places23 = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    const __m512d even01 = _mm512_castps_pd(pick_pairs(o0, places01, o2));
    const __m512d odd01 = _mm512_castps_pd(pick_pairs(o1, places01, o3));
    const __m512d even23 = _mm512_castps_pd(pick_pairs(o0, places23, o2));
    const __m512d odd23 = _mm512_castps_pd(pick_pairs(o1, places23, o3));
    float *out = a + 8 * r0;
    _mm512_storeu_ps(out, _mm512_castpd_ps(_mm512_unpacklo_pd(even01, odd01)));
    _mm512_storeu_ps(out + 16 * groups, _mm512_castpd_ps(_mm512_unpackhi_pd(even01, odd01)));
    _mm512_storeu_ps(out + 8 * groups, _mm512_castpd_ps(_mm512_unpacklo_pd(even23, odd23)));
    _mm512_storeu_ps(out + 24 * groups, _mm512_castpd_ps(_mm512_unpackhi_pd(even23, odd23)));
}

// The sweep over all n floats (n >= 64). Even groups R below G/2 with
// rev(R) >= R lead: with R + G/2 they cover groups R, R + 1, R + G/2 and
// R + G/2 + 1, whose sources are the same four groups of rev(R) (and with
// G = 2, the two groups of the one unit R = 0).
TAMBERLYN_AVX512 void bit_reversed_first_pass(int32_t n, float *a, const float *w) {
    const int32_t groups = n / 32;
    const int32_t bits = __builtin_ctz(static_cast<uint32_t>(groups));
    if (groups == 2) {
        write_unit(a, w, groups, read_unit(a, n, groups, bits, 0));
        return;
    }
    for (int32_t r = 0; r < groups / 2; r += 2) {
        const int32_t s = reverse_bits(r, bits);
        if (s < r) continue;
        const FirstPassUnit u0 = read_unit(a, n, groups, bits, r);
        const FirstPassUnit u1 = read_unit(a, n, groups, bits, r + groups / 2);
        if (s == r) {
            write_unit(a, w, groups, u0);
            write_unit(a, w, groups, u1);
            continue;
        }
        const FirstPassUnit u2 = read_unit(a, n, groups, bits, s);
        const FirstPassUnit u3 = read_unit(a, n, groups, bits, s + groups / 2);
        write_unit(a, w, groups, u0);
        write_unit(a, w, groups, u1);
        write_unit(a, w, groups, u2);
        write_unit(a, w, groups, u3);
    }
}

// The second radix-4 pass (span four pairs, blocks of 16 pairs), two blocks
// K and K + 1 (K even) at a time: leg u of block K in the low half of
// register u, of block K + 1 in the high half, each half with its block's
// twiddles formed as pass_twiddles forms them (wk2 = (w[K], w[K + 1]) for the
// even block, (−w[K + 1], w[K]) for the odd one). Block 0 takes no twiddles
// (FirstBlock: the low half keeps the butterfly's legs).
template <bool FirstBlock>
TAMBERLYN_AVX512 inline void second_pass_blocks(float *a, const float *w, int32_t k) {
    const int32_t k1 = k / 32;
    // Legs 0 and 1 of block K, legs 2 and 3, then those of block K + 1.
    const __m512 z0 = _mm512_loadu_ps(a + k), z1 = _mm512_loadu_ps(a + k + 16);
    const __m512 z2 = _mm512_loadu_ps(a + k + 32), z3 = _mm512_loadu_ps(a + k + 48);
    const Legs legs = butterfly({_mm512_shuffle_f32x4(z0, z2, _MM_SHUFFLE(1, 0, 1, 0)),
                                 _mm512_shuffle_f32x4(z0, z2, _MM_SHUFFLE(3, 2, 3, 2)),
                                 _mm512_shuffle_f32x4(z1, z3, _MM_SHUFFLE(1, 0, 1, 0)),
                                 _mm512_shuffle_f32x4(z1, z3, _MM_SHUFFLE(3, 2, 3, 2))});

    const __m512 wk1 = _mm512_castps128_ps512(_mm_loadu_ps(w + 2 * k1));  // wk1 of blocks K, K + 1
    const __m512 w1r =
        _mm512_permutexvar_ps(_mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2), wk1);
    const __m512 w1i =
        _mm512_permutexvar_ps(_mm512_setr_epi32(1, 1, 1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 3, 3, 3, 3), wk1);
    const __m512 wk2 = _mm512_castps128_ps512(
        _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64 *>(w + k1)));  // w[K], w[K + 1]
    const __m512 odd_block =
        _mm512_castsi512_ps(_mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, INT32_MIN, INT32_MIN, INT32_MIN,
                                              INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN));
    const __m512 w2r = _mm512_xor_ps(
        _mm512_permutexvar_ps(_mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1), wk2),
        odd_block);
    const __m512 w2i =
        _mm512_permutexvar_ps(_mm512_setr_epi32(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0), wk2);
    const __m512 twice_w2i = _mm512_add_ps(w2i, w2i);
    const __m512 w3r = _mm512_sub_ps(w1r, _mm512_mul_ps(twice_w2i, w1i));
    const __m512 w3i = _mm512_sub_ps(_mm512_mul_ps(twice_w2i, w1r), w1i);

    __m512 o1 = twiddle(legs.a1, w1r, w1i), o2 = twiddle(legs.a2, w2r, w2i), o3 = twiddle(legs.a3, w3r, w3i);
    if (FirstBlock) {
        o1 = _mm512_mask_blend_ps(0x00FF, o1, legs.a1);
        o2 = _mm512_mask_blend_ps(0x00FF, o2, legs.a2);
        o3 = _mm512_mask_blend_ps(0x00FF, o3, legs.a3);
    }
    _mm512_storeu_ps(a + k, _mm512_shuffle_f32x4(legs.a0, o1, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm512_storeu_ps(a + k + 16, _mm512_shuffle_f32x4(o2, o3, _MM_SHUFFLE(1, 0, 1, 0)));
    _mm512_storeu_ps(a + k + 32, _mm512_shuffle_f32x4(legs.a0, o1, _MM_SHUFFLE(3, 2, 3, 2)));
    _mm512_storeu_ps(a + k + 48, _mm512_shuffle_f32x4(o2, o3, _MM_SHUFFLE(3, 2, 3, 2)));
}

// The second pass over the blocks from float index first up to last
// (multiples of 64).
TAMBERLYN_AVX512 void second_pass(float *a, const float *w, int32_t first, int32_t last) {
    int32_t k = first;
    if (k == 0) {
        second_pass_blocks<true>(a, w, 0);
        k = 64;
    }
    for (; k < last; k += 64) second_pass_blocks<false>(a, w, k);
}

// Block 0 of a radix-4 pass (no twiddles), legs of l floats (a multiple of
// 16) from float index k; as the last pass of an inverse it also conjugates.
template <bool Conjugate>
TAMBERLYN_AVX512 void untwiddled_block(float *a, int32_t k, int32_t l) {
    for (int32_t j = k; j < k + l; j += 16) {
        const Legs out = butterfly(load_legs(a, j, l));
        _mm512_storeu_ps(a + j, Conjugate ? conjugated(out.a0) : out.a0);
        _mm512_storeu_ps(a + j + l, Conjugate ? conjugated(out.a1) : out.a1);
        _mm512_storeu_ps(a + j + 2 * l, Conjugate ? conjugated(out.a2) : out.a2);
        _mm512_storeu_ps(a + j + 3 * l, Conjugate ? conjugated(out.a3) : out.a3);
    }
}

// The twiddles of block k1 of a later pass, broadcast to every pair, formed
// as pass_twiddles in the AVX2 form forms them.
struct PassTwiddles {
    __m512 w1r, w1i, w2r, w2i, w3r, w3i;
};

TAMBERLYN_AVX512 inline PassTwiddles pass_twiddles(const float *w, int32_t k1) {
    const int32_t ks = k1 % 2 == 0 ? 1 : -1;
    PassTwiddles t;
    t.w1r = _mm512_set1_ps(w[2 * k1]);
    t.w1i = _mm512_set1_ps(w[2 * k1 + 1]);
    t.w2r = ks > 0 ? _mm512_set1_ps(w[k1]) : _mm512_xor_ps(_mm512_set1_ps(w[k1]), _mm512_set1_ps(-0.0f));
    t.w2i = _mm512_set1_ps(w[k1 + ks]);
    const __m512 twice_w2i = _mm512_add_ps(t.w2i, t.w2i);
    t.w3r = _mm512_sub_ps(t.w1r, _mm512_mul_ps(twice_w2i, t.w1i));
    t.w3i = _mm512_sub_ps(_mm512_mul_ps(twice_w2i, t.w1r), t.w1i);
    return t;
}

// A radix-4 pass of span l floats (l >= 16) over the blocks of m = 4·l floats
// from float index first up to last; the twiddles of block k1 = k/m formed in
// single precision as the other forms form them.
TAMBERLYN_AVX512 void radix4_pass(float *a, const float *w, int32_t l, int32_t first, int32_t last) {
    const int32_t m = 4 * l;
    for (int32_t k = first; k < last; k += m) {
        const int32_t k1 = k / m;
        if (k1 == 0) {
            untwiddled_block<false>(a, k, l);
            continue;
        }
        const PassTwiddles t = pass_twiddles(w, k1);
        for (int32_t j = k; j < k + l; j += 16) {
            const Legs out = butterfly(load_legs(a, j, l));
            _mm512_storeu_ps(a + j, out.a0);
            _mm512_storeu_ps(a + j + l, twiddle(out.a1, t.w1r, t.w1i));
            _mm512_storeu_ps(a + j + 2 * l, twiddle(out.a2, t.w2r, t.w2i));
            _mm512_storeu_ps(a + j + 3 * l, twiddle(out.a3, t.w3r, t.w3i));
        }
    }
}

// The closing radix-2 pass when log2(n/2) is odd: pairs j and j + l/2.
template <bool Conjugate>
TAMBERLYN_AVX512 void radix2_pass(float *a, int32_t l) {
    for (int32_t j = 0; j < l; j += 16) {
        const __m512 a0 = _mm512_loadu_ps(a + j);
        const __m512 a1 = _mm512_loadu_ps(a + j + l);
        const __m512 sum = _mm512_add_ps(a0, a1);
        const __m512 difference = _mm512_sub_ps(a0, a1);
        _mm512_storeu_ps(a + j, Conjugate ? conjugated(sum) : sum);
        _mm512_storeu_ps(a + j + l, Conjugate ? conjugated(difference) : difference);
    }
}

// The last radix-4 pass, of span l = n/8 floats over its two blocks of n/2,
// and the closing radix-2 pass (floats j and j + n/2) in one sweep: for each
// group of legs, block 0's butterfly, block 1's butterfly and twiddles
// (those of block 1, formed as in radix4_pass), then the radix-2 sums and
// differences of their legs. Each value sees the two passes' operations in
// their order, one pass through memory fewer. As the last pass of an
// inverse it also conjugates.
template <bool Conjugate>
TAMBERLYN_AVX512 void last_two_passes(float *a, const float *w, int32_t l) {
    const PassTwiddles t = pass_twiddles(w, 1);
    const int32_t half = 4 * l;
    for (int32_t j = 0; j < l; j += 16) {
        const Legs x = butterfly(load_legs(a, j, l));
        const Legs y = butterfly(load_legs(a, j + half, l));
        const __m512 x_legs[4] = {x.a0, x.a1, x.a2, x.a3};
        const __m512 y_legs[4] = {y.a0, twiddle(y.a1, t.w1r, t.w1i), twiddle(y.a2, t.w2r, t.w2i),
                                  twiddle(y.a3, t.w3r, t.w3i)};
        for (int32_t u = 0; u < 4; ++u) {
            const __m512 sum = _mm512_add_ps(x_legs[u], y_legs[u]);
            const __m512 difference = _mm512_sub_ps(x_legs[u], y_legs[u]);
            _mm512_storeu_ps(a + j + u * l, Conjugate ? conjugated(sum) : sum);
            _mm512_storeu_ps(a + j + half + u * l, Conjugate ? conjugated(difference) : difference);
        }
    }
}

// The last two radix-4 passes when log2(n/2) is even, in one sweep: the pass
// of span l = n/16 floats over its four blocks of n/4 (block 0 untwiddled,
// blocks 1 … 3 with their twiddles) and the last pass, of span n/4 over one
// untwiddled block. For each group of floats j < l, the four blocks'
// butterflies of their legs at j, then the last pass's butterfly of leg u of
// the four blocks for each u: the two passes' operations in their order, one
// pass through memory fewer. As the last pass of an inverse it also
// conjugates.
template <bool Conjugate>
TAMBERLYN_AVX512 void last_two_radix4_passes(float *a, const float *w, int32_t l) {
    const int32_t m = 4 * l;
    for (int32_t j = 0; j < l; j += 16) {
        __m512 legs[4][4];  // [block][leg] after the first of the two passes
        for (int32_t b = 0; b < 4; ++b) {
            const Legs x = butterfly(load_legs(a, j + b * m, l));
            legs[b][0] = x.a0;
            if (b == 0) {
                legs[b][1] = x.a1;
                legs[b][2] = x.a2;
                legs[b][3] = x.a3;
            } else {
                const PassTwiddles t = pass_twiddles(w, b);
                legs[b][1] = twiddle(x.a1, t.w1r, t.w1i);
                legs[b][2] = twiddle(x.a2, t.w2r, t.w2i);
                legs[b][3] = twiddle(x.a3, t.w3r, t.w3i);
            }
        }
        for (int32_t u = 0; u < 4; ++u) {
            const Legs y = butterfly({legs[0][u], legs[1][u], legs[2][u], legs[3][u]});
            float *out = a + j + u * l;
            _mm512_storeu_ps(out, Conjugate ? conjugated(y.a0) : y.a0);
            _mm512_storeu_ps(out + m, Conjugate ? conjugated(y.a1) : y.a1);
            _mm512_storeu_ps(out + 2 * m, Conjugate ? conjugated(y.a2) : y.a2);
            _mm512_storeu_ps(out + 3 * m, Conjugate ? conjugated(y.a3) : y.a3);
        }
    }
}

// As in the AVX2 form: 16 KB chunks for the passes whose blocks fit one.
constexpr int32_t chunk_floats = 4096;

// The butterflies in the AVX2 form's order of passes and chunks.
TAMBERLYN_AVX512 void complex_butterflies(int32_t n, float *a, const float *w, bool conjugate_output) {
    const int32_t chunk = n < chunk_floats ? n : chunk_floats;
    // The span of the pass that runs with the closing one: the last radix-4
    // pass with the radix-2 pass when log2(n/2) is odd, the one before the
    // last radix-4 pass otherwise.
    const bool radix2_closes = __builtin_ctz(static_cast<uint32_t>(n)) % 2 == 0;
    const int32_t last_span = radix2_closes ? n / 8 : n / 16;
    int32_t l = 32;
    bit_reversed_first_pass(n, a, w);
    for (int32_t first = 0; first < n; first += chunk) {
        second_pass(a, w, first, first + chunk);
        for (l = 32; 2 * l < n && 4 * l <= chunk && 4 * l < n && l != last_span; l *= 4)
            radix4_pass(a, w, l, first, first + chunk);
    }
    for (; 2 * l < n && 4 * l < n && l != last_span; l *= 4) radix4_pass(a, w, l, 0, n);
    if (l == last_span) {
        if (radix2_closes)
            (conjugate_output ? last_two_passes<true> : last_two_passes<false>)(a, w, l);
        else
            (conjugate_output ? last_two_radix4_passes<true> : last_two_radix4_passes<false>)(a, w, l);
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

// Pairs p … p + 7 of the split stage and their mirrors half − p … half − p − 7,
// with tables of stride 1: the cosines of pair p are c[p] and c[nc − p].
template <bool Conjugate>
TAMBERLYN_AVX512 inline void split_eight_pairs(float *a, int32_t half, int32_t p, int32_t nc,
                                               const float *c) {
    const __m512i ascending = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    const __m512i descending = _mm512_setr_epi32(7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0);
    float *low = a + 2 * p;
    float *high = a + 2 * (half - p - 7);
    const __m512 wi = _mm512_permutexvar_ps(ascending, _mm512_castps256_ps512(_mm256_loadu_ps(c + p)));
    const __m512 wr = _mm512_sub_ps(
        _mm512_set1_ps(0.5f),
        _mm512_permutexvar_ps(descending, _mm512_castps256_ps512(_mm256_loadu_ps(c + nc - p - 7))));
    const __m512 x_low = Conjugate ? conjugated(_mm512_loadu_ps(low)) : _mm512_loadu_ps(low);
    const __m512 x_high =
        reverse_pairs(Conjugate ? conjugated(_mm512_loadu_ps(high)) : _mm512_loadu_ps(high));
    const __m512 y = twiddle(subtract_add(x_low, x_high), wr, wi);
    _mm512_storeu_ps(low, _mm512_sub_ps(x_low, y));
    _mm512_storeu_ps(high, reverse_pairs(_mm512_add_ps(x_high, _mm512_xor_ps(y, odd_signs()))));
}

// The split stage as in the AVX2 form: pairs 1 … 3 one by one, 4 … 7 in the
// AVX2 form's step, then eight at a time (n/4 − 8 is a multiple of 8 for
// n >= 64).
template <bool Conjugate>
TAMBERLYN_AVX512 void split_stage(int32_t n, float *a, int32_t nc, const float *c) {
    const int32_t half = n / 2;
    if (4 * nc / n != 1) {
        if (Conjugate) {
            const float nyquist = a[1];
            for (int32_t j = 0; j < n; j += 16) _mm512_storeu_ps(a + j, conjugated(_mm512_loadu_ps(a + j)));
            a[1] = nyquist;
        }
        real_split_stage(n, a, nc, c);
        return;
    }
    if (Conjugate) a[half + 1] = -a[half + 1];
    for (int32_t p = 1; p < 4; ++p) {
        const int32_t j = 2 * p;
        const int32_t k = n - j;
        if (Conjugate) {
            a[j + 1] = -a[j + 1];
            a[k + 1] = -a[k + 1];
        }
        split_pair(a, j, k, 0.5f - c[nc - p], c[p]);
    }
    split_four_pairs_avx2(a, half, 4, nc, c, Conjugate);
    for (int32_t p = 8; p < half / 2; p += 8) split_eight_pairs<Conjugate>(a, half, p, nc, c);
}

}  // namespace

TAMBERLYN_AVX512 void real_fft_avx512(int32_t n, int32_t sign, float *data, const FftTables *tables) {
    const int32_t nw = tables->work[0];
    const int32_t nc = tables->work[1];
    const float *twiddles = tables->trig;
    const float *cosines = tables->trig + nw;
    if (sign >= 0) {
        complex_butterflies(n, data, twiddles, false);
        split_stage<false>(n, data, nc, cosines);
        const float t = data[0] - data[1];
        data[0] += data[1];
        data[1] = t;
    } else {
        data[1] = 0.5f * (data[1] - data[0]);
        data[0] += data[1];
        split_stage<true>(n, data, nc, cosines);
        complex_butterflies(n, data, twiddles, true);
    }
}

}  // namespace tamberlyn::toolkit

#endif
