// trembalk~: the per-vector cross synthesis.
#include <cmath>
#include <cstring>

#include "objects/crosssynth/crosssynth.h"
#include "toolkit/real_fft.h"
#include "toolkit/windows.h"

namespace {

// Below this driver amplitude sum autonorm leaves the frame unscaled.
constexpr float autonorm_floor = 1e-7f;

// Sum of hypot over the packed pairs (0,1), (2,3), … (N−2, N−1), accumulated
// in a float; the first pair combines the DC and Nyquist values.
float packed_amplitude_sum(const float *spectrum, int32_t n) {
    float sum = 0.0f;
    for (int32_t k = 0; k < n; k += 2)
        sum = static_cast<float>(sum + std::hypot(static_cast<double>(spectrum[k]),
                                                  static_cast<double>(spectrum[k + 1])));
    return sum;
}

// The largest magnitude among the first count samples.
float peak_magnitude(const float *samples, int32_t count) {
    float peak = 0.0f;
    for (int32_t j = 0; j < count; ++j) peak = std::fmax(peak, std::fabs(samples[j]));
    return peak;
}

// Real and imaginary part of bin k of a packed spectrum; DC and Nyquist are real.
struct Bin {
    double re;
    double im;
};

Bin packed_bin(const float *spectrum, int32_t k, int32_t half) {
    if (k == 0) return {spectrum[0], 0.0};
    if (k == half) return {spectrum[1], 0.0};
    return {spectrum[2 * k], spectrum[2 * k + 1]};
}

// Shifts a time-ordered ring of nw samples d towards the start (the oldest d
// samples drop out), leaving its last d positions for the caller to fill.
void shift_ring(float *ring, int32_t nw, int32_t d) {
    std::memmove(ring, ring + d, static_cast<std::size_t>(nw - d) * sizeof(float));
}

}  // namespace

// Bin N/2 reads the driver's Nyquist slot before it is rewritten, since the
// loop ascends and bins below N/2 never write slot 1.
extern "C" void crosssynth_cross(CrossSynthObject *x, float t) {
    const int32_t half = x->half_fft_size;
    float *driver = x->driver_spectrum;
    float *channel = x->channel;
    for (int32_t k = 0; k <= half; ++k) {
        const Bin d = packed_bin(driver, k, half);
        const Bin f = packed_bin(x->filter_spectrum, k, half);
        const double g = std::hypot(f.re, f.im);
        if (g > t)
            channel[2 * k] =
                static_cast<float>(std::hypot(d.re, d.im) * static_cast<float>(g));
        const double phase = -std::atan2(d.im, d.re);
        channel[2 * k + 1] = static_cast<float>(phase);
        const double amplitude = channel[2 * k];
        if (k == 0) {
            driver[0] = static_cast<float>(amplitude * std::cos(phase));
        } else if (k == half) {
            driver[1] = static_cast<float>(amplitude * std::cos(phase));
        } else {
            driver[2 * k] = static_cast<float>(amplitude * std::cos(phase));
            driver[2 * k + 1] = static_cast<float>(-amplitude * std::sin(phase));
        }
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
    shift_ring(x->driver_ring, nw, d);
    shift_ring(x->filter_ring, nw, d);
    std::memcpy(x->driver_ring + nw - d, driver_in, static_cast<std::size_t>(d) * sizeof(float));
    std::memcpy(x->filter_ring + nw - d, filter_in, static_cast<std::size_t>(d) * sizeof(float));

    fold_frame(x->driver_ring, x->analysis_window, nw, x->driver_spectrum, fft_size, x->input_time);
    fold_frame(x->filter_ring, x->analysis_window, nw, x->filter_spectrum, fft_size, x->input_time);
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
    overlap_add_frame(x->driver_spectrum, fft_size, x->synthesis_window, x->output_ring, nw,
                      x->input_time);

    float multiplier = x->output_scale;
    if (ratio != 1.0) {
        const auto scaled = static_cast<float>(x->output_scale * ratio);
        if (std::isfinite(scaled) && std::isfinite(scaled * peak_magnitude(x->output_ring, d)))
            multiplier = scaled;
    }

    for (int32_t j = 0; j < d; ++j) out[j] = multiplier * x->output_ring[j];
    shift_ring(x->output_ring, nw, d);
    std::memset(x->output_ring + nw - d, 0, static_cast<std::size_t>(d) * sizeof(float));

    x->input_time %= nw;
    return w + 7;
}
