// One signal vector: silence, recording, pass-through or playback.
#include <cmath>
#include <cstring>

#include "objects/sampler/sampler.h"
#include "toolkit/ampfreq.h"
#include "toolkit/real_fft.h"
#include "toolkit/windows.h"

namespace {

// Takes the vector into the input ring and, while the store has room,
// analyses it into the next frame. Returns the record-sync value.
float record_vector(SamplerObject *x, const float *input, float *output, int32_t time) {
    const int32_t d = x->vector_size;
    const int32_t n = x->fft_size;
    const int32_t nw = x->window_size;
    float *ring = x->input_ring;
    std::memmove(ring, ring + d, sizeof(float) * (nw - d));
    std::memcpy(ring + nw - d, input, sizeof(float) * d);
    x->ring_fill = x->ring_fill < nw - d ? x->ring_fill + d : nw;
    if (x->playthrough) {
        for (int32_t k = 0; k < d; ++k) output[k] = 0.5f * ring[n - d + k];
    } else {
        std::memset(output, 0, sizeof(float) * d);
    }
    fold_frame(ring, x->analysis_window, nw, x->fft_buffer, n, time);
    real_fft(n, 1, x->fft_buffer, &x->fft_tables);

    const int32_t p = x->frames_recorded;
    float sync = static_cast<float>(p) / static_cast<float>(x->frame_count);
    if (p < x->frame_count) {
        if (p == 0 || x->ring_fill < nw) x->first_full_frame = x->ring_fill < nw ? p + 1 : p;
        x->frames_recorded = p + 1;
        convert_to_ampfreq(x->fft_buffer, x->frames[p], x->half_fft_size, x->last_phase, x->fundamental,
                           x->freq_factor);
    } else {
        sync = 1.0f;
        x->recording = 0;
        if (x->verbose) post("quellory: data acquisition completed");
    }
    x->nothing_recorded = 0;
    return sync;
}

// The read location modulo the store, non-negative, in bounded time. A
// location that rounds up to the store length after the wrap reads frame 0.
float wrap_location(float location, float count) {
    if (location >= count || location < 0.0f) {
        location = std::fmod(location, count);
        if (location < 0.0f) location += count;
        if (location >= count) location = 0.0f;
    }
    return location;
}

// Adds one vector of store frame `index` into output_ring[0 … D−1]: through
// the oscillator bank bin by bin, or with `phaselock` one oscillator per peak.
void play_bank(SamplerObject *x, int32_t index, float pitch) {
    const float *frame = x->frames[index];
    // A change of mode cross-fades over one vector: what the other mode left sounding fades out.
    if (x->phaselock) {
        if (!x->locked_playing) sampler_fade_bins(x);
        x->locked_playing = 1;
        sampler_play_locked(x, x->frames[sampler_locked_frame(x, index)], pitch);
    } else {
        if (x->locked_playing) sampler_fade_tracks(x);
        x->locked_playing = 0;
        float *channel = x->playback_channel;
        std::memcpy(channel, frame, sizeof(float) * x->fft_size);
        if (x->formant) sampler_keep_formants(x, frame, channel, pitch / x->pitch_base);
        // Frequencies in Hz become cosine-table increments per sample.
        for (int32_t k = x->low_bin; k < x->high_bin; ++k) channel[2 * k + 1] *= pitch;
        oscillator_bank(channel, x->output_ring, x->vector_size, x->interpolation_step, x->osc_last_freq,
                        x->osc_last_amp, x->osc_table_position, x->cosine_table, x->table_length,
                        x->threshold, x->low_bin, x->high_bin);
    }
}

// One vector while the inverse-FFT playback is on (`synthesis`) or its last
// frames are still sounding. Switching either way cross-fades: the bank
// sounds under the complement of the overlapped frames' window sum, so the
// two always add up to one, until the frames overlap fully (then the bank
// stops, silenced) or the last frame has played out (then the bank alone
// plays on, from silence, exactly as without this path).
void play_synthesis(SamplerObject *x, float *output, int32_t index, float pitch, bool synthesis) {
    const int32_t d = x->vector_size;
    const int32_t s = x->synth_length;
    const int32_t overlap = (s + d - 1) / d;  // vectors one frame spans
    float *weight = x->synth_weight;
    if (synthesis) {
        if (x->synth_state == SAMPLER_SYNTH_OFF) {
            std::memset(x->synth_phase, 0, sizeof(float) * (x->half_fft_size + 1));
            x->synth_state = SAMPLER_SYNTH_FADING;
            x->synth_run = 0;
        }
        const int32_t frame = x->phaselock ? sampler_locked_frame(x, index) : index;
        sampler_synthesize(x, x->frames[frame], pitch);
        x->synth_idle = 0;
        if (x->synth_run < overlap) ++x->synth_run;
        if (x->synth_state == SAMPLER_SYNTH_FADING && x->synth_run >= overlap) {
            // The frames now cover every sample: the bank falls silent and starts from silence later.
            x->synth_state = SAMPLER_SYNTH_FULL;
            std::memset(x->osc_last_amp, 0, sizeof(float) * (x->fft_size + 1));
            x->track_count = 0;
        }
    } else {
        if (x->synth_state == SAMPLER_SYNTH_FULL) {
            // The window sum that the frames already added leave ahead: every earlier vector added one.
            // weight[o] = Σ window[o + i·D] over i ≥ 1, as running sums from the end.
            for (int32_t o = s - 1; o >= 0; --o)
                weight[o] = o + d < s ? x->synth_window[o + d] + weight[o + d] : 0.0f;
            x->synth_state = SAMPLER_SYNTH_FADING;
        }
        x->synth_run = 0;
        if (++x->synth_idle >= overlap) {
            // Played out: the accumulators are empty and the bank plays alone.
            std::memset(x->synth_accum, 0, sizeof(float) * s);
            std::memset(weight, 0, sizeof(float) * s);
            x->synth_state = SAMPLER_SYNTH_OFF;
            x->synth_idle = 0;
        }
    }

    float *accum = x->synth_accum;
    if (x->synth_state == SAMPLER_SYNTH_FULL) {
        std::memcpy(output, accum, sizeof(float) * d);
    } else {
        play_bank(x, index, pitch);
        float *ring = x->output_ring;
        const float full = 1.0f / x->synth_weight_sum;
        for (int32_t k = 0; k < d; ++k) {
            float gain = 1.0f - weight[k] * full;
            gain = gain < 0.0f ? 0.0f : gain;
            output[k] = accum[k] + gain * x->output_scale * ring[k];
        }
        const int32_t nw = x->window_size;
        std::memmove(ring, ring + d, sizeof(float) * (nw - d));
        std::memset(ring + nw - d, 0, sizeof(float) * d);
        std::memmove(weight, weight + d, sizeof(float) * (s - d));
        std::memset(weight + s - d, 0, sizeof(float) * d);
    }
    std::memmove(accum, accum + d, sizeof(float) * (s - d));
    std::memset(accum + s - d, 0, sizeof(float) * d);
}

// Moves the read point by position and increment and plays one vector of the
// frame it lands on: through the bank, or with `fftsynth` by inverse FFT.
void play_vector(SamplerObject *x, float *output, float increment, float *position, float pitch) {
    const int32_t d = x->vector_size;
    const int32_t nw = x->window_size;
    float h = *position;
    if (h < 0.0f) h = 0.0f;
    if (h > 1.0f) h = 1.0f;
    *position = h;

    const float count = static_cast<float>(x->frame_count);
    float location = x->read_location;
    if (h != x->last_position) {
        x->last_position = h;
        location = count * h;
    }
    location = wrap_location(location + increment, count);
    x->read_location = location;

    const auto index = static_cast<int32_t>(location);
    const bool synthesis = x->fftsynth && x->synth_length > 0;
    if (synthesis || x->synth_state != SAMPLER_SYNTH_OFF) {
        play_synthesis(x, output, index, pitch, synthesis);
        return;
    }
    play_bank(x, index, pitch);
    float *ring = x->output_ring;
    for (int32_t k = 0; k < d; ++k) output[k] = x->output_scale * ring[k];
    std::memmove(ring, ring + d, sizeof(float) * (nw - d));
    std::memset(ring + nw - d, 0, sizeof(float) * d);
}

// A connected control signal's first sample, unless it is not finite.
float control_value(int16_t connected, const float *signal, float current) {
    if (connected && std::isfinite(signal[0])) return signal[0];
    return current;
}

}  // namespace

