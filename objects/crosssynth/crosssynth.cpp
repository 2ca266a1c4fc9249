// trembalk~: creation, sizing, "dsp", messages and release.
#include "objects/crosssynth/crosssynth.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "objects/common/controls.h"
#include "toolkit/windows.h"

// Sets up and tears down a cross-synthesis object that takes a driver and a filter signal and
// hands their sample vectors to crosssynth_perform. Creation allocates every buffer at its largest
// size, so later size changes only rework the part in use. crosssynth_init derives the sizes,
// clears the rings and spectra and builds the tables; creation, a changed vector size or rate, and
// accepted overlap or window factors all lead to it. Sizes it cannot use are stored as zeros,
// which stand for silence. The class pointer here must be set before crosssynth_new runs.
HostClass *crosssynth_class = nullptr;

namespace {

namespace controls = tamberlyn::controls;

constexpr const char *class_name = "trembalk~";
constexpr int32_t default_overlap = 4;
// A vector is one hop of a frame, so it cannot exceed the largest FFT size.
constexpr int32_t max_vector_size = REAL_FFT_MAX_SIZE;
// crosssynth_init clears n + 2 floats of the channel buffer, a pair for each of the n / 2 + 1
// bins, so the largest FFT needs two floats beyond its size.
constexpr int32_t channel_capacity = REAL_FFT_MAX_SIZE + 2;

// The lower bound matters: 0 would pass the bit test alone. 8 & 7 is 0 and passes; 6 & 5 is 4 and
// fails.
bool is_power_of_two(int64_t value) { return value >= 1 && (value & (value - 1)) == 0; }

// The overlap creation argument: below 1 means the default; any other value
// that is not a size factor is reported and replaced by the default.
int32_t creation_overlap(int32_t argc, Atom *argv) {
    const int32_t overlap = controls::integer_argument(0, argc, argv);
    if (overlap < 1) return default_overlap;
    const controls::FactorVerdict verdict = controls::judge_size_factor(overlap);
    if (verdict != controls::FactorVerdict::accepted) {
        // Reads the argument again so that the message shows the number before truncation: 3.7 is
        // judged as 3 but reported as 3.7.
        controls::report_refused_factor(atom_getfloatarg(0, argc, argv), verdict);
        return default_overlap;
    }
    return overlap;
}

float *allocate_floats(std::size_t count) { return static_cast<float *>(std::calloc(count, sizeof(float))); }

// Every buffer at its capacity, zero-filled; false if any allocation failed
// (those that succeeded stay for crosssynth_free to release).
bool allocate_buffers(CrossSynthObject *x) {
    x->driver_ring = allocate_floats(REAL_FFT_MAX_WINDOW_SIZE);
    x->driver_spectrum = allocate_floats(REAL_FFT_MAX_SIZE);
    x->channel = allocate_floats(channel_capacity);
    x->filter_ring = allocate_floats(REAL_FFT_MAX_WINDOW_SIZE);
    x->filter_spectrum = allocate_floats(REAL_FFT_MAX_SIZE);
    x->analysis_window = allocate_floats(REAL_FFT_MAX_WINDOW_SIZE);
    x->synthesis_window = allocate_floats(REAL_FFT_MAX_WINDOW_SIZE);
    x->output_ring = allocate_floats(REAL_FFT_MAX_WINDOW_SIZE);
    x->fft_tables.trig = allocate_floats(REAL_FFT_MAX_TRIG_LENGTH);
    x->fft_tables.work = static_cast<int32_t *>(std::calloc(REAL_FFT_MAX_WORK_LENGTH, sizeof(int32_t)));
    // All ten allocations are tried before this check, so each pointer is either valid or null
    // when crosssynth_free releases them.
    return x->driver_ring && x->driver_spectrum && x->channel && x->filter_ring && x->filter_spectrum &&
           x->analysis_window && x->synthesis_window && x->output_ring && x->fft_tables.trig &&
           x->fft_tables.work;
}

// Sizes that the perform routine turns into silence.
void set_unusable_sizes(CrossSynthObject *x) {
    x->fft_size = 0;
    x->half_fft_size = 0;
    x->window_size = 0;
    x->input_time = 0;
    x->output_scale = 0.0f;
}

void zero_floats(float *buffer, int64_t count) {
    std::memset(buffer, 0, static_cast<std::size_t>(count) * sizeof(float));
}

}  // namespace

