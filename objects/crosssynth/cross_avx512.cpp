// The AVX-512 form of the cross step's complex bins: eight bins per register
// of doubles. Every function here carries its own target attribute, so the
// file builds for any x86-64 and runs only where the dispatch allows it.
#include "objects/crosssynth/cross_forms.h"

#if defined(__x86_64__)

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

#include <cmath>

#define TAMBERLYN_AVX512 [[gnu::target("avx512f,avx512dq,avx512vl,avx2,fma")]]

namespace tamberlyn::crosssynth {

namespace {

// Lane i of the registers split returns holds bin bin_of_lane[i] of the eight.
constexpr int32_t bin_of_lane[8] = {0, 4, 1, 5, 2, 6, 3, 7};

// Eight bins' (re, im) pairs from sixteen floats as doubles, in the lane
// order above; only the floats that mask selects are read (the rest are 0).
TAMBERLYN_AVX512 inline void split(const float *slots, __mmask16 mask, __m512d *re, __m512d *im) {
    const __m512 v = _mm512_maskz_loadu_ps(mask, slots);
    const __m512d lo = _mm512_cvtps_pd(_mm512_castps512_ps256(v));
    const __m512d hi = _mm512_cvtps_pd(_mm512_extractf32x8_ps(v, 1));
    *re = _mm512_unpacklo_pd(lo, hi);
    *im = _mm512_unpackhi_pd(lo, hi);
}

// split undone: the floats that mask selects are written.
TAMBERLYN_AVX512 inline void pack(float *slots, __mmask16 mask, __m512d re, __m512d im) {
    const __m256 lo = _mm512_cvtpd_ps(_mm512_unpacklo_pd(re, im));
    const __m256 hi = _mm512_cvtpd_ps(_mm512_unpackhi_pd(re, im));
    _mm512_mask_storeu_ps(slots, mask, _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1));
}

// Bins k … k + 7 (those of them that mask's pairs of bits select).
TAMBERLYN_AVX512 inline void cross_eight_bins(float *driver, const float *filter, float *channel, int32_t k,
                                              __mmask16 mask, float threshold) {
    __m512d a1, b1, a2, b2, held_amplitude, odd;
    split(driver + 2 * k, mask, &a1, &b1);
    split(filter + 2 * k, mask, &a2, &b2);
    split(channel + 2 * k, mask, &held_amplitude, &odd);

    const __m512d driver_squared = _mm512_fmadd_pd(a1, a1, _mm512_mul_pd(b1, b1));
    const __m512d driver_length = _mm512_sqrt_pd(driver_squared);
    const __m512d filter_length = _mm512_sqrt_pd(_mm512_fmadd_pd(a2, a2, _mm512_mul_pd(b2, b2)));
    const __m512d filter_rounded = _mm512_cvtps_pd(_mm512_cvtpd_ps(filter_length));
    const __m512d product = _mm512_cvtps_pd(_mm512_cvtpd_ps(_mm512_mul_pd(driver_length, filter_rounded)));
    const __mmask8 crossed = _mm512_cmp_pd_mask(filter_length, _mm512_set1_pd(threshold), _CMP_GT_OQ);
    const __m512d amplitude = _mm512_mask_blend_pd(crossed, held_amplitude, product);

    // Held bins scale by held amplitude / driver length; crossed ones by the filter's length.
    __m512d scale = filter_rounded;
    if (crossed != 0xff)
        scale = _mm512_mask_blend_pd(crossed, _mm512_div_pd(amplitude, driver_length), filter_rounded);
    const __m512d re = _mm512_mul_pd(scale, a1);
    const __m512d im = _mm512_mul_pd(scale, b1);

    const __m512d infinity = _mm512_set1_pd(INFINITY);
    const __mmask8 scaled = _mm512_cmp_pd_mask(driver_squared, _mm512_setzero_pd(), _CMP_GT_OQ) &
                            _mm512_cmp_pd_mask(driver_squared, infinity, _CMP_LT_OQ) &
                            _mm512_cmp_pd_mask(_mm512_abs_pd(amplitude), infinity, _CMP_LT_OQ);

    pack(channel + 2 * k, mask, amplitude, odd);
    pack(driver + 2 * k, mask, re, im);

    // The lanes to rebuild from their angle: rare, so out of the vector path.
    __mmask8 lanes_used = 0;
    for (int lane = 0; lane < 8; ++lane)
        if (mask & (3u << (2 * bin_of_lane[lane])))
            lanes_used = static_cast<__mmask8>(lanes_used | (1u << lane));
    const unsigned by_angle = static_cast<unsigned>(~scaled & lanes_used) & 0xffu;
    if (by_angle != 0) [[unlikely]] {
        alignas(64) double lane_re[8], lane_im[8];
        _mm512_store_pd(lane_re, a1);
        _mm512_store_pd(lane_im, b1);
        for (int lane = 0; lane < 8; ++lane)
            if (by_angle & (1u << lane))
                rebuild_bin_from_angle(driver, channel, k + bin_of_lane[lane], lane_re[lane], lane_im[lane]);
    }
}

}  // namespace

TAMBERLYN_AVX512 void cross_bins_avx512(float *driver, const float *filter, float *channel, int32_t half,
                                        float threshold) {
    int32_t k = 1;
    for (; k + 8 <= half; k += 8) cross_eight_bins(driver, filter, channel, k, 0xffff, threshold);
    if (k < half) {
        const auto mask = static_cast<__mmask16>((1u << (2 * (half - k))) - 1);
        cross_eight_bins(driver, filter, channel, k, mask, threshold);
    }
}

}  // namespace tamberlyn::crosssynth

#endif
