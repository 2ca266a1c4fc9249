// trembalk~: the per-vector cross synthesis.
#include <cmath>
#include <cstring>

#include "objects/crosssynth/crosssynth.h"
#include "objects/crosssynth/cross_forms.h"
#include "toolkit/cpu_features.h"
#include "toolkit/real_fft.h"
#include "toolkit/windows.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

using tamberlyn::crosssynth::rebuild_bin_from_angle;

namespace {

// Below this driver amplitude sum autonorm leaves the frame unscaled.
constexpr float autonorm_floor = 1e-7f;

// Sum of the lengths of the packed pairs (0,1), (2,3), … (N−2, N−1),
// accumulated in a float; the first pair combines the DC and Nyquist values.
// Each length is sqrt(re² + im²) in double: the squares of floats are exact,
// so it differs from hypot in its last double bit at most.
float packed_amplitude_sum(const float *spectrum, int32_t n) {
    float sum = 0.0f;
    for (int32_t k = 0; k < n; k += 2) {
        const double re = spectrum[k], im = spectrum[k + 1];
        sum = static_cast<float>(sum + std::sqrt(re * re + im * im));
    }
    return sum;
}

// The largest magnitude among the first count samples.
float peak_magnitude(const float *samples, int32_t count) {
    float peak = 0.0f;
    for (int32_t j = 0; j < count; ++j) peak = std::fmax(peak, std::fabs(samples[j]));
    return peak;
}

// Whether every slot of a packed spectrum is zero (of either sign).
bool all_zero(const float *spectrum, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (spectrum[i] != 0.0f) return false;
    return true;
}

// The stored amplitude of a bin after this frame: the product of both
// amplitudes where the filter's exceeds the threshold (strictly; NaN never
// does), with the filter's rounded to float first; else the held one.
float crossed_amplitude(double driver_length, double filter_length, float threshold, float held) {
    if (filter_length > threshold)
        return static_cast<float>(driver_length * static_cast<float>(filter_length));
    return held;
}

// Whether a bin is rebuilt from its angle, as the rules write it: a driver
// bin of length 0 (no direction to scale), or a length or amplitude that is
// not finite. Every other bin is the driver's bin scaled to length A.
bool needs_angle(double squared_length, float amplitude) {
    return !(squared_length > 0.0 && squared_length < INFINITY) || !(std::fabs(amplitude) < INFINITY);
}

// The rules' rebuild of a bin from its amplitude and the driver's angle.
void rebuild_from_angle(double re, double im, double amplitude, float *out_re, float *out_im) {
    const double phase = -std::atan2(im, re);
    *out_re = static_cast<float>(amplitude * std::cos(phase));
    *out_im = static_cast<float>(-amplitude * std::sin(phase));
}

// One bin of the cross step on its driver (a1, b1) and filter (a2, b2)
// parts; returns the stored amplitude and writes the rebuilt parts. A crossed
// bin is the driver's bin times the filter's length rounded to float (no
// division): its length is the product that the stored amplitude rounds. A
// held bin is the driver's bin times held amplitude / driver length.
float cross_bin(double a1, double b1, double a2, double b2, float threshold, float held, float *out_re,
                float *out_im) {
    const double driver_squared = a1 * a1 + b1 * b1;  // exact products of floats
    const double driver_length = std::sqrt(driver_squared);
    const double filter_length = std::sqrt(a2 * a2 + b2 * b2);
    const bool crossed = filter_length > threshold;  // NaN never is
    const float filter_rounded = static_cast<float>(filter_length);
    const float amplitude = crossed ? static_cast<float>(driver_length * filter_rounded) : held;
    if (needs_angle(driver_squared, amplitude)) {
        rebuild_from_angle(a1, b1, amplitude, out_re, out_im);
    } else {
        const double scale = crossed ? filter_rounded : amplitude / driver_length;
        *out_re = static_cast<float>(scale * a1);
        *out_im = static_cast<float>(scale * b1);
    }
    return amplitude;
}

// One real bin (DC or Nyquist) of the cross step: cross_bin with no
// imaginary parts. A zero driver value (often exactly 0 in a sounding frame)
// is rebuilt from its angle −atan2(0, ±0), which is −0 or −π, whose cosines
// are exactly 1 and −1: the stored amplitude with the zero's sign, without
// the library calls. Any other value takes cross_bin.
float cross_real_bin(float a1, float a2, float threshold, float held, float *out) {
    if (a1 == 0.0f) {
        const double filter_length = std::fabs(static_cast<double>(a2));  // sqrt(a2 · a2), exactly
        const float amplitude = filter_length > threshold ? 0.0f * static_cast<float>(filter_length) : held;
        if (std::fabs(amplitude) < INFINITY) {
            *out = std::signbit(a1) ? -amplitude : amplitude;
            return amplitude;
        }
    }
    float ignored;
    return cross_bin(a1, 0.0, a2, 0.0, threshold, held, out, &ignored);
}

// DC (slot 0) and Nyquist (slot 1): real bins, nothing written for their
// imaginary parts. Nyquist is read before bin N/2 − 1 could matter: bins
// below N/2 never touch slot 1.
void cross_real_bins(CrossSynthObject *x, float threshold) {
    const int32_t half = x->half_fft_size;
    float *driver = x->driver_spectrum;
    const float *filter = x->filter_spectrum;
    float *channel = x->channel;
    channel[0] = cross_real_bin(driver[0], filter[0], threshold, channel[0], &driver[0]);
    channel[2 * half] = cross_real_bin(driver[1], filter[1], threshold, channel[2 * half], &driver[1]);
}

// Amplitudes only, for a frame whose driver is wholly zero: the rebuilt frame
// stays zero.
void update_amplitudes(CrossSynthObject *x, float threshold) {
    const int32_t half = x->half_fft_size;
    const float *filter = x->filter_spectrum;
    float *channel = x->channel;
    channel[0] = crossed_amplitude(0.0, std::fabs(filter[0]), threshold, channel[0]);
    channel[2 * half] = crossed_amplitude(0.0, std::fabs(filter[1]), threshold, channel[2 * half]);
    for (int32_t k = 1; k < half; ++k) {
        const double a2 = filter[2 * k], b2 = filter[2 * k + 1];
        channel[2 * k] = crossed_amplitude(0.0, std::sqrt(a2 * a2 + b2 * b2), threshold, channel[2 * k]);
    }
}

#if defined(__x86_64__)

// Four bins' (re, im) pairs from eight floats as doubles, in lane order
// 0, 2, 1, 3; pack undoes it on the way out.
__attribute__((target("avx2,fma"), always_inline)) inline void split(const float *slots, __m256d *re,
                                                                     __m256d *im) {
    const __m256 v = _mm256_loadu_ps(slots);
    const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
    const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
    *re = _mm256_unpacklo_pd(lo, hi);
    *im = _mm256_unpackhi_pd(lo, hi);
}

__attribute__((target("avx2,fma"), always_inline)) inline void pack(float *slots, __m256d re, __m256d im) {
    const __m128 lo = _mm256_cvtpd_ps(_mm256_unpacklo_pd(re, im));
    const __m128 hi = _mm256_cvtpd_ps(_mm256_unpackhi_pd(re, im));
    _mm256_storeu_ps(slots, _mm256_set_m128(hi, lo));
}

// The lanes of bins k … k+3 (lane order 0, 2, 1, 3) that have no direction
// to scale, rebuilt from their angle; out of line, as they are rare.
__attribute__((noinline, cold)) void rebuild_lanes_from_angle(float *driver, const float *channel, int32_t k,
                                                              int lanes, const double *re, const double *im) {
    constexpr int bin_of_lane[4] = {0, 2, 1, 3};
    for (int lane = 0; lane < 4; ++lane)
        if (lanes & (1 << lane))
            rebuild_bin_from_angle(driver, channel, k + bin_of_lane[lane], re[lane], im[lane]);
}

// Bins k … k+3 (1 <= k, k+3 < N/2) in double lanes: the same operations as
// cross_bin, each correctly rounded, so the results are the same bit for bit.
__attribute__((target("avx2,fma"), always_inline)) inline void
cross_four_bins(float *driver, const float *filter, float *channel, int32_t k, float threshold) {
    __m256d a1, b1, a2, b2, held_amplitude, odd;
    split(driver + 2 * k, &a1, &b1);
    split(filter + 2 * k, &a2, &b2);
    split(channel + 2 * k, &held_amplitude, &odd);

    const __m256d driver_squared = _mm256_fmadd_pd(a1, a1, _mm256_mul_pd(b1, b1));
    const __m256d driver_length = _mm256_sqrt_pd(driver_squared);
    const __m256d filter_length = _mm256_sqrt_pd(_mm256_fmadd_pd(a2, a2, _mm256_mul_pd(b2, b2)));
    const __m256d filter_rounded = _mm256_cvtps_pd(_mm256_cvtpd_ps(filter_length));
    const __m256d product = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(driver_length, filter_rounded)));
    const __m256d crossed = _mm256_cmp_pd(filter_length, _mm256_set1_pd(threshold), _CMP_GT_OQ);
    const __m256d amplitude = _mm256_blendv_pd(held_amplitude, product, crossed);

    __m256d scale = filter_rounded;
    if (_mm256_movemask_pd(crossed) != 0xf)
        scale = _mm256_blendv_pd(_mm256_div_pd(amplitude, driver_length), filter_rounded, crossed);
    const __m256d re = _mm256_mul_pd(scale, a1);
    const __m256d im = _mm256_mul_pd(scale, b1);

    const __m256d infinity = _mm256_set1_pd(INFINITY);
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), amplitude);
    const __m256d scaled =
        _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(driver_squared, _mm256_setzero_pd(), _CMP_GT_OQ),
                                    _mm256_cmp_pd(driver_squared, infinity, _CMP_LT_OQ)),
                      _mm256_cmp_pd(magnitude, infinity, _CMP_LT_OQ));

    pack(channel + 2 * k, amplitude, odd);
    pack(driver + 2 * k, re, im);

    const int by_angle = ~_mm256_movemask_pd(scaled) & 0xf;
    if (by_angle != 0) [[unlikely]] {
        alignas(32) double lane_re[4], lane_im[4];
        _mm256_store_pd(lane_re, a1);
        _mm256_store_pd(lane_im, b1);
        rebuild_lanes_from_angle(driver, channel, k, by_angle, lane_re, lane_im);
    }
}

