// Creation, sizing, the frame store, the band, "dsp" and release.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "objects/common/controls.h"
#include "objects/sampler/sampler.h"
#include "toolkit/windows.h"
#include "toolkit/constants.h"

HostClass *sampler_class = nullptr;

namespace {

namespace controls = tamberlyn::controls;

constexpr const char *class_name = "quellory~";
constexpr int32_t default_sampling_rate = 44100;
constexpr int32_t default_vector_size = 256;
constexpr double table_length = SAMPLER_TABLE_LENGTH;

// Capacities of the buffers allocated once, at creation.
constexpr size_t bin_state_capacity = REAL_FFT_MAX_SIZE + 1;
constexpr size_t channel_capacity = REAL_FFT_MAX_SIZE + 2;
constexpr size_t phase_capacity = REAL_FFT_MAX_SIZE / 2 + 1;
// The peak store: 13 float arrays (the slot frame counts twice) and 3 int arrays.
constexpr size_t peak_arrays = 16;
// The synthesis store: window, accumulator and window sum of S floats each,
// spectrum (N), moved bins (N + 2) and phases (N/2 + 1).
constexpr size_t synth_floats =
    3 * static_cast<size_t>(SAMPLER_SYNTH_CAPACITY) + REAL_FFT_MAX_SIZE + channel_capacity + phase_capacity;

template <class T>
T *allocate_zeroed(size_t count) {
    return static_cast<T *>(std::calloc(count, sizeof(T)));
}

// Points the peak, envelope, slot and track arrays into the peak store.
void carve_peak_store(SamplerObject *x) {
    float *next = x->peak_store;
    const auto take = [&next](size_t arrays) {
        float *array = next;
        next += arrays * SAMPLER_PEAK_CAPACITY;
        return array;
    };
    x->peak_bin = reinterpret_cast<int32_t *>(take(1));
    x->peak_amp = take(1);
    x->peak_freq = take(1);
    x->envelope_freq = take(1);
    x->envelope_level = take(1);
    x->slot_frame = take(2);
    x->slot_last_amp = take(1);
    x->slot_last_freq = take(1);
    x->slot_position = take(1);
    x->slot_bin = reinterpret_cast<int32_t *>(take(1));
    x->track_bin = reinterpret_cast<int32_t *>(take(1));
    x->track_amp = take(1);
    x->track_freq = take(1);
    x->track_position = take(1);
}

// Points the synthesis arrays into the synthesis store.
void carve_synth_store(SamplerObject *x) {
    float *next = x->synth_store;
    const auto take = [&next](size_t floats) {
        float *array = next;
        next += floats;
        return array;
    };
    x->synth_window = take(SAMPLER_SYNTH_CAPACITY);
    x->synth_accum = take(SAMPLER_SYNTH_CAPACITY);
    x->synth_weight = take(SAMPLER_SYNTH_CAPACITY);
    x->synth_spectrum = take(REAL_FFT_MAX_SIZE);
    x->synth_bins = take(channel_capacity);
    x->synth_phase = take(phase_capacity);
}

void allocate_fixed_buffers(SamplerObject *x) {
    x->cosine_table = allocate_zeroed<float>(SAMPLER_TABLE_LENGTH);
    x->analysis_window = allocate_zeroed<float>(REAL_FFT_MAX_WINDOW_SIZE);
    x->synthesis_window = allocate_zeroed<float>(REAL_FFT_MAX_WINDOW_SIZE);
    x->input_ring = allocate_zeroed<float>(REAL_FFT_MAX_WINDOW_SIZE);
    x->output_ring = allocate_zeroed<float>(REAL_FFT_MAX_WINDOW_SIZE);
    x->osc_table_position = allocate_zeroed<float>(bin_state_capacity);
    x->osc_last_amp = allocate_zeroed<float>(bin_state_capacity);
    x->osc_last_freq = allocate_zeroed<float>(bin_state_capacity);
    x->fft_buffer = allocate_zeroed<float>(REAL_FFT_MAX_SIZE);
    x->playback_channel = allocate_zeroed<float>(channel_capacity);
    x->fft_tables.work = allocate_zeroed<int32_t>(REAL_FFT_MAX_WORK_LENGTH);
    x->fft_tables.trig = allocate_zeroed<float>(REAL_FFT_MAX_TRIG_LENGTH);
    x->last_phase = allocate_zeroed<float>(phase_capacity);
    x->peak_store = allocate_zeroed<float>(peak_arrays * SAMPLER_PEAK_CAPACITY);
    if (x->peak_store) carve_peak_store(x);
    x->synth_store = allocate_zeroed<float>(synth_floats);
    if (x->synth_store) carve_synth_store(x);
}

bool has_fixed_buffers(const SamplerObject *x) {
    return x->cosine_table && x->analysis_window && x->synthesis_window && x->input_ring && x->output_ring &&
           x->osc_table_position && x->osc_last_amp && x->osc_last_freq && x->fft_buffer &&
           x->playback_channel && x->fft_tables.work && x->fft_tables.trig && x->last_phase &&
           x->peak_store && x->synth_store;
}

// Whether releasing a null buffer is posted: it is by the free routine and a
// resize, not when a creation that failed part-way discards what it had.
enum class NullBuffers { posted, silent };

void release(void *buffer, NullBuffers nulls = NullBuffers::posted) {
    if (buffer)
        std::free(buffer);
    else if (nulls == NullBuffers::posted)
        post("free: null memory");
}

void release_frame_store(SamplerObject *x, NullBuffers nulls = NullBuffers::posted) {
    release(x->frames, nulls);
    x->frames = nullptr;
    x->frame_count = 0;
}

void release_all(SamplerObject *x, NullBuffers nulls) {
    z_dsp_free(&x->header);
    release_frame_store(x, nulls);
    for (void *buffer : {static_cast<void *>(x->last_phase), static_cast<void *>(x->fft_tables.work),
                         static_cast<void *>(x->fft_tables.trig), static_cast<void *>(x->analysis_window),
                         static_cast<void *>(x->synthesis_window), static_cast<void *>(x->input_ring),
                         static_cast<void *>(x->fft_buffer), static_cast<void *>(x->output_ring),
                         static_cast<void *>(x->playback_channel), static_cast<void *>(x->cosine_table),
                         static_cast<void *>(x->osc_table_position), static_cast<void *>(x->osc_last_amp),
                         static_cast<void *>(x->osc_last_freq), static_cast<void *>(x->peak_store),
                         static_cast<void *>(x->synth_store)})
        release(buffer, nulls);
}

// Builds an empty store of `frames` frames of N + 2 floats (at least one
// frame): the pointer index followed by the frames, in one zero-filled
// allocation that the free routine releases whole. No frame of it is recorded. A count or size the
// address space cannot hold fails like a refused allocation.
bool build_frame_store(SamplerObject *x, float frames) {
    x->frames = nullptr;
    x->frame_count = 0;
    x->frames_recorded = 0;
    if (!(frames < 2147483648.0f)) return false;
    const int32_t count = frames < 1.0f ? 1 : static_cast<int32_t>(frames);
    const size_t frame_floats = static_cast<size_t>(x->fft_size) + 2;
    size_t frame_bytes, data_bytes, index_bytes, total_bytes;
    if (__builtin_mul_overflow(frame_floats, sizeof(float), &frame_bytes) ||
        __builtin_mul_overflow(frame_bytes, static_cast<size_t>(count), &data_bytes) ||
        __builtin_mul_overflow(sizeof(float *), static_cast<size_t>(count), &index_bytes) ||
        __builtin_add_overflow(index_bytes, data_bytes, &total_bytes))
        return false;
    void *block = std::calloc(1, total_bytes);
    if (!block) return false;
    float **index = static_cast<float **>(block);
    float *data = reinterpret_cast<float *>(index + count);
    for (int32_t i = 0; i < count; ++i) index[i] = data + static_cast<size_t>(i) * frame_floats;
    x->frames = index;
    x->frame_count = count;
    return true;
}

// Counts the band's bins by running sums of the fundamental: the high count
// starts at 1 and the low count at 0, each adding one bin per fundamental
// until the sum reaches its edge. A count beyond the top bin is capped
// afterwards, so counting stops there and an edge of any size ends it.
void count_band_bins(SamplerObject *x) {
    const int32_t top = x->half_fft_size;
    int32_t high = 1;
    float sum = 0.0f;
    if (x->high_freq > 0.0f) {
        do {
            ++high;
            sum += x->fundamental;
        } while (sum < x->high_freq && high <= top);
    }
    int32_t low = 0;
    sum = 0.0f;
    if (x->low_freq > 0.0f) {
        do {
            ++low;
            sum += x->fundamental;
        } while (sum < x->low_freq && low <= top);
    }
    if (high > top) high = top;
    if (low > high) low = high;
    x->high_bin = high;
    x->low_bin = low;
}

// The host's rate truncated toward zero; a rate beyond the 32-bit range reads
// as 0, which sampler_init replaces by the default rate.
int32_t truncated_rate(double rate) {
    if (!(rate > -2147483649.0 && rate < 2147483648.0)) return 0;
    return static_cast<int32_t>(rate);
}

}  // namespace

