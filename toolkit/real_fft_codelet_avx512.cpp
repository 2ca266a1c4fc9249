// The AVX-512 codelets of the real FFT at n = 8·R (R = 16, 32: n = 128,
// 256): the whole transform in R/2 512-bit registers of eight complex pairs,
// with the AVX2 codelet's operations on every float in its order, so its
// results bit for bit. (At n = 64 the AVX2 codelet in 32 ymm registers is
// as fast; real_fft_avx512_codelet runs that there.)
//
// The AVX2 codelet holds the n/2 pairs in R registers v_0 … v_{R−1} of four
// pairs (v_r: pairs 4r … 4r + 3). Here the butterflies run on z_j = (v_j |
// v_{j+R/2}), j < R/2, where each radix-4 pass across registers finds its
// legs in whole registers: a block in the low halves and one in the high
// halves, with twiddles of their own per half (a block without twiddles
// keeps its values by a mask: a product with 1 would change a signed zero).
// Then one shuffle per register turns them into memory order, b_r = pairs
// 8r … 8r + 7, in which the closing pass (the radix-2 pass v_j ± v_{j+16}
// for R = 32, the radix-4 pass of span 16 pairs for R = 16), the split stage
// and the stores run. The first pass reads the bit-reversed sources out of
// memory-ordered chunks (from memory in the forward transform, from the split
// stage's registers in the inverse). Where the AVX2 codelet alternates
// subtraction and addition across a pair, this one computes a·1 ∓ b in one
// fused instruction, which rounds the exact sum once as those do.
//
// Every function here carries its own target attribute, so the file builds
// for any x86-64 and runs only where the dispatch allows it.
#include "toolkit/real_fft_forms.h"

#if defined(__x86_64__) || defined(__i386__)

#include "toolkit/real_fft_avx512_lanes.h"