#endif

// The paths, widest first; the choice is made once when the plug-in is loaded.
enum class Path { scalar, avx2, avx512 };
const Path path = cpu_has_avx512() ? Path::avx512 : cpu_has_avx2_fma() ? Path::avx2 : Path::scalar;

// The rings' steps in the widest form this processor runs.
struct RingSteps {
    decltype(&tamberlyn::crosssynth::shift_and_fold_plain) shift_and_fold;
    decltype(&tamberlyn::crosssynth::overlap_add_and_shift_plain) overlap_add_and_shift;
};
#if defined(__x86_64__)
const RingSteps ring_steps = path == Path::avx512
                                 ? RingSteps{tamberlyn::crosssynth::shift_and_fold_avx512,
                                             tamberlyn::crosssynth::overlap_add_and_shift_avx512}
                                 : RingSteps{tamberlyn::crosssynth::shift_and_fold_plain,
                                             tamberlyn::crosssynth::overlap_add_and_shift_plain};
#else
const RingSteps ring_steps{tamberlyn::crosssynth::shift_and_fold_plain,
                           tamberlyn::crosssynth::overlap_add_and_shift_plain};
#endif

}  // namespace

void tamberlyn::crosssynth::rebuild_bin_from_angle(float *driver, const float *channel, int32_t k, double re,
                                                   double im) {
    rebuild_from_angle(re, im, channel[2 * k], &driver[2 * k], &driver[2 * k + 1]);
}

