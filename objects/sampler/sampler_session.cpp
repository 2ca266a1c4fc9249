// The whole state as bytes, for hosts that save sessions (format in sampler.h).
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "objects/common/controls.h"
#include "objects/common/state_bytes.h"
#include "objects/sampler/sampler.h"

namespace {

using tamberlyn::state_bytes::Reader;
using tamberlyn::state_bytes::Writer;

constexpr tamberlyn::state_bytes::Name magic = "quellory~ state";
constexpr int32_t version = 2;                        // 1 is read too: the same without the synthesis part
// Counted in values of four bytes, in the order sampler_state_save writes them: the version; rate,
// vector size, overlap and winfac; duration, both band edges and threshold; n, nw and frames. That
// makes 12.
constexpr int64_t header_values = 1 + 4 + 4 + 3;      // version, settings, sizes
// input_time; seven floats; recording and frames_recorded; eight flags; then ring_fill,
// first_full_frame and track_count: 21. A scalar added to the save must be counted here, or the
// sizes no longer agree.
constexpr int64_t scalar_values = 1 + 7 + 2 + 8 + 3;  // running scalars
constexpr int64_t most_bytes = INT64_C(1) << 40;      // beyond any store a machine holds

constexpr int64_t synth_scalars = 4;  // fftsynth, state, run, idle

// 64-bit, because a store can outgrow 32 bits: 45000 frames of an FFT of 16384 take 45000 x 16386
// x 4 = 2949480000 bytes.
struct Sizes {
    int64_t n, nw, frames, tracks, synth;  // synth: S
};

// Values of the arrays of version 1: the store and the tracks included.
int64_t array_values(const Sizes &s) {
    // The terms follow the writing order: both rings, FFT buffer, playback channel, three
    // oscillator arrays, last_phase, frames, then four values per track. With n = nw = 256, 750
    // frames and no tracks: 512 + 256 + 258 + 771 + 129 + 193500 = 195426.
    return 2 * s.nw + s.n + (s.n + 2) + 3 * (s.n + 1) + (s.n / 2 + 1) + s.frames * (s.n + 2) + 4 * s.tracks;
}

// Values of the synthesis part that version 2 appends.
int64_t synth_values(const Sizes &s) { return synth_scalars + 2 * s.synth + (s.n / 2 + 1); }

int64_t total_bytes(const Sizes &s) {
    return static_cast<int64_t>(sizeof magic) +
           4 * (header_values + scalar_values + array_values(s) + synth_values(s));
}

// Without a store the frame count is taken as 0, whatever frame_count holds, so the save does not
// read frames through a null pointer.
Sizes sizes_of(const SamplerObject *x) {
    return {x->fft_size, x->window_size, x->frames ? x->frame_count : 0, x->track_count, x->synth_length};
}

}  // namespace

