// The AVX-512 form of the oscillator bank's groups: two of the AVX2 form's
// groups of 16 bins side by side in four registers of eight doubles, with
// that form's results bit for bit. Every function here carries its own target attribute, so
// the file builds for any x86-64 and runs only where the dispatch allows it.
#include "toolkit/oscillator_bank_forms.h"

#if defined(__x86_64__)

#include "toolkit/avx512.h"

namespace tamberlyn::toolkit {

namespace {

constexpr int kHalf = 4;  // lanes of each of the two groups in a register
constexpr int kVectors = bank_group_avx2 / kHalf;
static_assert(kVectors == 4 && bank_group_avx512 == 2 * kHalf * kVectors);

template <int V>
struct Registers {
    __m512d a[V], da[V], f[V], df[V], p[V];
    __mmask8 used[V];
};

// Lanes 0 … 3 from group bins first … first + 3, lanes 4 … 7 from the second group's.
TAMBERLYN_AVX512 inline __m512d load_pair(const double *state, int first) {
    return _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_load_pd(state + first)),
                              _mm256_load_pd(state + bank_group_avx2 + first), 1);
}

// The AVX2 form's sum of four registers of four lanes, one register per
// sample: (x0 + x1) + (x2 + x3) for each.
TAMBERLYN_AVX512 inline __m256d sum_of_four(__m256d s0, __m256d s1, __m256d s2, __m256d s3) {
    const __m256d h01 = _mm256_hadd_pd(s0, s1);
    const __m256d h23 = _mm256_hadd_pd(s2, s3);
    return _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x20), _mm256_permute2f128_pd(h01, h23, 0x31));
}

// The AVX2 form's sum of one register's lanes: (x0 + x2) + (x1 + x3).
TAMBERLYN_AVX512 inline double sum_of_lanes(__m256d s) {
    const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(s), _mm256_extractf128_pd(s, 1));
    return _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

TAMBERLYN_AVX512 inline __m256d low(__m512d v) { return _mm512_castpd512_pd256(v); }
TAMBERLYN_AVX512 inline __m256d high(__m512d v) { return _mm512_extractf64x4_pd(v, 1); }

// The sums of both groups' terms a·table[⌊p⌋] for the current sample, each
// lane's terms fused into it register by register as the AVX2 form fuses
// them; then every state moves one sample on, the positions wrapped once as
// the scalar path wraps them.
template <int V>
TAMBERLYN_AVX512 inline __m512d next_sample(Registers<V> &r, const float *table, __m512d length) {
    const __m512d zero = _mm512_setzero_pd();
    __m512d sum = zero;
    for (int v = 0; v < V; ++v) {
        // One gather of eight floats (as quick here as eight scalar loads);
        // unused lanes read nothing and hold 0.
        const __m256i at = _mm512_cvttpd_epi32(r.p[v]);
        const __m512d value =
            _mm512_cvtps_pd(_mm256_mmask_i32gather_ps(_mm256_setzero_ps(), r.used[v], at, table, 4));
        sum = _mm512_fmadd_pd(r.a[v], value, sum);
        // The wrap as three tests of q at once rather than one after the
        // other: q in (−3/4, 7/4) of the table (the group's bins wrap once),
        // so q − length is exact and below length, and only q + length can
        // round up to length itself, which is 0.
        const __m512d q = _mm512_add_pd(r.p[v], r.f[v]);
        const __mmask8 over = _mm512_cmp_pd_mask(q, length, _CMP_GE_OQ);
        const __mmask8 under = _mm512_cmp_pd_mask(q, zero, _CMP_LT_OQ);
        const __m512d up = _mm512_add_pd(q, length);
        const __mmask8 at_length = _mm512_mask_cmp_pd_mask(under, up, length, _CMP_GE_OQ);
        const __m512d wrapped = _mm512_mask_mov_pd(_mm512_mask_sub_pd(q, over, q, length), under, up);
        r.p[v] = _mm512_maskz_mov_pd(static_cast<__mmask8>(~at_length), wrapped);
        r.a[v] = _mm512_add_pd(r.a[v], r.da[v]);
        r.f[v] = _mm512_add_pd(r.f[v], r.df[v]);
    }
    return sum;
}