extern "C" {

void *crosssynth_new(const char *, int32_t argc, Atom *argv) {
    auto *x = static_cast<CrossSynthObject *>(newobject(crosssynth_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->header, 3);
    outlet_new(x, "signal");
    x->overlap = creation_overlap(argc, argv);
    const int32_t winfac = controls::integer_argument(1, argc, argv);
    // An absent argument reads as 0 and so becomes 1.
    x->winfac = winfac < 1 ? 1 : winfac;
    // Rate and vector size are provisional: crosssynth_dsp compares them with the driver signal's
    // and sizes the object again if either differs.
    x->sampling_rate = controls::truncate_to_int32(sys_getsr());
    x->host_vector_size = sys_getblksize();
    if (!allocate_buffers(x)) {
        error("%s: out of memory", class_name);
        crosssynth_free(x);
        return nullptr;
    }
    crosssynth_init(x, 0);
    return x;
}

// Needs overlap, winfac and host_vector_size set and the buffers allocated. With `again` nonzero
// the threshold, autonorm and mute settings survive, but the audio held in the rings is still
// cleared. It allocates nothing itself.
void crosssynth_init(CrossSynthObject *x, int16_t again) {
    if (!again) {
        x->threshold = 0.001f;
        x->autonorm = 0;
        x->mute = 0;
    }
    const int32_t d = x->host_vector_size;
    x->vector_size = d;
    if (!is_power_of_two(d) || d > max_vector_size) {
        error("%s: vector size %d is not a power of two from 1 to %d; output is silent", class_name, d,
              max_vector_size);
        set_unusable_sizes(x);
        return;
    }
    const SpectralSizes sizes = cap_spectral_sizes(x->overlap, d, x->winfac);
    if (sizes.fft_size_capped) post("%s: N set to maximum FFT size of %d", class_name, REAL_FFT_MAX_SIZE);
    if (sizes.window_size_capped)
        post("%s: Nw set to maximum window size of %d", class_name, REAL_FFT_MAX_WINDOW_SIZE);
    const int32_t n = sizes.fft_size;
    const int32_t nw = sizes.window_size;
    if (n < 2 || nw < 3) {
        // The real FFT needs two points; a Hann window of two is all zeros.
        error("%s: FFT size %d and window size %d are too small; output is silent", class_name, n, nw);
        set_unusable_sizes(x);
        return;
    }
    x->fft_size = n;
    x->window_size = nw;
    // The time count restarts one whole window before zero, in step with the emptied rings.
    x->input_time = -x->window_size;
    x->half_fft_size = x->fft_size >> 1;
    x->output_scale = static_cast<float>(1.0 / x->fft_size);

    // Only the lengths now in use are cleared; the buffers themselves are larger, and whatever
    // lies beyond was left by earlier sizes.
    zero_floats(x->driver_ring, nw);
    zero_floats(x->filter_ring, nw);
    zero_floats(x->output_ring, nw);
    zero_floats(x->driver_spectrum, n);
    zero_floats(x->filter_spectrum, n);
    zero_floats(x->channel, n + 2);

    init_fft_tables(x->fft_size, &x->fft_tables);
    make_hann_windows(x->analysis_window, x->synthesis_window, x->window_size, x->fft_size, d, 0);
}

void crosssynth_dsp(CrossSynthObject *x, SignalRecord **signals, int16_t *counts) {
    x->threshold_connected = counts[2];
    const SignalRecord *driver = signals[0];
    const int32_t rate = controls::truncate_to_int32(driver->sampling_rate);
    // Restarting audio with the same size and rate skips the rebuild, so the rings keep their
    // contents. A change of rate alone also clears them.
    if (x->host_vector_size != driver->vector_size || x->sampling_rate != rate) {
        x->host_vector_size = driver->vector_size;
        x->sampling_rate = rate;
        crosssynth_init(x, 1);
    }
    // The 6 counts the arguments that follow: the object, three input vectors, the output vector
    // and the vector size. It must change with the list.
    dsp_add(crosssynth_perform, 6, reinterpret_cast<DspWord>(x),
            reinterpret_cast<DspWord>(signals[0]->samples), reinterpret_cast<DspWord>(signals[1]->samples),
            reinterpret_cast<DspWord>(signals[2]->samples), reinterpret_cast<DspWord>(signals[3]->samples),
            static_cast<DspWord>(driver->vector_size));
}

void crosssynth_mute(CrossSynthObject *x, double value) { x->mute = controls::switch_value(value); }

void crosssynth_autonorm(CrossSynthObject *x, double value) { x->autonorm = controls::switch_value(value); }

void crosssynth_overlap(CrossSynthObject *x, double value) {
    // A refused factor leaves both the overlap and the running audio untouched. An accepted one
    // rebuilds even if it equals the current value; 8.9 is taken as 8.
    if (controls::accept_size_factor(value, x->overlap)) crosssynth_init(x, 1);
}

void crosssynth_winfac(CrossSynthObject *x, double value) {
    if (controls::accept_size_factor(value, x->winfac)) crosssynth_init(x, 1);
}

void crosssynth_fftinfo(CrossSynthObject *x) {
    // Guards the division below. With unusable sizes the FFT size is 0, so the line simply reports
    // zeros.
    if (x->overlap == 0) {
        post("zero overlap!");
        return;
    }
    post("%s: FFT size %d, hopsize %d, windowsize %d", class_name, x->fft_size, x->fft_size / x->overlap,
         x->window_size);
}

void crosssynth_float(CrossSynthObject *x, double value) {
    // Inlets count from 0, so this is the third one; numbers arriving at the others are ignored.
    if (x->header.current_inlet == 2) x->threshold = static_cast<float>(value);
}

const PortDescription crosssynth_ports[] = {
    {ASSIST_INLET, 0, "(signal) Driver Sound", PORT_ROLE_SIGNAL, "driver", "Driver"},
    {ASSIST_INLET, 1, "(signal) Filter Sound", PORT_ROLE_SIGNAL, "filter", "Filter"},
    {ASSIST_INLET, 2, "(float/signal) Cross Synthesis Threshold", PORT_ROLE_SIGNAL_OR_NUMBER},
    {ASSIST_OUTLET, PORT_ANY_INDEX, "(signal) Output", PORT_ROLE_SIGNAL, "out", "Output"},
};
const int32_t crosssynth_port_count = sizeof crosssynth_ports / sizeof crosssynth_ports[0];

void crosssynth_assist(CrossSynthObject *, void *, int32_t kind, int32_t index, char *text) {
    write_port_text(crosssynth_ports, crosssynth_port_count, kind, index, text);
}

void crosssynth_free(CrossSynthObject *x) {
    // Must come first: it takes the object out of the signal chain, so the perform routine can no
    // longer run on buffers being freed. The frees accept null, which lets crosssynth_new call
    // this after a partly failed allocation.
    z_dsp_free(&x->header);
    std::free(x->driver_ring);
    std::free(x->driver_spectrum);
    std::free(x->channel);
    std::free(x->filter_ring);
    std::free(x->filter_spectrum);
    std::free(x->analysis_window);
    std::free(x->synthesis_window);
    std::free(x->output_ring);
    std::free(x->fft_tables.trig);
    std::free(x->fft_tables.work);
}

}  // extern "C"