extern "C" {

// The result moves with track_count, which playback changes, so ask just before each save.
int64_t sampler_state_size(const void *record) {
    return total_bytes(sizes_of(static_cast<const SamplerObject *>(record)));
}

// Checks the capacity before the first write and returns -1 with the buffer untouched if it falls
// short; otherwise returns the bytes written. The order of the calls below is the format: a change
// here needs the same change in sampler_state_restore and in the counts above.
int64_t sampler_state_save(const void *record, void *bytes, int64_t capacity) {
    const auto *x = static_cast<const SamplerObject *>(record);
    const Sizes s = sizes_of(x);
    const int64_t total = total_bytes(s);
    if (capacity < total) return -1;
    Writer out(bytes);
    out.name(magic);
    out.value(version);
    out.value(x->sampling_rate);
    out.value(x->vector_size);
    out.value(x->overlap);
    out.value(x->winfac);
    out.value(x->duration);
    out.value(x->low_freq);
    out.value(x->high_freq);
    out.value(x->threshold);
    out.value(static_cast<int32_t>(s.n));
    out.value(static_cast<int32_t>(s.nw));
    out.value(static_cast<int32_t>(s.frames));
    out.value(x->input_time);
    out.value(x->read_location);
    out.value(x->frame_increment);
    out.value(x->frame_position);
    out.value(x->last_position);
    out.value(x->pitch_increment);
    out.value(x->transposition);
    out.value(x->sync_value);
    out.value(x->recording);
    out.value(x->frames_recorded);
    for (int16_t flag : {x->mute, x->nothing_recorded, x->playthrough, x->verbose, x->busy, x->phaselock,
                         x->formant, x->locked_playing})
        out.value(static_cast<int32_t>(flag));
    out.value(x->ring_fill);
    out.value(x->first_full_frame);
    out.value(x->track_count);
    out.floats(x->input_ring, s.nw);
    out.floats(x->output_ring, s.nw);
    out.floats(x->fft_buffer, s.n);
    out.floats(x->playback_channel, s.n + 2);
    out.floats(x->osc_table_position, s.n + 1);
    out.floats(x->osc_last_amp, s.n + 1);
    out.floats(x->osc_last_freq, s.n + 1);
    out.floats(x->last_phase, s.n / 2 + 1);
    for (int64_t frame = 0; frame < s.frames; ++frame) out.floats(x->frames[frame], s.n + 2);
    for (int32_t t = 0; t < x->track_count; ++t) {
        out.value(x->track_bin[t]);
        out.value(x->track_amp[t]);
        out.value(x->track_freq[t]);
        out.value(x->track_position[t]);
    }
    // Appended after the arrays and tracks of version 1, so the older layout stays a prefix and
    // one restore routine serves both.
    for (int32_t value : {static_cast<int32_t>(x->fftsynth), static_cast<int32_t>(x->synth_state),
                          x->synth_run, x->synth_idle})
        out.value(value);
    out.floats(x->synth_accum, s.synth);
    out.floats(x->synth_weight, s.synth);
    out.floats(x->synth_phase, s.n / 2 + 1);
    return total;
}

// Works in two stages: reads and checks the header and scalars without touching the object, then
// stores the settings, rebuilds and fills the arrays. A -1 from the first stage leaves the object
// as it was; one after sampler_init comes with the settings already replaced.
int32_t sampler_state_restore(void *record, const void *bytes, int64_t size) {
    auto *x = static_cast<SamplerObject *>(record);
    if (!bytes || size < 0 || size > most_bytes) return -1;
    Reader in(bytes, size);
    if (!in.name_is(magic)) return -1;
    const auto format = in.value<int32_t>();
    if (format != 1 && format != version) return -1;
    const auto rate = in.value<int32_t>();
    const auto vector_size = in.value<int32_t>();
    const auto overlap = in.value<int32_t>();
    const auto winfac = in.value<int32_t>();
    const auto duration = in.value<float>();
    const auto low_freq = in.value<float>();
    const auto high_freq = in.value<float>();
    const auto threshold = in.value<float>();
    // Braces evaluate their initializers from left to right, so the three reads take n, nw and
    // frames in the order they were written; function arguments would carry no such guarantee.
    Sizes s{in.value<int32_t>(), in.value<int32_t>(), in.value<int32_t>(), 0, 0};
    // The running scalars, read ahead of the checks: the track count sizes the end.
    int32_t integers[3];
    float floats[7];
    int32_t counts[2];
    int32_t flags[8];
    int32_t locked[3];
    integers[0] = in.value<int32_t>();
    for (float &value : floats) value = in.value<float>();
    for (int32_t &value : counts) value = in.value<int32_t>();
    for (int32_t &value : flags) value = in.value<int32_t>();
    for (int32_t &value : locked) value = in.value<int32_t>();
    s.tracks = locked[2];
    if (!in.ok() || rate != x->sampling_rate || vector_size != x->vector_size) return -1;
    // The sizes must be the settings' own, and the bytes must hold them, before anything is rebuilt.
    if (!tamberlyn::controls::is_size_factor(overlap) || !tamberlyn::controls::is_size_factor(winfac) ||
        !(duration > 0.0f && std::isfinite(duration)) || !std::isfinite(low_freq) ||
        !std::isfinite(high_freq) || !std::isfinite(threshold))
        return -1;
    // Derived again from the settings to test the stored sizes: overlap 4, winfac 2 and 64-sample
    // vectors must come with n = 256 and nw = 512.
    const SpectralSizes expected = cap_spectral_sizes(overlap, vector_size, winfac);
    s.synth = sampler_synth_length(expected.fft_size, vector_size);
    const int64_t synth_part = format == 1 ? 0 : synth_values(s);
    // The remaining length must match exactly, so a damaged frame or track count is caught before
    // the rebuild and the array reads below have their bytes. A state saved without a store has 0
    // frames and is refused here.
    if (s.n != expected.fft_size || s.nw != expected.window_size || s.frames < 1 || s.tracks < 0 ||
        s.tracks > SAMPLER_PEAK_CAPACITY || in.left() != 4 * (array_values(s) + synth_part))
        return -1;

    x->overlap = overlap;
    x->winfac = winfac;
    x->duration = duration;
    x->low_freq = low_freq;
    x->high_freq = high_freq;
    x->threshold = threshold;
    sampler_init(x, SAMPLER_INIT_RESIZE);
    // The rebuild works from duration, so its frame count must agree with the saved one before the
    // frames are copied in; a shorter store would be overrun.
    if (x->busy || x->fft_size != s.n || x->window_size != s.nw || x->frame_count != s.frames) return -1;
    x->input_time = integers[0];
    float *float_fields[] = {&x->read_location,   &x->frame_increment, &x->frame_position, &x->last_position,
                             &x->pitch_increment, &x->transposition,   &x->sync_value};
    for (int i = 0; i < 7; ++i) *float_fields[i] = floats[i];
    x->recording = counts[0];
    x->frames_recorded = counts[1];
    int16_t *flag_fields[] = {&x->mute, &x->nothing_recorded, &x->playthrough, &x->verbose,
                              &x->busy, &x->phaselock,        &x->formant,     &x->locked_playing};
    for (int i = 0; i < 8; ++i) *flag_fields[i] = static_cast<int16_t>(flags[i] != 0);
    x->ring_fill = locked[0];
    x->first_full_frame = locked[1];
    x->track_count = static_cast<int32_t>(s.tracks);
    in.floats(x->input_ring, s.nw);
    in.floats(x->output_ring, s.nw);
    in.floats(x->fft_buffer, s.n);
    in.floats(x->playback_channel, s.n + 2);
    in.floats(x->osc_table_position, s.n + 1);
    in.floats(x->osc_last_amp, s.n + 1);
    in.floats(x->osc_last_freq, s.n + 1);
    in.floats(x->last_phase, s.n / 2 + 1);
    for (int64_t frame = 0; frame < s.frames; ++frame) in.floats(x->frames[frame], s.n + 2);
    for (int32_t t = 0; t < x->track_count; ++t) {
        x->track_bin[t] = in.value<int32_t>();
        x->track_amp[t] = in.value<float>();
        x->track_freq[t] = in.value<float>();
        x->track_position[t] = in.value<float>();
    }
    if (format != 1) {
        int32_t synth[synth_scalars];
        // Taken into locals first: the three arrays that follow must be read even if these values
        // turn out unusable.
        for (int32_t &value : synth) value = in.value<int32_t>();
        x->fftsynth = static_cast<int16_t>(synth[0] != 0);
        in.floats(x->synth_accum, s.synth);
        in.floats(x->synth_weight, s.synth);
        in.floats(x->synth_phase, s.n / 2 + 1);
        // A state the sizes cannot have (or not one of the three) starts the synthesis afresh.
        const bool known = synth[1] >= SAMPLER_SYNTH_OFF && synth[1] <= SAMPLER_SYNTH_FULL && synth[2] >= 0 &&
                           synth[3] >= 0 && s.synth > 0;
        if (known) {
            x->synth_state = static_cast<int16_t>(synth[1]);
            x->synth_run = synth[2];
            x->synth_idle = synth[3];
        } else {
            sampler_prepare_synthesis(x);
        }
        // The test is a negated range so that NaN, which fails both comparisons, also becomes 0.
        for (int64_t k = 0; k <= s.n / 2; ++k)
            if (!(x->synth_phase[k] >= 0.0f && x->synth_phase[k] < static_cast<float>(x->table_length)))
                x->synth_phase[k] = 0.0f;
    } else {
        x->fftsynth = 0;
    }
    // Values the object keeps in range; damaged ones are taken back to it.
    if (!(x->read_location >= 0.0f && x->read_location < static_cast<float>(s.frames)))
        x->read_location = 0.0f;
    // record_vector uses this as the index of the next frame; a value equal to s.frames is valid
    // and means a full store.
    if (x->frames_recorded < 0 || x->frames_recorded > s.frames) x->frames_recorded = 0;
    if (x->input_time < -s.nw || x->input_time >= s.nw) x->input_time = -static_cast<int32_t>(s.nw);
    if (x->ring_fill < 0 || x->ring_fill > s.nw) x->ring_fill = 0;
    if (x->first_full_frame < 0 || x->first_full_frame > s.frames) x->first_full_frame = 0;
    // Table positions index the cosine table.
    const auto in_table = [x](float position) {
        return position >= 0.0f && position < static_cast<float>(x->table_length);
    };
    // Runs to s.n inclusive, as the oscillator arrays hold n + 1 values.
    for (int64_t k = 0; k <= s.n; ++k)
        if (!in_table(x->osc_table_position[k])) x->osc_table_position[k] = 0.0f;
    for (int32_t t = 0; t < x->track_count; ++t) {
        if (!in_table(x->track_position[t])) x->track_position[t] = 0.0f;
        // Tracks are kept in ascending bins of the spectrum.
        const int32_t previous = t > 0 ? x->track_bin[t - 1] : 0;
        // Cutting track_count to t also ends the loop, so the tracks before the first bad one are
        // kept: bins 3, 9, 7 leave two tracks.
        if (x->track_bin[t] < previous || x->track_bin[t] > s.n / 2) x->track_count = t;
    }
    return in.ok() ? 0 : -1;
}

}  // extern "C"
