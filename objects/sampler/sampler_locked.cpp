// Phase-locked playback: one oscillator per spectral peak, carried from
// vector to vector, so the bins around a partial no longer sound as
// neighbouring oscillators beating against each other; and the spectral
// envelope that formant-keeping transposition holds in place.
#include <cmath>
#include <cstdlib>

#include "objects/sampler/sampler.h"
#include "toolkit/ampfreq.h"
#include "toolkit/constants.h"

namespace {

// The peak bin is the largest of its neighbours, so its sine lies within half
// a bin of the bin's centre; estimates further out (noise, beating partials)
// are read as this offset.
constexpr float largest_offset = 0.75f;

// A long window answers weakly between bins; its correction is held to 12 dB.
constexpr float smallest_response = 0.25f;

// A peak continues a track whose bin is at most this many bins away.
constexpr int32_t largest_jump = 2;

// A peak sounds and anchors the envelope unless it lies more than 30 dB below
// the largest of the two peaks on either side of it: window side lobes (43 dB
// down for this window) and noise between partials neither flicker as
// oscillators of their own nor shape the envelope.
constexpr float prominence_ratio = 0.0316f;

// The peak-bin amplitude of a unit sine `offset` bins from the bin's centre.
float response_at(const SamplerObject *x, float offset) {
    float d = std::fabs(offset);
    if (!(d < largest_offset)) d = largest_offset;  // NaN too
    const float at = d * static_cast<float>(SAMPLER_RESPONSE_STEPS);
    const auto i = static_cast<int32_t>(at);
    const float r = x->window_response[i] +
                    (at - static_cast<float>(i)) * (x->window_response[i + 1] - x->window_response[i]);
    return r > smallest_response ? r : smallest_response;
}

// Collects the local maxima of bins lo … hi − 1 (hi at most N/2) above the
// threshold, each with the amplitude and frequency of the sine it stands for.
// A maximum is larger than the bin below and not smaller than the bin above,
// so no two peaks are neighbours and a frame of N/2 bins has at most N/4.
int32_t pick_peaks(SamplerObject *x, const float *frame, int32_t lo, int32_t hi) {
    int32_t count = 0;
    for (int32_t k = lo; k < hi; ++k) {
        const float a = frame[2 * k];
        if (!(a > x->threshold) || !std::isfinite(a)) continue;
        const float below = k > 0 ? frame[2 * k - 2] : 0.0f;
        if (!(a > below) || !(a >= frame[2 * k + 2])) continue;
        const float f = frame[2 * k + 1];
        if (!std::isfinite(f)) continue;
        x->peak_bin[count] = k;
        x->peak_freq[count] = f;
        x->peak_amp[count] = a / response_at(x, f / x->fundamental - static_cast<float>(k));
        ++count;
    }
    return count;
}

// Whether peak p of `peaks` stands out from its neighbours (prominence_ratio).
bool prominent(const SamplerObject *x, int32_t p, int32_t peaks) {
    float neighbours = 0.0f;
    for (int32_t q = p - 2; q <= p + 2; ++q)
        if (q != p && q >= 0 && q < peaks && x->peak_amp[q] > neighbours) neighbours = x->peak_amp[q];
    return x->peak_amp[p] >= prominence_ratio * neighbours;
}

// The envelope's anchors: the prominent peaks, in ascending frequency, as
// (Hz, log amplitude) points joined by straight lines.
void build_envelope(SamplerObject *x, int32_t peaks) {
    int32_t count = 0;
    for (int32_t p = 0; p < peaks; ++p) {
        const float f = x->peak_freq[p];
        if (!prominent(x, p, peaks)) continue;
        if (count > 0 && !(f > x->envelope_freq[count - 1])) continue;
        x->envelope_freq[count] = f;
        x->envelope_level[count] = std::log(x->peak_amp[p]);
        ++count;
    }
    x->envelope_count = count;
}

// The envelope's log amplitude at f Hz, held flat beyond the outer anchors.
// Requires at least one anchor and a finite f.
float envelope_at(const SamplerObject *x, float f) {
    const float *freq = x->envelope_freq;
    const float *level = x->envelope_level;
    int32_t hi = x->envelope_count - 1;
    if (f <= freq[0]) return level[0];
    if (f >= freq[hi]) return level[hi];
    int32_t lo = 0;
    while (hi - lo > 1) {
        const int32_t mid = (lo + hi) / 2;
        if (freq[mid] <= f)
            lo = mid;
        else
            hi = mid;
    }
    return level[lo] + (f - freq[lo]) / (freq[hi] - freq[lo]) * (level[hi] - level[lo]);
}

// The factor that moves a component at f Hz, transposed by `transposition`,
// back under the envelope: envelope(f × transposition) / envelope(f).
float formant_gain(const SamplerObject *x, float f, float transposition) {
    const float to = f * transposition;
    if (x->envelope_count == 0 || !std::isfinite(to)) return 1.0f;
    return std::exp(envelope_at(x, to) - envelope_at(x, f));
}

// Where a new track starts in the table: a phase quadratic in its bin, so
// that partials that start together (a note's harmonics, every partial after
// a jump) do not all start in phase and pile up into one tall peak per period.
float start_position(const SamplerObject *x, int32_t bin) {
    const double b = bin;
    const double turns = b * b * 0.6180339887498949;
    const auto position = static_cast<float>((turns - std::floor(turns)) * x->table_length);
    return position < static_cast<float>(x->table_length) ? position : 0.0f;  // rounding may reach L
}

// Lays out this vector's oscillators: each peak continues the nearest
// untaken track within largest_jump bins (unless the next peak is nearer to
// it) or starts silent at its own frequency; a track no peak continues fades
// out at its frequency. Tracks and peaks are in ascending bin order.
int32_t assign_slots(SamplerObject *x, int32_t peaks, float pitch) {
    const int32_t tracks = x->track_count;
    int32_t slots = 0;
    int32_t t = 0;
    const auto fade_out = [&](int32_t i) {
        x->slot_frame[2 * slots] = 0.0f;
        x->slot_frame[2 * slots + 1] = x->track_freq[i];
        x->slot_last_amp[slots] = x->track_amp[i];
        x->slot_last_freq[slots] = x->track_freq[i];
        x->slot_position[slots] = x->track_position[i];
        x->slot_bin[slots] = -1;
        ++slots;
    };
    for (int32_t p = 0; p < peaks; ++p) {
        const int32_t bin = x->peak_bin[p];
        while (t < tracks && x->track_bin[t] < bin - largest_jump) fade_out(t++);
        const float increment = x->peak_freq[p] * pitch;
        x->slot_frame[2 * slots] = x->peak_amp[p];
        x->slot_frame[2 * slots + 1] = increment;
        x->slot_bin[slots] = bin;
        bool continues = t < tracks && x->track_bin[t] <= bin + largest_jump;
        if (continues && p + 1 < peaks &&
            std::abs(x->peak_bin[p + 1] - x->track_bin[t]) < std::abs(bin - x->track_bin[t]))
            continues = false;
        if (continues) {
            x->slot_last_amp[slots] = x->track_amp[t];
            x->slot_last_freq[slots] = x->track_freq[t];
            x->slot_position[slots] = x->track_position[t];
            ++t;
        } else {
            x->slot_last_amp[slots] = 0.0f;
            x->slot_last_freq[slots] = increment;
            x->slot_position[slots] = start_position(x, bin);
        }
        ++slots;
    }
    while (t < tracks) fade_out(t++);
    return slots;
}

// Carries the slots that follow a peak into the next vector, in bin order.
void keep_tracks(SamplerObject *x, int32_t slots) {
    int32_t count = 0;
    for (int32_t s = 0; s < slots; ++s) {
        if (x->slot_bin[s] < 0) continue;
        x->track_bin[count] = x->slot_bin[s];
        x->track_amp[count] = x->slot_last_amp[s];
        x->track_freq[count] = x->slot_last_freq[s];
        x->track_position[count] = x->slot_position[s];
        ++count;
    }
    x->track_count = count;
}

}  // namespace

