// Playback by inverse FFT: each hop's stored frame becomes one spectrum,
// one inverse transform and one windowed overlap-add, in place of an
// oscillator per bin; much cheaper per sample at large FFT sizes.
#include <cmath>
#include <cstring>

#include "objects/sampler/sampler.h"
#include "toolkit/real_fft.h"
#include "toolkit/windows.h"

namespace {

constexpr int32_t table_mask = SAMPLER_TABLE_LENGTH - 1;
// Three quarters of a turn on: table[i + 3L/4] = N·cos(θ + 3π/2) = N·sin θ.
constexpr int32_t sine_offset = 3 * SAMPLER_TABLE_LENGTH / 4;

// The phase `steps` cosine-table steps on from `phase`, in [0, L).
float advance(float phase, double steps) {
    constexpr double length = SAMPLER_TABLE_LENGTH;
    double p = phase + steps;
    p -= length * std::floor(p * (1.0 / length));
    const auto stored = static_cast<float>(p);
    return stored >= 0.0f && stored < static_cast<float>(length) ? stored : 0.0f;  // L from rounding, NaN: 0
}

// Spectrum entries of bin j at amplitude a and phase p: a·cos and −a·sin of
// the phase, so the inverse transform gives a·cos(2π·i·j/N + phase) (scaled
// by N through the table, undone by the window). DC has no sine slot and
// counts half in the inverse.
void put_bin(float *spectrum, const float *table, int32_t j, float a, float phase) {
    const auto i = static_cast<int32_t>(phase);
    if (j == 0) {
        spectrum[0] = 2.0f * a * table[i];
        return;
    }
    spectrum[2 * j] = a * table[i];
    spectrum[2 * j + 1] = -a * table[(i + sine_offset) & table_mask];
}

// Moves the band bins of `source` above the threshold to about bin k × t
// (t ≥ 0) in synth_bins, amplitudes summed and frequencies (× t) averaged by
// amplitude; bins that land at or beyond N/2, or whose frequency does, are
// dropped, as the bank drops oscillators at or above half the rate.
void move_bins(SamplerObject *x, const float *source, float t) {
    const int32_t half = x->half_fft_size;
    float *bins = x->synth_bins;
    std::memset(bins, 0, sizeof(float) * (2 * half + 2));
    const float nyquist = 0.5f * static_cast<float>(x->sampling_rate);
    const float top = static_cast<float>(half) - 0.5f;
    for (int32_t k = x->low_bin; k < x->high_bin; ++k) {
        const float a = source[2 * k];
        if (!(a > x->threshold) || !std::isfinite(a)) continue;
        const float f = source[2 * k + 1] * t;
        if (!(std::fabs(f) < nyquist)) continue;
        // The bin moves by its own frequency's shift, so the bins of one
        // partial move together and keep the shape of their lobe.
        int32_t j = k;
        if (t != 1.0f) {
            const float at = static_cast<float>(k) + (f - source[2 * k + 1]) / x->fundamental;
            if (!(at >= -0.5f && at < top)) continue;
            j = static_cast<int32_t>(at + 0.5f);
        }
        bins[2 * j] += a;
        bins[2 * j + 1] += a * f;
    }
    for (int32_t j = 0; j < half; ++j)
        if (bins[2 * j] > 0.0f) bins[2 * j + 1] /= bins[2 * j];
}

// Every sounding bin advances by its own frequency over the hop.
void free_phases(SamplerObject *x, double steps_per_hz) {
    const float *bins = x->synth_bins;
    for (int32_t j = 0; j < x->half_fft_size; ++j) {
        const float a = bins[2 * j];
        if (a > 0.0f) {
            x->synth_phase[j] = advance(x->synth_phase[j], bins[2 * j + 1] * steps_per_hz);
            put_bin(x->synth_spectrum, x->cosine_table, j, a, x->synth_phase[j]);
        }
    }
}

// Each peak advances by its own frequency; the bins of its region (up to the
// lowest bin between it and the next peak) take its phase, the relation the
// analysis window gives the bins of one steady sinusoid, so a partial sounds
// whole instead of as neighbouring bins beating.
void locked_phases(SamplerObject *x, int32_t peaks, double steps_per_hz) {
    const float *bins = x->synth_bins;
    for (int32_t p = 0; p < peaks; ++p) {
        const int32_t b = x->peak_bin[p];
        x->synth_phase[b] = advance(x->synth_phase[b], bins[2 * b + 1] * steps_per_hz);
    }
    int32_t p = 0;
    int32_t valley = -1;  // the bin where the region of peak p + 1 begins
    for (int32_t j = 0; j < x->half_fft_size; ++j) {
        if (p + 1 < peaks && j > x->peak_bin[p] && valley < 0) {
            valley = j;
            for (int32_t i = j; i < x->peak_bin[p + 1]; ++i)
                if (bins[2 * i] < bins[2 * valley]) valley = i;
        }
        if (valley >= 0 && j >= valley) {
            ++p;
            valley = -1;
        }
        const float a = bins[2 * j];
        if (a > 0.0f) {
            x->synth_phase[j] = x->synth_phase[x->peak_bin[p]];
            put_bin(x->synth_spectrum, x->cosine_table, j, a * x->synth_locked_gain, x->synth_phase[j]);
        }
    }
}

}  // namespace