namespace tamberlyn::toolkit {

namespace {

using namespace lanes512;

// The floats of the low or the high half of a register.
constexpr __mmask16 low_half = 0x00FF;
constexpr __mmask16 high_half = 0xFF00;
// The two floats of its first pair.
constexpr __mmask16 first_pair = 0x0003;

// twiddle's product where mask selects; the floats outside it as they are.
TAMBERLYN_AVX512_INLINED __m512 twiddled_where(__mmask16 mask, __m512 a, __m512 wr, __m512 wi) {
    return _mm512_mask_fmaddsub_ps(a, mask, wr, _mm512_mul_ps(swap_parts(a), wi));
}

// One float broadcast to the low half, another to the high half.
TAMBERLYN_AVX512_INLINED __m512 halves(float low, float high) {
    return _mm512_insertf32x8(_mm512_set1_ps(low), _mm256_set1_ps(high), 1);
}

// The three twiddles of a radix-4 block, wk1 … wk3 (real parts, imaginary
// parts), per register half.
struct BlockTwiddles {
    __m512 w1r, w1i, w2r, w2i, w3r, w3i;
};

// Those of blocks low (low half) and high (high half) of a later pass,
// formed as the AVX2 form's pass_twiddles forms them.
TAMBERLYN_AVX512_INLINED BlockTwiddles pass_twiddles(const float *w, int32_t low, int32_t high) {
    const int32_t low_ks = low % 2 == 0 ? 1 : -1;
    const int32_t high_ks = high % 2 == 0 ? 1 : -1;
    BlockTwiddles t;
    t.w1r = halves(w[2 * low], w[2 * high]);
    t.w1i = halves(w[2 * low + 1], w[2 * high + 1]);
    t.w2r = halves(low_ks > 0 ? w[low] : -w[low], high_ks > 0 ? w[high] : -w[high]);
    t.w2i = halves(w[low + low_ks], w[high + high_ks]);
    const __m512 twice_w2i = _mm512_add_ps(t.w2i, t.w2i);
    t.w3r = _mm512_sub_ps(t.w1r, _mm512_mul_ps(twice_w2i, t.w1i));
    t.w3i = _mm512_sub_ps(_mm512_mul_ps(twice_w2i, t.w1r), t.w1i);
    return t;
}

// Chunk i of the first pass's source: pairs 8i … 8i + 7, the AVX2 codelet's
// registers 2i and 2i + 1, from memory or from registers.
TAMBERLYN_AVX512_INLINED __m512 chunk(const float *data, int32_t i) { return _mm512_loadu_ps(data + 16 * i); }
TAMBERLYN_AVX512_INLINED __m512 chunk(const __m512 *b, int32_t i) { return b[i]; }

// First-pass blocks b (low half) and b + R/8 (high half), each four
// butterfly blocks of four adjacent pairs, whose leg u is legs[u]:
// butterflies and the blocks' own twiddles as the AVX2 form's first pass
// (first_pass_twiddles) forms them, then transposed back, into z[4b … 4b + 3].
template <int32_t R>
TAMBERLYN_AVX512_INLINED void first_pass_blocks(__m512 *z, const float *w, int32_t b, const __m512 legs[4]) {
    const __m512i wk2r_order = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    const __m512i wk2i_order = _mm512_setr_epi32(1, 1, 0, 0, 3, 3, 2, 2, 5, 5, 4, 4, 7, 7, 6, 6);
    const __m512 wk2r_signs =
        _mm512_castsi512_ps(_mm512_setr_epi32(0, 0, INT32_MIN, INT32_MIN, 0, 0, INT32_MIN, INT32_MIN, 0, 0,
                                              INT32_MIN, INT32_MIN, 0, 0, INT32_MIN, INT32_MIN));
    const int32_t k1 = 4 * b;  // the low half's first butterfly block; the high half's is k1 + R/2
    const __m512 wk1 = _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(w + 2 * k1)),
                                          _mm256_loadu_ps(w + 2 * k1 + R), 1);
    const __m512 quads = _mm512_castps256_ps512(
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(w + k1)), _mm_loadu_ps(w + k1 + R / 2), 1));
    const __m512 wk1r = _mm512_moveldup_ps(wk1);
    const __m512 wk1i = _mm512_movehdup_ps(wk1);
    const __m512 wk2r = _mm512_xor_ps(_mm512_permutexvar_ps(wk2r_order, quads), wk2r_signs);
    const __m512 wk2i = _mm512_permutexvar_ps(wk2i_order, quads);
    const __m512 twice_wk2i = _mm512_add_ps(wk2i, wk2i);
    const __m512 wk3r = _mm512_sub_ps(wk1r, _mm512_mul_ps(twice_wk2i, wk1i));
    const __m512 wk3i =
        _mm512_xor_ps(_mm512_sub_ps(wk1i, _mm512_mul_ps(twice_wk2i, wk1r)), _mm512_set1_ps(-0.0f));

    const Legs in = butterfly({legs[0], legs[1], legs[2], legs[3]});
    const __m512 a1 = twiddle(in.a1, wk1r, wk1i);
    const __m512 a2 = twiddle(in.a2, wk2r, wk2i);
    const __m512 a3 = twiddle(in.a3, wk3r, wk3i);
    // Pair q of register u goes to pair u of register q, in each half.
    const __m512 t0 = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(in.a0), _mm512_castps_pd(a1)));
    const __m512 t1 = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(in.a0), _mm512_castps_pd(a1)));
    const __m512 t2 = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(a2), _mm512_castps_pd(a3)));
    const __m512 t3 = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(a2), _mm512_castps_pd(a3)));
    const __m512i even_lanes = _mm512_setr_epi64(0, 1, 8, 9, 4, 5, 12, 13);
    const __m512i odd_lanes = _mm512_setr_epi64(2, 3, 10, 11, 6, 7, 14, 15);
    z[k1] = pick_pairs(t0, even_lanes, t2);
    z[k1 + 1] = pick_pairs(t1, even_lanes, t3);
    z[k1 + 2] = pick_pairs(t0, odd_lanes, t2);
    z[k1 + 3] = pick_pairs(t1, odd_lanes, t3);
}

