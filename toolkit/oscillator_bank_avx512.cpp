// The AVX-512 form of the oscillator bank's groups: 32 bins in four registers
// of eight doubles. Every function here carries its own target attribute, so
// the file builds for any x86-64 and runs only where the dispatch allows it.
#include "toolkit/oscillator_bank_forms.h"

#if defined(__x86_64__)

// The compiler's AVX-512 intrinsics start from deliberately undefined
// registers, which its own uninitialised-use check reports once inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#define TAMBERLYN_AVX512 [[gnu::target("avx512f,avx512dq,avx512vl,avx2,fma")]]

namespace tamberlyn::toolkit {

namespace {

constexpr int kLanes = 8;  // doubles in one register
constexpr int kVectors = bank_group_avx512 / kLanes;
static_assert(bank_group_avx512 <= bank_group_capacity && bank_group_avx512 % kLanes == 0);

template <int V>
struct Registers {
    __m512d a[V], da[V], f[V], df[V], p[V];
    __mmask8 used[V];
};

// The lanes of s added in pairs of halves, as four doubles.
TAMBERLYN_AVX512 inline __m256d folded(__m512d s) {
    return _mm256_add_pd(_mm512_castpd512_pd256(s), _mm512_extractf64x4_pd(s, 1));
}

// The sum of lanes of four registers, one per sample, as four doubles.
TAMBERLYN_AVX512 inline __m256d sum_of_four(__m512d s0, __m512d s1, __m512d s2, __m512d s3) {
    const __m256d h01 = _mm256_hadd_pd(folded(s0), folded(s1));
    const __m256d h23 = _mm256_hadd_pd(folded(s2), folded(s3));
    return _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x20), _mm256_permute2f128_pd(h01, h23, 0x31));
}

// The sum of the group's terms a·table[⌊p⌋] for the current sample, fused
// into one double sum per lane; then every state moves one sample on, the
// positions wrapped once as the scalar path wraps them.
template <int V>
TAMBERLYN_AVX512 inline __m512d next_sample(Registers<V> &r, const float *table, __m512d length) {
    const __m512d zero = _mm512_setzero_pd();
    __m512d sum = zero;
    for (int v = 0; v < V; ++v) {
        // One gather of eight floats: as quick here as eight scalar loads.
        const __m256i at = _mm512_cvttpd_epi32(r.p[v]);
        const __m512d value = _mm512_maskz_cvtps_pd(r.used[v], _mm256_i32gather_ps(table, at, 4));
        sum = _mm512_fmadd_pd(r.a[v], value, sum);
        __m512d q = _mm512_add_pd(r.p[v], r.f[v]);
        q = _mm512_mask_sub_pd(q, _mm512_cmp_pd_mask(q, length, _CMP_GE_OQ), q, length);
        q = _mm512_mask_add_pd(q, _mm512_cmp_pd_mask(q, zero, _CMP_LT_OQ), q, length);
        r.p[v] = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(q, length, _CMP_LT_OQ), q);  // length itself is 0
        r.a[v] = _mm512_add_pd(r.a[v], r.da[v]);
        r.f[v] = _mm512_add_pd(r.f[v], r.df[v]);
    }
    return sum;
}

template <int V>
TAMBERLYN_AVX512 void play_registers(BankGroup &g, float *output, int32_t count, const float *table,
                                     double length) {
    Registers<V> r;
    for (int v = 0; v < V; ++v) {
        r.a[v] = _mm512_load_pd(g.a + kLanes * v);
        r.da[v] = _mm512_load_pd(g.da + kLanes * v);
        r.f[v] = _mm512_load_pd(g.f + kLanes * v);
        r.df[v] = _mm512_load_pd(g.df + kLanes * v);
        r.p[v] = _mm512_load_pd(g.p + kLanes * v);
        const int first_unused = g.filled - kLanes * v;
        r.used[v] = first_unused >= kLanes ? 0xff : static_cast<__mmask8>((1u << first_unused) - 1);
    }
    const __m512d len = _mm512_set1_pd(length);
    int32_t n = 0;
    for (; n + 4 <= count; n += 4) {
        const __m512d s0 = next_sample<V>(r, table, len);
        const __m512d s1 = next_sample<V>(r, table, len);
        const __m512d s2 = next_sample<V>(r, table, len);
        const __m512d s3 = next_sample<V>(r, table, len);
        const __m256d out =
            _mm256_add_pd(_mm256_cvtps_pd(_mm_loadu_ps(output + n)), sum_of_four(s0, s1, s2, s3));
        _mm_storeu_ps(output + n, _mm256_cvtpd_ps(out));
    }
    for (; n < count; ++n)
        output[n] = static_cast<float>(output[n] + _mm512_reduce_add_pd(next_sample<V>(r, table, len)));
    for (int v = 0; v < V; ++v) _mm512_store_pd(g.p + kLanes * v, r.p[v]);
}

}  // namespace

// A group in as many registers as it fills.
TAMBERLYN_AVX512 void play_bank_group_avx512(BankGroup &g, float *output, int32_t count, const float *table,
                                             double length) {
    static_assert(kVectors == 4, "one case per register count");
    switch ((g.filled + kLanes - 1) / kLanes) {
    case 1: play_registers<1>(g, output, count, table, length); break;
    case 2: play_registers<2>(g, output, count, table, length); break;
    case 3: play_registers<3>(g, output, count, table, length); break;
    default: play_registers<4>(g, output, count, table, length); break;
    }
}

}  // namespace tamberlyn::toolkit

#endif