extern "C" {

void *sampler_new(const char *, int32_t argc, Atom *argv) {
    auto *x = static_cast<SamplerObject *>(newobject(sampler_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->header, 4);
    outlet_new(x, "signal");
    outlet_new(x, "signal");
    x->duration = static_cast<float>(atom_getfloatarg(0, argc, argv) * 0.001);
    x->low_freq = atom_getfloatarg(1, argc, argv);
    x->high_freq = atom_getfloatarg(2, argc, argv);
    x->overlap = controls::integer_argument(3, argc, argv);
    x->winfac = controls::integer_argument(4, argc, argv);
    x->vector_size = sys_getblksize();
    x->sampling_rate = truncated_rate(sys_getsr());
    x->fallback_high_freq = 3000.0f;
    x->vector_size_float = static_cast<float>(x->vector_size);
    x->transposition = 1.0f;
    x->threshold = 0.0f;
    if (x->high_freq == 0.0f) x->high_freq = 4000.0f;
    sampler_init(x, SAMPLER_INIT_CREATE);
    // A store that cannot be had at creation refuses the object, rather
    // than leaving a silent one behind.
    if (!has_fixed_buffers(x) || !x->frames) {
        release_all(x, NullBuffers::silent);
        return nullptr;
    }
    return x;
}

void sampler_init(SamplerObject *x, int16_t mode) {
    x->busy = 1;
    x->nothing_recorded = 1;
    if (!controls::is_size_factor(x->winfac)) x->winfac = 1;
    if (!controls::is_size_factor(x->overlap)) x->overlap = 4;
    if (x->sampling_rate == 0) x->sampling_rate = default_sampling_rate;
    if (x->vector_size == 0) {
        x->vector_size = default_vector_size;
        x->vector_size_float = static_cast<float>(default_vector_size);
    }

    const SpectralSizes sizes = cap_spectral_sizes(x->overlap, x->vector_size, x->winfac);
    if (sizes.fft_size_capped) post("%s: N set to maximum FFT size of %d", class_name, REAL_FFT_MAX_SIZE);
    if (sizes.window_size_capped)
        post("%s: Nw set to maximum window size of %d", class_name, REAL_FFT_MAX_WINDOW_SIZE);
    const int32_t n = sizes.fft_size;
    const int32_t nw = sizes.window_size;
    x->fft_size = n;
    x->window_size = nw;
    x->input_time = -nw;
    x->half_fft_size = n / 2;
    x->read_location = 0.0f;
    x->last_position = 0.0f;
    x->frame_position = 0.0f;
    x->table_length = SAMPLER_TABLE_LENGTH;
    x->output_scale = 1.0f / static_cast<float>(n);

    const float rate = static_cast<float>(x->sampling_rate);
    const float vector_duration = static_cast<float>(x->vector_size) / rate;
    x->pitch_base = static_cast<float>(table_length) / rate;
    x->pitch_increment = x->pitch_base;
    if (x->duration <= 0.0f) x->duration = 1.0f;
    const float frames = x->duration / vector_duration;
    x->recording = 0;

    if (mode == SAMPLER_INIT_CREATE) {
        x->mute = 0;
        x->increment_connected = 0;
        x->position_connected = 0;
        x->sync_value = 0.0f;
        x->playthrough = 0;
        x->verbose = 0;
        x->phaselock = 0;
        x->formant = 0;
        x->fftsynth = 0;
        x->frame_increment = 1.0f;
        allocate_fixed_buffers(x);
        if (!has_fixed_buffers(x)) {
            error("memory error");
            return;
        }
    } else if (mode == SAMPLER_INIT_RESIZE) {
        release_frame_store(x);
    }
    // The window mode keeps the store, unless an earlier failure left none.
    if ((mode != SAMPLER_INIT_WINDOW || !x->frames) && !build_frame_store(x, frames)) {
        error("memory error");
        return;
    }

    std::memset(x->input_ring, 0, sizeof(float) * nw);
    std::memset(x->output_ring, 0, sizeof(float) * nw);
    std::memset(x->last_phase, 0, sizeof(float) * (x->half_fft_size + 1));
    std::memset(x->osc_last_amp, 0, sizeof(float) * (n + 1));
    std::memset(x->osc_last_freq, 0, sizeof(float) * (n + 1));
    std::memset(x->osc_table_position, 0, sizeof(float) * (n + 1));
    std::memset(x->fft_buffer, 0, sizeof(float) * n);
    x->track_count = 0;
    x->envelope_count = 0;
    x->locked_playing = 0;
    x->ring_fill = 0;
    // The window mode keeps the frames, and with them which were recorded from a cold ring.
    if (mode != SAMPLER_INIT_WINDOW) x->first_full_frame = 0;

    if (x->vector_size_float == 0.0f) {
        post("zero vector size - something is really screwed up here!");
        return;
    }
    // Beyond this the capped N is smaller than a vector, which the rings cannot hold.
    if (x->vector_size > REAL_FFT_MAX_SIZE) {
        post("%s: vector size %d exceeds the maximum FFT size of %d; output is silent", class_name,
             x->vector_size, REAL_FFT_MAX_SIZE);
        return;
    }

    // The table depends on N alone. Its entry 0 is N × cos 0 = N exactly (0
    // in a new table), so an entry 0 equal to N means the table is current.
    if (x->cosine_table[0] != static_cast<float>(n))
        for (int32_t i = 0; i < SAMPLER_TABLE_LENGTH; ++i)
            x->cosine_table[i] = static_cast<float>(n * std::cos(toolkit_two_pi_stored * i / table_length));
    x->fundamental = rate / static_cast<float>(n);
    x->freq_factor = static_cast<float>(rate / (toolkit_two_pi_stored * x->vector_size_float));
    if (x->high_freq < x->fundamental) x->high_freq = x->fallback_high_freq;
    count_band_bins(x);
    x->interpolation_step = 1.0f / x->vector_size_float;
    x->pitch_increment = static_cast<float>(table_length) * x->transposition / rate;
    make_hamming_windows(x->analysis_window, x->synthesis_window, nw, n, x->vector_size);
    sampler_measure_window_response(x);
    sampler_prepare_synthesis(x);
    init_fft_tables(n, &x->fft_tables);
    x->busy = 0;
}

void update_band_bins(SamplerObject *x) {
    if (x->fundamental <= 0.0f) {
        x->high_bin = 1;
        error("we're not yet fully initialized. Try turning on DACs first");
        return;
    }
    count_band_bins(x);
}

void sampler_dsp(SamplerObject *x, SignalRecord **signals, int16_t *counts) {
    x->increment_connected = counts[1];
    x->position_connected = counts[2];
    x->transposition_connected = counts[3];
    const SignalRecord *input = signals[0];
    const int32_t rate = truncated_rate(input->sampling_rate);
    if (rate != x->sampling_rate || input->vector_size != x->vector_size) {
        x->sampling_rate = rate;
        x->vector_size = input->vector_size;
        x->vector_size_float = static_cast<float>(input->vector_size);
        if (x->verbose) post("new vsize: %d, new SR:%d", x->vector_size, x->sampling_rate);
        // The store is rebuilt for the new sizes, so a recording cannot survive.
        if (x->frames_recorded > 0)
            post("%s: the recording is discarded, since the vector size or sampling rate changed "
                 "(now %d at %d Hz)",
                 class_name, x->vector_size, x->sampling_rate);
        sampler_init(x, SAMPLER_INIT_RESIZE);
    }
    dsp_add(sampler_perform, 8, reinterpret_cast<DspWord>(x), reinterpret_cast<DspWord>(signals[0]->samples),
            reinterpret_cast<DspWord>(signals[1]->samples), reinterpret_cast<DspWord>(signals[2]->samples),
            reinterpret_cast<DspWord>(signals[3]->samples), reinterpret_cast<DspWord>(signals[4]->samples),
            reinterpret_cast<DspWord>(signals[5]->samples), static_cast<DspWord>(input->vector_size));
}

void sampler_free(SamplerObject *x) { release_all(x, NullBuffers::posted); }

}  // extern "C"