// The bit reversal and the first pass, into z. In the AVX2 codelet leg u of
// first-pass block β + (R/16)·m is pair m of the four source registers
// rev(4β + t) + (0, R/2, R/4, 3R/4)[u], t < 4, taken in the order m = 0, 2,
// 1, 3; sources t = 0 and 2 lie side by side in a chunk (for R = 32 in the
// halves β of two chunks), as do t = 1 and 3.
template <int32_t R, typename Source>
TAMBERLYN_AVX512_INLINED void bit_reversed_first_pass(const Source &in, __m512 *z, const float *w) {
    constexpr int32_t offsets[4] = {0, R / 2, R / 4, 3 * R / 4};
    constexpr int32_t groups = R / 16;
    const __m512i pairs_01 = _mm512_setr_epi64(0, 8, 4, 12, 1, 9, 5, 13);
    const __m512i pairs_23 = _mm512_setr_epi64(2, 10, 6, 14, 3, 11, 7, 15);
#pragma GCC unroll 2
    for (int32_t beta = 0; beta < groups; ++beta) {
        __m512 legs_02[4];  // leg u of blocks m = 0 (low halves) and m = 2
        __m512 legs_13[4];  // leg u of blocks m = 1 and m = 3
#pragma GCC unroll 4
        for (int32_t u = 0; u < 4; ++u) {
            const int32_t c = offsets[u] / 2;
            __m512 s02, s13;
            if constexpr (R == 16) {
                s02 = chunk(in, c);
                s13 = chunk(in, c + 1);
            } else if (beta == 0) {
                s02 = _mm512_shuffle_f32x4(chunk(in, c), chunk(in, c + 1), 0x44);
                s13 = _mm512_shuffle_f32x4(chunk(in, c + 2), chunk(in, c + 3), 0x44);
            } else {
                s02 = _mm512_shuffle_f32x4(chunk(in, c), chunk(in, c + 1), 0xEE);
                s13 = _mm512_shuffle_f32x4(chunk(in, c + 2), chunk(in, c + 3), 0xEE);
            }
            legs_02[u] = pick_pairs(s02, pairs_01, s13);
            legs_13[u] = pick_pairs(s02, pairs_23, s13);
        }
        first_pass_blocks<R>(z, w, beta, legs_02);
        first_pass_blocks<R>(z, w, beta + groups, legs_13);
    }
}

// The registers (v_2r | v_2r+1), r < R/4, of z = (v_j | v_j+R/2): memory order.
template <int32_t R>
TAMBERLYN_AVX512_INLINED void memory_order(const __m512 *z, __m512 *b) {
#pragma GCC unroll 8
    for (int32_t r = 0; r < R / 4; ++r) {
        b[r] = _mm512_shuffle_f32x4(z[2 * r], z[2 * r + 1], 0x44);
        b[r + R / 4] = _mm512_shuffle_f32x4(z[2 * r], z[2 * r + 1], 0xEE);
    }
}

// The radix-4 passes after the first and, for R = 32, the closing radix-2
// pass, on z; they leave the result in memory order in b.
template <int32_t R>
TAMBERLYN_AVX512_INLINED void butterflies(__m512 *z, __m512 *b, const float *w) {
    // Span one AVX2 register: blocks k (low halves) and k + R/8 (high
    // halves), block 0 without twiddles.
#pragma GCC unroll 4
    for (int32_t k = 0; k < R / 8; ++k) {
        const BlockTwiddles t = pass_twiddles(w, k, k + R / 8);
        const __mmask16 twiddled = k == 0 ? high_half : 0xFFFF;
        __m512 *block = z + 4 * k;
        const Legs out = butterfly({block[0], block[1], block[2], block[3]});
        block[0] = out.a0;
        block[1] = twiddled_where(twiddled, out.a1, t.w1r, t.w1i);
        block[2] = twiddled_where(twiddled, out.a2, t.w2r, t.w2i);
        block[3] = twiddled_where(twiddled, out.a3, t.w3r, t.w3i);
    }
    if constexpr (R == 32) {
        // Span four AVX2 registers: block 0 in the low halves (no twiddles),
        // block 1 in the high ones.
        const BlockTwiddles t = pass_twiddles(w, 1, 1);
#pragma GCC unroll 4
        for (int32_t i = 0; i < 4; ++i) {
            const Legs out = butterfly({z[i], z[i + 4], z[i + 8], z[i + 12]});
            z[i] = out.a0;
            z[i + 4] = twiddled_where(high_half, out.a1, t.w1r, t.w1i);
            z[i + 8] = twiddled_where(high_half, out.a2, t.w2r, t.w2i);
            z[i + 12] = twiddled_where(high_half, out.a3, t.w3r, t.w3i);
        }
    }
    __m512 ordered[R / 2];
    memory_order<R>(z, ordered);
    if constexpr (R == 16) {
        // Span four AVX2 registers, one block without twiddles: legs two
        // registers apart in memory order.
#pragma GCC unroll 2
        for (int32_t r = 0; r < 2; ++r) {
            const Legs out = butterfly({ordered[r], ordered[r + 2], ordered[r + 4], ordered[r + 6]});
            b[r] = out.a0;
            b[r + 2] = out.a1;
            b[r + 4] = out.a2;
            b[r + 6] = out.a3;
        }
    } else {
        // Radix 2: v_j ± v_j+R/2, which memory_order put R/4 registers apart.
#pragma GCC unroll 8
        for (int32_t r = 0; r < R / 4; ++r) {
            b[r] = _mm512_add_ps(ordered[r], ordered[r + R / 4]);
            b[r + R / 4] = _mm512_sub_ps(ordered[r], ordered[r + R / 4]);
        }
    }
}