extern "C" void crosssynth_cross_scalar(CrossSynthObject *x, float threshold) {
    if (all_zero(x->driver_spectrum, x->fft_size)) {
        update_amplitudes(x, threshold);
        return;
    }
    const int32_t half = x->half_fft_size;
    float *driver = x->driver_spectrum;
    const float *filter = x->filter_spectrum;
    float *channel = x->channel;
    cross_real_bins(x, threshold);
    for (int32_t k = 1; k < half; ++k)
        channel[2 * k] = cross_bin(driver[2 * k], driver[2 * k + 1], filter[2 * k], filter[2 * k + 1],
                                   threshold, channel[2 * k], &driver[2 * k], &driver[2 * k + 1]);
}

#if defined(__x86_64__)

extern "C" __attribute__((target("avx2,fma"))) void crosssynth_cross_avx2(CrossSynthObject *x,
                                                                          float threshold) {
    if (all_zero(x->driver_spectrum, x->fft_size)) {
        update_amplitudes(x, threshold);
        return;
    }
    const int32_t half = x->half_fft_size;
    float *driver = x->driver_spectrum;
    const float *filter = x->filter_spectrum;
    float *channel = x->channel;
    cross_real_bins(x, threshold);
    int32_t k = 1;
    for (; k + 4 <= half; k += 4) cross_four_bins(driver, filter, channel, k, threshold);
    for (; k < half; ++k)
        channel[2 * k] = cross_bin(driver[2 * k], driver[2 * k + 1], filter[2 * k], filter[2 * k + 1],
                                   threshold, channel[2 * k], &driver[2 * k], &driver[2 * k + 1]);
}

