// The AVX-512 form of the cross step's complex bins: eight bins per register
// of doubles. Every function here carries its own target attribute, so the
// file builds for any x86-64 and runs only where the dispatch allows it.
#include "objects/crosssynth/cross_forms.h"

#if defined(__x86_64__)

#include "toolkit/avx512.h"

#include <cmath>

namespace tamberlyn::crosssynth {

namespace {

// Lane i of the registers split returns holds bin bin_of_lane[i] of the eight.
constexpr int32_t bin_of_lane[8] = {0, 4, 1, 5, 2, 6, 3, 7};

// The lanes (in the order above) whose bins mask's pairs of bits select.
TAMBERLYN_AVX512 inline __mmask8 lanes_of(__mmask16 mask) {
    unsigned lanes = 0;
    for (int lane = 0; lane < 8; ++lane)
        if (mask & (3u << (2 * bin_of_lane[lane]))) lanes |= 1u << lane;
    return static_cast<__mmask8>(lanes);
}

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

// Bins k … k + 7 when every one of them is crossed and has a direction to
// scale, in floats where the float result is the same: the rebuilt parts,
// the filter's length rounded to float times the driver's parts, are each
// a product of two floats, exact in double, so one float product rounds
// them alike. The lengths and the stored product stay in double. Returns
// false, having written nothing, for any other group.
TAMBERLYN_AVX512 inline bool cross_eight_crossed_bins(float *driver, const float *filter, float *channel,
                                                      int32_t k, __mmask16 mask, __m512d threshold) {
    const __m512 driver_parts = _mm512_maskz_loadu_ps(mask, driver + 2 * k);
    const __m512 filter_parts = _mm512_maskz_loadu_ps(mask, filter + 2 * k);
    const __m512d driver_lo = _mm512_cvtps_pd(_mm512_castps512_ps256(driver_parts));
    const __m512d driver_hi = _mm512_cvtps_pd(_mm512_extractf32x8_ps(driver_parts, 1));
    const __m512d filter_lo = _mm512_cvtps_pd(_mm512_castps512_ps256(filter_parts));
    const __m512d filter_hi = _mm512_cvtps_pd(_mm512_extractf32x8_ps(filter_parts, 1));
    const __m512d a1 = _mm512_unpacklo_pd(driver_lo, driver_hi),
                  b1 = _mm512_unpackhi_pd(driver_lo, driver_hi);
    const __m512d a2 = _mm512_unpacklo_pd(filter_lo, filter_hi),
                  b2 = _mm512_unpackhi_pd(filter_lo, filter_hi);
    const __m512d driver_squared = _mm512_fmadd_pd(a1, a1, _mm512_mul_pd(b1, b1));
    const __m512d filter_length = _mm512_sqrt_pd(_mm512_fmadd_pd(a2, a2, _mm512_mul_pd(b2, b2)));
    const __m256 filter_rounded = _mm512_cvtpd_ps(filter_length);
    const __m256 product =
        _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_sqrt_pd(driver_squared), _mm512_cvtps_pd(filter_rounded)));

    // One test of every lane: crossed, with a direction (a squared length
    // neither zero, infinite nor NaN) and a finite product. Lanes of bins
    // outside mask hold zeros and count as passing.
    constexpr int zero_infinite_or_nan = 0x01 | 0x02 | 0x04 | 0x08 | 0x10 | 0x80;
    constexpr int infinite_or_nan = 0x01 | 0x08 | 0x10 | 0x80;
    const auto passing = static_cast<__mmask8>(
        (_mm512_cmp_pd_mask(filter_length, threshold, _CMP_GT_OQ) &
         static_cast<__mmask8>(~_mm512_fpclass_pd_mask(driver_squared, zero_infinite_or_nan)) &
         static_cast<__mmask8>(~_mm256_fpclass_ps_mask(product, infinite_or_nan))) |
        static_cast<__mmask8>(~lanes_of(mask)));
    if (passing != 0xff) return false;

    // Lane order 0, 4, 1, 5, … back to bin order, each value twice (both parts of its bin).
    const __m512i pairs = _mm512_set_epi32(7, 7, 5, 5, 3, 3, 1, 1, 6, 6, 4, 4, 2, 2, 0, 0);
    const __m512 scale = _mm512_permutexvar_ps(pairs, _mm512_castps256_ps512(filter_rounded));
    _mm512_mask_storeu_ps(driver + 2 * k, mask, _mm512_mul_ps(scale, driver_parts));
    _mm512_mask_storeu_ps(channel + 2 * k, static_cast<__mmask16>(mask & 0x5555),
                          _mm512_permutexvar_ps(pairs, _mm512_castps256_ps512(product)));
    return true;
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
    const unsigned by_angle = static_cast<unsigned>(~scaled & lanes_of(mask)) & 0xffu;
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
    const __m512d threshold_lanes = _mm512_set1_pd(threshold);
    int32_t k = 1;
    for (; k + 8 <= half; k += 8)
        if (!cross_eight_crossed_bins(driver, filter, channel, k, 0xffff, threshold_lanes))
            cross_eight_bins(driver, filter, channel, k, 0xffff, threshold);
    if (k < half) {
        const auto mask = static_cast<__mmask16>((1u << (2 * (half - k))) - 1);
        if (!cross_eight_crossed_bins(driver, filter, channel, k, mask, threshold_lanes))
            cross_eight_bins(driver, filter, channel, k, mask, threshold);
    }
}

}  // namespace tamberlyn::crosssynth

#endif