// Four float output samples plus four double sums, rounded once.
TAMBERLYN_AVX512 inline void add_four(float *output, __m256d sums) {
    _mm_storeu_ps(output, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(output)), sums)));
}

// Plays V registers of the group over the hop; with Second, the high lanes
// hold a second group, whose sums are added into the output after the
// first's, sample by sample, as the AVX2 form adds its groups one after the
// other. Lanes of bins from g.filled up add nothing.
template <int V, bool Second>
TAMBERLYN_AVX512 void play_registers(BankGroup &g, float *output, int32_t count, const float *table,
                                     double length) {
    Registers<V> r;
    for (int v = 0; v < V; ++v) {
        r.a[v] = load_pair(g.a, kHalf * v);
        r.da[v] = load_pair(g.da, kHalf * v);
        r.f[v] = load_pair(g.f, kHalf * v);
        r.df[v] = load_pair(g.df, kHalf * v);
        r.p[v] = load_pair(g.p, kHalf * v);
        unsigned used = 0;
        for (int lane = 0; lane < 2 * kHalf; ++lane) {
            const int bin = (lane < kHalf ? 0 : bank_group_avx2) + kHalf * v + lane % kHalf;
            if (bin < g.filled) used |= 1u << lane;
        }
        r.used[v] = static_cast<__mmask8>(used);
    }
    const __m512d len = _mm512_set1_pd(length);
    int32_t n = 0;
    for (; n + 4 <= count; n += 4) {
        const __m512d s0 = next_sample<V>(r, table, len);
        const __m512d s1 = next_sample<V>(r, table, len);
        const __m512d s2 = next_sample<V>(r, table, len);
        const __m512d s3 = next_sample<V>(r, table, len);
        add_four(output + n, sum_of_four(low(s0), low(s1), low(s2), low(s3)));
        if (Second) add_four(output + n, sum_of_four(high(s0), high(s1), high(s2), high(s3)));
    }
    for (; n < count; ++n) {
        const __m512d s = next_sample<V>(r, table, len);
        output[n] = static_cast<float>(output[n] + sum_of_lanes(low(s)));
        if (Second) output[n] = static_cast<float>(output[n] + sum_of_lanes(high(s)));
    }
    for (int v = 0; v < V; ++v) {
        _mm256_store_pd(g.p + kHalf * v, low(r.p[v]));
        if (Second) _mm256_store_pd(g.p + bank_group_avx2 + kHalf * v, high(r.p[v]));
    }
}

}  // namespace