extern "C" void crosssynth_cross_avx512(CrossSynthObject *x, float threshold) {
    if (all_zero(x->driver_spectrum, x->fft_size)) {
        update_amplitudes(x, threshold);
        return;
    }
    cross_real_bins(x, threshold);
    tamberlyn::crosssynth::cross_bins_avx512(x->driver_spectrum, x->filter_spectrum, x->channel,
                                             x->half_fft_size, threshold);
}

#else

extern "C" void crosssynth_cross_avx2(CrossSynthObject *x, float threshold) {
    crosssynth_cross_scalar(x, threshold);
}

extern "C" void crosssynth_cross_avx512(CrossSynthObject *x, float threshold) {
    crosssynth_cross_scalar(x, threshold);
}

#endif

extern "C" void crosssynth_cross(CrossSynthObject *x, float threshold) {
    switch (path) {
    case Path::avx512: crosssynth_cross_avx512(x, threshold); break;
    case Path::avx2: crosssynth_cross_avx2(x, threshold); break;
    case Path::scalar: crosssynth_cross_scalar(x, threshold); break;
    }
}

extern "C" DspWord *crosssynth_perform(DspWord *w) {
    auto *x = reinterpret_cast<CrossSynthObject *>(w[1]);
    const float *driver_in = reinterpret_cast<const float *>(w[2]);
    const float *filter_in = reinterpret_cast<const float *>(w[3]);
    const float *threshold_in = reinterpret_cast<const float *>(w[4]);
    float *out = reinterpret_cast<float *>(w[5]);
    const auto n = static_cast<int32_t>(w[6]);

    if (x->mute || x->fft_size == 0) {
        std::memset(out, 0, static_cast<std::size_t>(n) * sizeof(float));
        return w + 7;
    }

    const float t = x->threshold_connected ? threshold_in[0] : x->threshold;
    const int32_t d = x->vector_size;
    const int32_t fft_size = x->fft_size;
    const int32_t nw = x->window_size;
    x->input_time += d;

    // The outlet may share the driver's buffer: both inputs are read here,
    // before anything is written to the outlet.
    ring_steps.shift_and_fold(x->driver_ring, driver_in, d, x->analysis_window, nw, x->driver_spectrum,
                              fft_size, x->input_time);
    ring_steps.shift_and_fold(x->filter_ring, filter_in, d, x->analysis_window, nw, x->filter_spectrum,
                              fft_size, x->input_time);
    real_fft(fft_size, 1, x->driver_spectrum, &x->fft_tables);
    real_fft(fft_size, 1, x->filter_spectrum, &x->fft_tables);

    const float driver_sum = x->autonorm ? packed_amplitude_sum(x->driver_spectrum, fft_size) : 0.0f;
    crosssynth_cross(x, t);

    // A rebuilt sum of 0 (all stored amplitudes still 0) has no finite ratio,
    // and one that is tiny beside the driver's sum can give a multiplier that
    // overflows, or turns the output vector (which carries the tails of
    // earlier frames) into infinities: such frames keep the plain output scale.
    double ratio = 1.0;
    if (x->autonorm && driver_sum > autonorm_floor)
        ratio = driver_sum / static_cast<double>(packed_amplitude_sum(x->driver_spectrum, fft_size));

    real_fft(fft_size, -1, x->driver_spectrum, &x->fft_tables);
    if (ratio == 1.0) {
        ring_steps.overlap_add_and_shift(x->driver_spectrum, fft_size, x->synthesis_window, x->output_ring,
                                         nw, x->input_time, d, x->output_scale, out);
    } else {
        // The multiplier depends on the overlap-added samples that go out.
        overlap_add_frame(x->driver_spectrum, fft_size, x->synthesis_window, x->output_ring, nw,
                          x->input_time);
        float multiplier = x->output_scale;
        const auto scaled = static_cast<float>(x->output_scale * ratio);
        if (std::isfinite(scaled) && std::isfinite(scaled * peak_magnitude(x->output_ring, d)))
            multiplier = scaled;
        for (int32_t j = 0; j < d; ++j) out[j] = multiplier * x->output_ring[j];
        std::memmove(x->output_ring, x->output_ring + d, static_cast<std::size_t>(nw - d) * sizeof(float));
        std::memset(x->output_ring + nw - d, 0, static_cast<std::size_t>(d) * sizeof(float));
    }

    x->input_time %= nw;
    return w + 7;
}