extern "C" DspWord *sampler_perform(DspWord *w) {
    auto *x = reinterpret_cast<SamplerObject *>(w[1]);
    const auto *input = reinterpret_cast<const float *>(w[2]);
    const auto *increment_signal = reinterpret_cast<const float *>(w[3]);
    const auto *position_signal = reinterpret_cast<const float *>(w[4]);
    const auto *transposition_signal = reinterpret_cast<const float *>(w[5]);
    auto *output = reinterpret_cast<float *>(w[6]);
    auto *sync_output = reinterpret_cast<float *>(w[7]);
    const auto n = static_cast<int32_t>(w[8]);

    float sync = x->sync_value;
    if (x->busy || x->mute) {
        for (int32_t j = 0; j < n; ++j) {
            output[j] = 0.0f;
            sync_output[j] = sync;
        }
        return w + 9;
    }

    // Control inlets are read before any outlet is written: they may share memory.
    const float increment = control_value(x->increment_connected, increment_signal, x->frame_increment);
    float position = control_value(x->position_connected, position_signal, x->frame_position);
    float pitch = x->pitch_increment;
    if (x->transposition_connected) {
        const float signal_pitch = x->pitch_base * transposition_signal[0];
        if (std::isfinite(signal_pitch)) pitch = signal_pitch;
    }
    const int32_t time = x->input_time + x->vector_size;

    if (x->recording) {
        sync = record_vector(x, input, output, time);
    } else if (x->playthrough && x->nothing_recorded) {
        for (int32_t j = 0; j < n; ++j) output[j] = 0.5f * input[j];
    } else {
        play_vector(x, output, increment, &position, pitch);
    }
    for (int32_t j = 0; j < n; ++j) sync_output[j] = sync;

    x->input_time = time % x->window_size;
    x->frame_increment = increment;
    x->pitch_increment = pitch;
    x->frame_position = position;
    x->sync_value = sync;
    return w + 9;
}