extern "C" {

int32_t sampler_synth_length(int32_t n, int32_t d) {
    if (!real_fft_is_size(n) || d < 1) return 0;
    const int32_t s = n >= 2 * d ? n : 2 * n;
    return s <= SAMPLER_SYNTH_CAPACITY ? s : 0;
}

void sampler_prepare_synthesis(SamplerObject *x) {
    const int32_t n = x->fft_size;
    const int32_t d = x->vector_size;
    const int32_t s = sampler_synth_length(n, d);
    x->synth_state = SAMPLER_SYNTH_OFF;
    x->synth_run = 0;
    x->synth_idle = 0;
    x->synth_length = 0;
    std::memset(x->synth_phase, 0, sizeof(float) * (n / 2 + 1));
    std::memset(x->synth_accum, 0, sizeof(float) * SAMPLER_SYNTH_CAPACITY);
    std::memset(x->synth_weight, 0, sizeof(float) * SAMPLER_SYNTH_CAPACITY);
    if (s == 0) return;

    // A Hann window of S samples, centred on the frame's phase reference
    // (spectrum sample 0, read from S/2 on). The accumulator serves as the
    // builder's other window.
    make_hann_windows(x->synth_accum, x->synth_window, s, s, 0, 0);
    std::memset(x->synth_accum, 0, sizeof(float) * s);
    // Bins of unrelated phases (the bank's case: every oscillator on its own)
    // each play at their amplitude when the window, overlapped at the hop,
    // sums to 1/N (the table carries N). The bins of a steady partial in
    // phase, as locked ones are, give back the analysis window folded into N
    // samples about its centre, × N/2 (mean 1, since the window sums to 2):
    // its product with the synthesis window sums higher, and locked bins are
    // scaled down by the ratio so that the partial plays at its recorded
    // amplitude.
    float *shape = x->synth_spectrum;
    std::memset(shape, 0, sizeof(float) * n);
    const int32_t nw = x->window_size;
    for (int32_t i = 0; i < nw; ++i) {
        const int32_t j = ((i - nw / 2) % n + n) % n;
        shape[j] += 0.5f * static_cast<float>(n) * x->analysis_window[i];
    }
    double coherent = 0.0, flat = 0.0;
    for (int32_t o = 0; o < s; ++o) {
        coherent += static_cast<double>(shape[((o - s / 2) % n + n) % n]) * x->synth_window[o];
        flat += x->synth_window[o];
    }
    std::memset(shape, 0, sizeof(float) * n);
    if (!(flat > 0.0)) return;
    for (int32_t o = 0; o < s; ++o)
        x->synth_window[o] = static_cast<float>(x->synth_window[o] * d / (flat * n));
    x->synth_weight_sum = static_cast<float>(1.0 / n);
    x->synth_locked_gain = coherent > 0.0 ? static_cast<float>(flat / coherent) : 1.0f;
    x->synth_length = s;
}

void sampler_synthesize(SamplerObject *x, const float *frame, float pitch) {
    const int32_t n = x->fft_size;
    const float t = std::fabs(pitch / x->pitch_base);
    const float *source = frame;
    if (x->formant && t != 1.0f) {
        std::memcpy(x->playback_channel, frame, sizeof(float) * n);
        sampler_keep_formants(x, frame, x->playback_channel, t);
        source = x->playback_channel;
    }
    move_bins(x, source, t);

    std::memset(x->synth_spectrum, 0, sizeof(float) * n);
    // Phase steps per hop per Hz of (transposed) frequency.
    const double steps_per_hz = static_cast<double>(x->pitch_base) * x->vector_size;
    const int32_t peaks = x->phaselock ? sampler_find_peaks(x, x->synth_bins, 0, x->half_fft_size) : 0;
    if (peaks > 0)
        locked_phases(x, peaks, steps_per_hz);
    else
        free_phases(x, steps_per_hz);

    real_fft(n, -1, x->synth_spectrum, &x->fft_tables);
    const int32_t s = x->synth_length;
    overlap_add_frame(x->synth_spectrum, n, x->synth_window, x->synth_accum, s, -s / 2);
    if (x->synth_state == SAMPLER_SYNTH_FADING)
        for (int32_t o = 0; o < s; ++o) x->synth_weight[o] += x->synth_window[o];
}

}  // extern "C"
