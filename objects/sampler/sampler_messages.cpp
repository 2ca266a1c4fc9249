// Inlet descriptions, numbers into the control inlets and the settings messages.
#include <cmath>

#include "objects/common/controls.h"
#include "objects/sampler/sampler.h"

namespace {

namespace controls = tamberlyn::controls;

constexpr const char *class_name = "quellory~";

// Just arms the recording: the perform routine then writes one frame per vector from frame 0 and
// clears the flag itself on the first vector that finds the store full. Frames of an earlier take
// stay until overwritten, and a second bang midway starts again at frame 0.
void start_recording(SamplerObject *x) {
    x->recording = 1;
    x->frames_recorded = 0;
    if (x->verbose) post("%s: beginning spectral data acquisition", class_name);
}

}  // namespace

extern "C" {

const PortDescription sampler_ports[] = {
    {ASSIST_INLET, 0, "(signal) Input", PORT_ROLE_SIGNAL, "in", "Input"},
    {ASSIST_INLET, 1, "(signal/float) Frame Increment", PORT_ROLE_SIGNAL_OR_NUMBER},
    {ASSIST_INLET, 2, "(signal/float) Frame Position [0-1]", PORT_ROLE_SIGNAL_OR_NUMBER},
    {ASSIST_INLET, 3, "(signal/float) Transposition Factor", PORT_ROLE_SIGNAL_OR_NUMBER},
    {ASSIST_OUTLET, 0, "(signal) Output", PORT_ROLE_SIGNAL, "out", "Output"},
    {ASSIST_OUTLET, 1, "(signal/float) Record Sync", PORT_ROLE_RECORD_SYNC, "sync", "Record sync"},
};
const int32_t sampler_port_count = sizeof sampler_ports / sizeof sampler_ports[0];

void sampler_assist(SamplerObject *, void *, int32_t kind, int32_t index, char *text) {
    write_port_text(sampler_ports, sampler_port_count, kind, index, text);
}

// A value that is not finite (as a float) changes nothing.
void sampler_float(SamplerObject *x, double value) {
    // current_inlet says which inlet the number came in through; a number into inlet 0 changes
    // nothing.
    switch (x->header.current_inlet) {
    case 1: {
        // Narrowed before the test, since 1e39 is finite as a double but infinite as a float.
        const auto increment = static_cast<float>(value);
        if (std::isfinite(increment)) x->frame_increment = increment;
        break;
    }
    case 2: {
        // A position of 1 gives a location equal to the store length, which wrap_location takes
        // round to the start.
        const auto position = static_cast<float>(value);
        if (std::isfinite(position))
            x->frame_position = position < 0.0f ? 0.0f : position > 1.0f ? 1.0f : position;
        break;
    }
    case 3: {
        // pitch_increment is what playback multiplies each frequency in Hz by to get a
        // cosine-table step, so the factor is folded in here.
        const auto pitch = static_cast<float>(x->pitch_base * value);
        if (std::isfinite(pitch)) x->pitch_increment = pitch;
        break;
    }
    default: break;
    }
}

void sampler_int(SamplerObject *x, int32_t value) { sampler_float(x, value); }

void sampler_bang(SamplerObject *x) { start_recording(x); }

void sampler_acquire_sample(SamplerObject *x) { start_recording(x); }

void sampler_mute(SamplerObject *x, double value) { x->mute = controls::switch_value(value); }

void sampler_playthrough(SamplerObject *x, double value) { x->playthrough = controls::switch_value(value); }

void sampler_verbose(SamplerObject *x, double value) { x->verbose = controls::switch_value(value); }

void sampler_phaselock(SamplerObject *x, double value) { x->phaselock = controls::switch_value(value); }

void sampler_formant(SamplerObject *x, double value) { x->formant = controls::switch_value(value); }

void sampler_fftsynth(SamplerObject *x, double value) { x->fftsynth = controls::switch_value(value); }

void sampler_abs_thresh(SamplerObject *x, double value) {
    if (value < 0) {
        error("illegal value for threshold");
        return;
    }
    x->threshold = static_cast<float>(value);
}

// The edges check each other, so the order of messages matters: to move a band of 0 to 4000 Hz up
// to 5000 to 8000, send high_freq 8000 first, as low_freq 5000 would be refused while the upper
// edge is 4000.
void sampler_low_freq(SamplerObject *x, double value) {
    if (value > x->high_freq || value < 0) {
        error("illegal value for low freq");
        return;
    }
    x->low_freq = static_cast<float>(value);
    update_band_bins(x);
}

// The limit follows the current rate: at 44100 Hz, 22050 passes, while 24000 is refused and the
// old edge kept.
void sampler_high_freq(SamplerObject *x, double value) {
    if (value < x->low_freq || value > 0.5 * x->sampling_rate) {
        error("illegal value for high freq");
        return;
    }
    x->high_freq = static_cast<float>(value);
    update_band_bins(x);
}

void sampler_size(SamplerObject *x, double value) {
    if (value <= 0) return;
    // Kept in seconds: 500 ms becomes 0.5. It is stored before sampler_init, which is not passed
    // the length.
    x->duration = static_cast<float>(value * 0.001);
    sampler_init(x, SAMPLER_INIT_RESIZE);
}

// A refused value skips sampler_init, so the recording survives a mistyped factor.
void sampler_overlap(SamplerObject *x, double value) {
    if (controls::accept_size_factor(value, x->overlap)) sampler_init(x, SAMPLER_INIT_RESIZE);
}

void sampler_winfac(SamplerObject *x, double value) {
    if (controls::accept_size_factor(value, x->winfac)) sampler_init(x, SAMPLER_INIT_WINDOW);
}

// Prints N, the hop N / overlap (D unless N was capped) and the window factor setting.
void sampler_fftinfo(SamplerObject *x) {
    // Guards the division by overlap below.
    if (x->overlap == 0) {
        post("zero overlap!");
        return;
    }
    post("%s: FFT size %d, hopsize %d, winfac %d", class_name, x->fft_size, x->fft_size / x->overlap,
         x->winfac);
}

}  // extern "C"