extern "C" {

void sampler_measure_window_response(SamplerObject *x) {
    const int32_t nw = x->window_size;
    const float *w = x->analysis_window;
    const double centre = 0.5 * (nw - 1);
    for (int32_t i = 0; i <= SAMPLER_RESPONSE_STEPS; ++i) {
        // The window is symmetric about its centre, so its transform there is
        // the real sum of w[j]·cos(θ·(j − centre)); the cosine runs by rotation.
        const double theta =
            toolkit_two_pi_stored * i / (static_cast<double>(SAMPLER_RESPONSE_STEPS) * x->fft_size);
        const double step_cos = std::cos(theta);
        const double step_sin = std::sin(theta);
        double c = std::cos(theta * centre);
        double s = -std::sin(theta * centre);
        double sum = 0.0;
        for (int32_t j = 0; j < nw; ++j) {
            sum += w[j] * c;
            const double next = c * step_cos - s * step_sin;
            s = s * step_cos + c * step_sin;
            c = next;
        }
        x->window_response[i] = static_cast<float>(0.5 * std::fabs(sum));
    }
}

int32_t sampler_locked_frame(const SamplerObject *x, int32_t i) {
    if (i >= x->first_full_frame) return i;
    return x->first_full_frame < x->frame_count ? x->first_full_frame : x->frame_count - 1;
}

void sampler_fade_bins(SamplerObject *x) {
    float *channel = x->playback_channel;
    for (int32_t k = x->low_bin; k < x->high_bin; ++k) {
        channel[2 * k] = 0.0f;
        channel[2 * k + 1] = x->osc_last_freq[k];
    }
    // A negative threshold lets each bin ramp down to 0; silent bins add nothing.
    oscillator_bank(channel, x->output_ring, x->vector_size, x->interpolation_step, x->osc_last_freq,
                    x->osc_last_amp, x->osc_table_position, x->cosine_table, x->table_length, -1.0f,
                    x->low_bin, x->high_bin);
    x->track_count = 0;
}

void sampler_fade_tracks(SamplerObject *x) {
    const int32_t slots = assign_slots(x, 0, 0.0f);
    oscillator_bank(x->slot_frame, x->output_ring, x->vector_size, x->interpolation_step, x->slot_last_freq,
                    x->slot_last_amp, x->slot_position, x->cosine_table, x->table_length, -1.0f, 0, slots);
    x->track_count = 0;
}

void sampler_play_locked(SamplerObject *x, const float *frame, float pitch) {
    const float transposition = pitch / x->pitch_base;
    // With formant keeping the envelope comes from the whole frame; only the
    // band's prominent peaks sound. A first pass marks the others (bin −1),
    // so every peak is judged among all of them.
    const bool shaping = x->formant && transposition != 1.0f;
    const int32_t all =
        shaping ? pick_peaks(x, frame, 0, x->half_fft_size) : pick_peaks(x, frame, x->low_bin, x->high_bin);
    if (shaping) build_envelope(x, all);
    for (int32_t p = 0; p < all; ++p)
        if (!prominent(x, p, all)) x->peak_bin[p] = -1;
    int32_t peaks = 0;
    for (int32_t p = 0; p < all; ++p) {
        const int32_t bin = x->peak_bin[p];
        if (bin < x->low_bin || bin >= x->high_bin) continue;
        const float f = x->peak_freq[p];
        x->peak_bin[peaks] = bin;
        x->peak_freq[peaks] = f;
        x->peak_amp[peaks] = shaping ? x->peak_amp[p] * formant_gain(x, f, transposition) : x->peak_amp[p];
        ++peaks;
    }
    const int32_t slots = assign_slots(x, peaks, pitch);
    // Every slot sounds, fading ones down to 0: the threshold acted on the peaks.
    oscillator_bank(x->slot_frame, x->output_ring, x->vector_size, x->interpolation_step, x->slot_last_freq,
                    x->slot_last_amp, x->slot_position, x->cosine_table, x->table_length, -1.0f, 0, slots);
    keep_tracks(x, slots);
}

int32_t sampler_find_peaks(SamplerObject *x, const float *frame, int32_t lo, int32_t hi) {
    const int32_t all = pick_peaks(x, frame, lo, hi);
    // Judged among all of them first, then compacted.
    for (int32_t p = 0; p < all; ++p)
        if (!prominent(x, p, all)) x->peak_bin[p] = -1;
    int32_t peaks = 0;
    for (int32_t p = 0; p < all; ++p) {
        if (x->peak_bin[p] < 0) continue;
        x->peak_bin[peaks] = x->peak_bin[p];
        x->peak_amp[peaks] = x->peak_amp[p];
        x->peak_freq[peaks] = x->peak_freq[p];
        ++peaks;
    }
    return peaks;
}

void sampler_keep_formants(SamplerObject *x, const float *frame, float *channel, float transposition) {
    if (transposition == 1.0f) return;
    const int32_t peaks = pick_peaks(x, frame, 0, x->half_fft_size);
    build_envelope(x, peaks);
    if (x->envelope_count == 0) return;
    // Each bin takes the gain of the peak whose region holds it, so that all
    // the bins of one partial move together; regions meet at the lowest bin
    // between two peaks.
    int32_t p = 0;
    while (p + 1 < peaks && x->peak_bin[p + 1] <= x->low_bin) ++p;
    float gain = formant_gain(x, x->peak_freq[p], transposition);
    int32_t valley = -1;  // the bin where the region of peak p + 1 begins
    for (int32_t k = x->low_bin; k < x->high_bin; ++k) {
        if (p + 1 < peaks && k > x->peak_bin[p] && valley < 0) {
            valley = k;
            for (int32_t j = k; j < x->peak_bin[p + 1]; ++j)
                if (frame[2 * j] < frame[2 * valley]) valley = j;
        }
        if (valley >= 0 && k >= valley) {
            ++p;
            gain = formant_gain(x, x->peak_freq[p], transposition);
            valley = -1;
        }
        if (channel[2 * k] > x->threshold) channel[2 * k] *= gain;
    }
}

}  // extern "C"