// Eight bins' sounding test, saved state and steps in double lanes, the
// scalar bookkeeping's operations one for one (no fused products), so every
// value is its bits.
TAMBERLYN_AVX512 int gather_bank_chunk_avx512(const BankChunk &c, int32_t k, BankGroup &g, int32_t *bins) {
    const __m512 pairs = _mm512_loadu_ps(c.frame + 2 * k);
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    const __m512 split = _mm512_permutexvar_ps(even, pairs);
    const __m256 a1 = _mm512_castps512_ps256(split);
    const __m512d f1 = _mm512_cvtps_pd(_mm512_extractf32x8_ps(split, 1));
    const __mmask8 sounding =
        _mm256_cmp_ps_mask(a1, _mm256_set1_ps(c.threshold), _CMP_GT_OQ) &
        _mm512_cmp_pd_mask(_mm512_abs_pd(f1), _mm512_set1_pd(0.5 * c.length), _CMP_LT_OQ);
    if (!sounding) return g.filled;
    const int added = __builtin_popcount(sounding);
    if (g.filled + added > c.group_size) return -1;
    const __m512d a = _mm512_cvtps_pd(_mm256_loadu_ps(c.last_amp + k));
    const __m512d f = _mm512_cvtps_pd(_mm256_loadu_ps(c.last_freq + k));
    const __m512d p = _mm512_cvtps_pd(_mm256_loadu_ps(c.position + k));
    const __m512d step = _mm512_set1_pd(c.step);
    const __m512d da = _mm512_mul_pd(_mm512_sub_pd(_mm512_cvtps_pd(a1), a), step);
    const __m512d df = _mm512_mul_pd(_mm512_sub_pd(f1, f), step);
    const __m512d length = _mm512_set1_pd(c.length);
    const __m512d reach =
        _mm512_add_pd(_mm512_abs_pd(f), _mm512_mul_pd(_mm512_abs_pd(df), _mm512_set1_pd(c.count)));
    const __mmask8 once = _mm512_cmp_pd_mask(p, _mm512_setzero_pd(), _CMP_GE_OQ) &
                          _mm512_cmp_pd_mask(p, length, _CMP_LT_OQ) &
                          _mm512_cmp_pd_mask(reach, _mm512_set1_pd(0.75 * c.length), _CMP_LT_OQ);
    if (sounding & ~once) return -1;
    // Compressed in registers and stored under a mask: quicker than compressing into memory.
    const int at = g.filled;
    const auto first = static_cast<__mmask8>((1u << added) - 1);
    _mm512_mask_storeu_pd(g.a + at, first, _mm512_maskz_compress_pd(sounding, a));
    _mm512_mask_storeu_pd(g.da + at, first, _mm512_maskz_compress_pd(sounding, da));
    _mm512_mask_storeu_pd(g.f + at, first, _mm512_maskz_compress_pd(sounding, f));
    _mm512_mask_storeu_pd(g.df + at, first, _mm512_maskz_compress_pd(sounding, df));
    _mm512_mask_storeu_pd(g.p + at, first, _mm512_maskz_compress_pd(sounding, p));
    const __m256i numbers = _mm256_add_epi32(_mm256_set1_epi32(k), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    _mm256_mask_storeu_epi32(bins + at, first, _mm256_maskz_compress_epi32(sounding, numbers));
    return at + added;
}

// Eight neighbouring bins at a time where the group holds them (every bin
// sounding), the others one by one.
TAMBERLYN_AVX512 void save_bank_group_avx512(const BankChunk &c, const BankGroup &g, const int32_t *bins,
                                             int played, float *last_freq, float *last_amp, float *position) {
    const __m512d length = _mm512_set1_pd(c.length);
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
    int i = 0;
    for (; i + 8 <= played; i += 8) {
        const int32_t k = bins[i];
        if (bins[i + 7] != k + 7) break;
        const __m512 split = _mm512_permutexvar_ps(even, _mm512_loadu_ps(c.frame + 2 * k));
        _mm256_storeu_ps(last_amp + k, _mm512_castps512_ps256(split));
        _mm256_storeu_ps(last_freq + k, _mm512_extractf32x8_ps(split, 1));
        const __m256 stored = _mm512_cvtpd_ps(_mm512_loadu_pd(g.p + i));
        const __mmask8 below = _mm512_cmp_pd_mask(_mm512_cvtps_pd(stored), length, _CMP_LT_OQ);
        _mm256_storeu_ps(position + k, _mm256_maskz_mov_ps(below, stored));
    }
    for (; i < played; ++i) {
        const int32_t k = bins[i];
        last_freq[k] = c.frame[2 * k + 1];
        last_amp[k] = c.frame[2 * k];
        const auto stored = static_cast<float>(g.p[i]);
        position[k] = stored < c.length ? stored : 0.0f;
    }
}

// One or two groups of the AVX2 form: a second group (bins from 16) comes
// only after a full first one, so both then run in all four registers (the
// second's unused lanes add exact zeros to its sums); a first group alone
// runs in as many registers as it fills.
TAMBERLYN_AVX512 void play_bank_group_avx512(BankGroup &g, float *output, int32_t count, const float *table,
                                             double length) {
    if (g.filled > bank_group_avx2) {
        play_registers<kVectors, true>(g, output, count, table, length);
        return;
    }
    switch ((g.filled + kHalf - 1) / kHalf) {
    case 1: play_registers<1, false>(g, output, count, table, length); break;
    case 2: play_registers<2, false>(g, output, count, table, length); break;
    case 3: play_registers<3, false>(g, output, count, table, length); break;
    default: play_registers<4, false>(g, output, count, table, length); break;
    }
}

}  // namespace tamberlyn::toolkit

#endif