// The stride-1 split stage on the Z = R/2 registers b in memory order: pairs
// 8r … 8r + 7 (r < Z/2) with their mirrors n/2 − 8r … n/2 − 8r − 7, which
// lie in b[Z − 1 − r] (pairs 7 … 1) and b[Z − r] (pair 0). Pairs 1 … 3 take
// the AVX2 codelet's unfused products, the others its fused ones; pair 0 and
// the middle pair (b[Z/2], pair 0) stay as they are. All mirrors are read
// before any is written, so the steps do not wait on each other.
template <int32_t R>
TAMBERLYN_AVX512_INLINED void split_registers(__m512 *b, const float *c) {
    constexpr int32_t nc = 2 * R;  // n/4
    constexpr int32_t last = R / 2 - 1;
    constexpr int32_t steps = R / 4;
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512i ascending = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
    const __m512i descending = _mm512_setr_epi32(7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1, 0, 0);
    const __m512i mirrored = _mm512_setr_epi64(8, 7, 6, 5, 4, 3, 2, 1);
    __m512 back[steps];  // the mirrors' results, in the order of their partners
    {
        // Pair i's cosines are c[i] and c[nc − i]; pair 0's are not used.
        const __m512 wi = _mm512_permutexvar_ps(ascending, _mm512_castps256_ps512(_mm256_loadu_ps(c)));
        const __m512 wr = _mm512_sub_ps(
            half, _mm512_permutexvar_ps(_mm512_setr_epi32(7, 7, 7, 7, 6, 6, 5, 5, 4, 4, 3, 3, 2, 2, 1, 1),
                                        _mm512_castps256_ps512(_mm256_loadu_ps(c + nc - 8))));
        const __m512 x_low = b[0];
        const __m512 x_high = _mm512_castpd_ps(
            _mm512_permutexvar_pd(_mm512_setr_epi64(0, 7, 6, 5, 4, 3, 2, 1), _mm512_castps_pd(b[last])));
        const __m512 x = subtract_add(x_low, x_high);
        const __m512 cross = _mm512_mul_ps(swap_parts(x), wi);
        const __m512 y = _mm512_mask_mov_ps(_mm512_fmaddsub_ps(x, wr, cross), low_half,
                                            subtract_add(_mm512_mul_ps(x, wr), cross));
        b[0] = _mm512_mask_mov_ps(_mm512_sub_ps(x_low, y), first_pair, x_low);
        back[0] = add_subtract(x_high, y);
    }
#pragma GCC unroll 8
    for (int32_t r = 1; r < steps; ++r) {
        const int32_t p = 8 * r;
        const __m512 wi = _mm512_permutexvar_ps(ascending, _mm512_castps256_ps512(_mm256_loadu_ps(c + p)));
        const __m512 wr = _mm512_sub_ps(
            half, _mm512_permutexvar_ps(descending, _mm512_castps256_ps512(_mm256_loadu_ps(c + nc - p - 7))));
        const __m512 x_low = b[r];
        const __m512 x_high = pick_pairs(b[last - r], mirrored, b[last + 1 - r]);
        const __m512 y = twiddle(subtract_add(x_low, x_high), wr, wi);
        b[r] = _mm512_sub_ps(x_low, y);
        back[r] = add_subtract(x_high, y);
    }
    // b[Z − 1 − r]: pairs 7 … 1 of back[r], pair 0 of back[r + 1] (the middle pair as it was).
#pragma GCC unroll 8
    for (int32_t r = 0; r < steps; ++r)
        b[last - r] = pick_pairs(back[r], mirrored, r + 1 < steps ? back[r + 1] : b[steps]);
}

// The forward's closing of DC and Nyquist in floats 0 and 1, (d0 + d1,
// d0 − d1), and the inverse's opening, (d0 + h, h) with h = 0.5·(d1 − d0).
TAMBERLYN_AVX512_INLINED __m512 dc_nyquist_forward(__m512 v) {
    const __m128 x = _mm512_castps512_ps128(v);
    const __m128 d1 = _mm_movehdup_ps(x);
    const __m128 ends = _mm_unpacklo_ps(_mm_add_ss(x, d1), _mm_sub_ss(x, d1));
    return _mm512_mask_mov_ps(v, first_pair, _mm512_castps128_ps512(ends));
}

TAMBERLYN_AVX512_INLINED __m512 dc_nyquist_inverse(__m512 v) {
    const __m128 x = _mm512_castps512_ps128(v);
    const __m128 h = _mm_mul_ss(_mm_sub_ss(_mm_movehdup_ps(x), x), _mm_set_ss(0.5f));
    const __m128 ends = _mm_unpacklo_ps(_mm_add_ss(x, h), h);
    return _mm512_mask_mov_ps(v, first_pair, _mm512_castps128_ps512(ends));
}

// The transform of n = 8·R floats (R = 16 or 32) with tables built for n.
template <int32_t R>
TAMBERLYN_AVX512_INLINED void codelet(int32_t sign, float *data, const float *w, const float *c) {
    constexpr int32_t count = R / 2;
    __m512 z[count];
    __m512 b[count];
    if (sign >= 0) {
        bit_reversed_first_pass<R>(static_cast<const float *>(data), z, w);
        butterflies<R>(z, b, w);
        split_registers<R>(b, c);
        b[0] = dc_nyquist_forward(b[0]);
    } else {
        // Every odd float from index 3 on negated, the split stage, the bit
        // reversal and the butterflies, and every odd float negated.
        __m512 x[count];
        x[0] = _mm512_xor_ps(dc_nyquist_inverse(_mm512_loadu_ps(data)),
                             _mm512_mask_mov_ps(odd_signs(), 0x0002, _mm512_setzero_ps()));
#pragma GCC unroll 16
        for (int32_t i = 1; i < count; ++i) x[i] = conjugated(_mm512_loadu_ps(data + 16 * i));
        split_registers<R>(x, c);
        bit_reversed_first_pass<R>(static_cast<const __m512 *>(x), z, w);
        butterflies<R>(z, b, w);
#pragma GCC unroll 16
        for (int32_t i = 0; i < count; ++i) b[i] = conjugated(b[i]);
    }
#pragma GCC unroll 16
    for (int32_t i = 0; i < count; ++i) _mm512_storeu_ps(data + 16 * i, b[i]);
}

}  // namespace

TAMBERLYN_AVX512 void real_fft_avx512_codelet(int32_t n, int32_t sign, float *data, const FftTables *tables) {
    if (n > real_fft_codelet_max_size || tables->work[1] != n / 4) {
        real_fft_avx512(n, sign, data, tables);
        return;
    }
    const float *twiddles = tables->trig;
    const float *cosines = tables->trig + tables->work[0];
    if (n == 64)
        real_fft_avx2_codelet_64_32_registers(sign, data, twiddles, cosines);
    else if (n == 128)
        codelet<16>(sign, data, twiddles, cosines);
    else
        codelet<32>(sign, data, twiddles, cosines);
}

}  // namespace tamberlyn::toolkit

#endif
