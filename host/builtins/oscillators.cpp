// phasor~ [FREQ], saw~ [FREQ] [AMPLITUDE] and pulse~ [FREQ] [WIDTH]: three
// oscillators that share one phase accumulator, in cycles from 0 to 1,
// starting at 0. The frequency in Hz comes from the signal on inlet 0,
// sample by sample, when one is connected, else from the last number sent
// there (creation: FREQ, default 0); a negative frequency runs backwards.
//
//   phasor~  the phase itself, a ramp from 0 to 1: a control signal (for
//            positions, scrubbing, table lookup), so it is not band-limited.
//   saw~     a sawtooth rising from -AMPLITUDE to AMPLITUDE, then jumping down (default 1).
//   pulse~   +1 for the first WIDTH of each cycle (0 to 1, default 0.5: a
//            square wave), -1 for the rest; WIDTH from inlet 1, signal or number.
//
// saw~ and pulse~ are heard as sound, so they are band-limited by PolyBLEP:
// each jump of the waveform has a two-sample polynomial step residual
// subtracted around it, which takes out most of the aliasing a naive jump
// folds back below half the sampling rate. "phase P" sets the phase.
#include <cmath>

#include "host/builtins/entries.h"
#include "host/builtins/phase.h"
#include "host/audio_api.h"
#include "host/description.h"

namespace {

HostClass *phasor_class = nullptr;
HostClass *saw_class = nullptr;
HostClass *pulse_class = nullptr;

struct OscillatorObject {
    SignalObjectHeader header;
    double phase;                 // in cycles, 0 to 1
    double frequency;             // Hz, used while no signal is connected to inlet 0
    float amplitude;              // saw~: peak value, default 1
    float width;                  // pulse~: share of the cycle at +1, 0 to 1, default 0.5
    float sampling_rate;          // Hz, from sys_getsr, then from "dsp"
    int16_t frequency_connected;  // nonzero: the frequency comes from inlet 0's signal
    int16_t width_connected;      // pulse~: nonzero: the width comes from inlet 1's signal
};

// The polynomial step residual of a unit downward jump at phase 0, for a
// phase t in [0, 1) that moves `step` cycles per sample (0 < step). Zero
// except within one sample of the jump.
double poly_blep(double t, double step) {
    if (t < step) {
        const double x = t / step;
        return x + x - x * x - 1.0;
    }
    if (t > 1.0 - step) {
        const double x = (t - 1.0) / step;
        return x * x + x + x + 1.0;
    }
    return 0.0;
}

using tamberlyn::builtins::wrapped_phase;

// The phase after one sample; a NaN frequency would stick in it, so it restarts at 0.
double advanced(double phase, double increment) {
    const double next = wrapped_phase(phase + increment);
    return std::isfinite(next) ? next : 0.0;
}

const PortDescription phasor_ports[] = {
    {ASSIST_INLET, PORT_ANY_INDEX, "(signal/float) Frequency in Hz", PORT_ROLE_SIGNAL_OR_NUMBER},
    {ASSIST_OUTLET, PORT_ANY_INDEX, "(signal) Phase 0-1", PORT_ROLE_SIGNAL},
};

const ArgumentDescription phasor_arguments[] = {
    {"", "FREQ", "Hz", "any; negative runs backwards", "0",
     "frequency while no signal is connected to inlet 0"},
    {"float", "FREQ (inlet 0)", "Hz", "any", "", "new frequency"},
    {"phase", "P", "cycles", "0 to 1 (others wrap)", "", "sets the phase"},
};

const PortDescription saw_ports[] = {
    {ASSIST_INLET, PORT_ANY_INDEX, "(signal/float) Frequency in Hz", PORT_ROLE_SIGNAL_OR_NUMBER},
    {ASSIST_OUTLET, PORT_ANY_INDEX, "(signal) Sawtooth", PORT_ROLE_SIGNAL},
};

const ArgumentDescription saw_arguments[] = {
    {"", "FREQ", "Hz", "any; negative runs backwards", "0",
     "frequency while no signal is connected to inlet 0"},
    {"", "AMPLITUDE", "", "any", "1", "peak value"},
    {"float", "FREQ (inlet 0)", "Hz", "any", "", "new frequency"},
    {"phase", "P", "cycles", "0 to 1 (others wrap)", "", "sets the phase"},
    {"amplitude", "A", "", "any", "", "new peak value"},
};

const PortDescription pulse_ports[] = {
    {ASSIST_INLET, 0, "(signal/float) Frequency in Hz", PORT_ROLE_SIGNAL_OR_NUMBER},
    {ASSIST_INLET, 1, "(signal/float) Pulse Width 0-1", PORT_ROLE_SIGNAL_OR_NUMBER},
    {ASSIST_OUTLET, PORT_ANY_INDEX, "(signal) Pulse", PORT_ROLE_SIGNAL},
};

const ArgumentDescription pulse_arguments[] = {
    {"", "FREQ", "Hz", "any; negative runs backwards", "0",
     "frequency while no signal is connected to inlet 0"},
    {"", "WIDTH", "share of the cycle", "0 to 1", "0.5", "time at +1 in each cycle; 0.5 a square wave"},
    {"float", "FREQ (inlet 0)", "Hz", "any", "", "new frequency"},
    {"float", "WIDTH (inlet 1)", "share of the cycle", "0 to 1", "", "new width"},
    {"phase", "P", "cycles", "0 to 1 (others wrap)", "", "sets the phase"},
};

}  // namespace

extern "C" {

static OscillatorObject *oscillator_new(HostClass *object_class, int32_t inlets, int32_t count, Atom *list) {
    auto *x = static_cast<OscillatorObject *>(newobject(object_class));
    if (x == nullptr) return nullptr;
    z_dsp_setup(&x->header, inlets);
    x->frequency = atom_getfloatarg(0, count, list);
    x->amplitude = 1.0f;
    x->width = 0.5f;
    x->sampling_rate = sys_getsr();
    outlet_new(x, "signal");
    return x;
}

static void *phasor_new(const char *, int32_t count, Atom *list) {
    return oscillator_new(phasor_class, 1, count, list);
}

static void *saw_new(const char *, int32_t count, Atom *list) {
    OscillatorObject *x = oscillator_new(saw_class, 1, count, list);
    if (x != nullptr && count > 1) x->amplitude = atom_getfloatarg(1, count, list);
    return x;
}

static void *pulse_new(const char *, int32_t count, Atom *list) {
    OscillatorObject *x = oscillator_new(pulse_class, 2, count, list);
    if (x != nullptr && count > 1) x->width = atom_getfloatarg(1, count, list);
    return x;
}

// Words: object, frequency inlet, outlet, count (phasor~, saw~), then the
// width inlet (pulse~). Inputs are read before the outlet, which may share
// their memory, is written.
static DspWord *phasor_perform(DspWord *w) {
    auto *x = reinterpret_cast<OscillatorObject *>(w[1]);
    const auto *in = reinterpret_cast<const float *>(w[2]);
    auto *out = reinterpret_cast<float *>(w[3]);
    const auto n = static_cast<int32_t>(w[4]);
    if (x->header.disabled) return w + 5;
    const double cycles_per_hz = 1.0 / x->sampling_rate;
    double phase = x->phase;
    for (int32_t i = 0; i < n; ++i) {
        const double frequency = x->frequency_connected ? in[i] : x->frequency;
        out[i] = static_cast<float>(phase);
        phase = advanced(phase, frequency * cycles_per_hz);
    }
    x->phase = phase;
    return w + 5;
}

static DspWord *saw_perform(DspWord *w) {
    auto *x = reinterpret_cast<OscillatorObject *>(w[1]);
    const auto *in = reinterpret_cast<const float *>(w[2]);
    auto *out = reinterpret_cast<float *>(w[3]);
    const auto n = static_cast<int32_t>(w[4]);
    if (x->header.disabled) return w + 5;
    const double cycles_per_hz = 1.0 / x->sampling_rate;
    const double amplitude = x->amplitude;
    double phase = x->phase;
    for (int32_t i = 0; i < n; ++i) {
        const double increment = (x->frequency_connected ? in[i] : x->frequency) * cycles_per_hz;
        const double step = std::fabs(increment);
        double value = 2.0 * phase - 1.0;
        if (step > 0.0) value -= poly_blep(phase, step);
        out[i] = static_cast<float>(amplitude * value);
        phase = advanced(phase, increment);
    }
    x->phase = phase;
    return w + 5;
}

static DspWord *pulse_perform(DspWord *w) {
    auto *x = reinterpret_cast<OscillatorObject *>(w[1]);
    const auto *in = reinterpret_cast<const float *>(w[2]);
    auto *out = reinterpret_cast<float *>(w[3]);
    const auto n = static_cast<int32_t>(w[4]);
    const auto *width_in = reinterpret_cast<const float *>(w[5]);
    if (x->header.disabled) return w + 6;
    const double cycles_per_hz = 1.0 / x->sampling_rate;
    double phase = x->phase;
    for (int32_t i = 0; i < n; ++i) {
        const double increment = (x->frequency_connected ? in[i] : x->frequency) * cycles_per_hz;
        double width = x->width_connected ? width_in[i] : x->width;
        width = width > 0.0 ? (width < 1.0 ? width : 1.0) : 0.0;  // a NaN width becomes 0
        const double step = std::fabs(increment);
        double value = phase < width ? 1.0 : -1.0;
        // An upward jump at phase 0 and a downward one at the width.
        if (step > 0.0 && width > 0.0 && width < 1.0)
            value += poly_blep(phase, step) - poly_blep(wrapped_phase(phase - width), step);
        out[i] = static_cast<float>(value);
        phase = advanced(phase, increment);
    }
    x->phase = phase;
    return w + 6;
}

static void oscillator_dsp(PerformRoutine routine, OscillatorObject *x, SignalRecord **signals,
                           int16_t *counts) {
    x->sampling_rate = signals[0]->sampling_rate;
    x->frequency_connected = counts[0];
    dsp_add(routine, 4, reinterpret_cast<DspWord>(x), reinterpret_cast<DspWord>(signals[0]->samples),
            reinterpret_cast<DspWord>(signals[1]->samples), static_cast<DspWord>(signals[0]->vector_size));
}

static void phasor_dsp(OscillatorObject *x, SignalRecord **signals, int16_t *counts) {
    oscillator_dsp(phasor_perform, x, signals, counts);
}

static void saw_dsp(OscillatorObject *x, SignalRecord **signals, int16_t *counts) {
    oscillator_dsp(saw_perform, x, signals, counts);
}

static void pulse_dsp(OscillatorObject *x, SignalRecord **signals, int16_t *counts) {
    x->sampling_rate = signals[0]->sampling_rate;
    x->frequency_connected = counts[0];
    x->width_connected = counts[1];
    dsp_add(pulse_perform, 5, reinterpret_cast<DspWord>(x), reinterpret_cast<DspWord>(signals[0]->samples),
            reinterpret_cast<DspWord>(signals[2]->samples), static_cast<DspWord>(signals[0]->vector_size),
            reinterpret_cast<DspWord>(signals[1]->samples));
}

static void oscillator_float(OscillatorObject *x, double value) {
    if (proxy_getinlet(x) == 0) {
        x->frequency = value;
    } else {
        x->width = static_cast<float>(value);
    }
}

static void oscillator_phase(OscillatorObject *x, double phase) {
    x->phase = std::isfinite(phase) ? wrapped_phase(phase) : 0.0;
}

static void saw_amplitude(OscillatorObject *x, double amplitude) {
    x->amplitude = static_cast<float>(amplitude);
}

static void phasor_assist(OscillatorObject *, void *, int32_t kind, int32_t index, char *text) {
    write_port_text(phasor_ports, sizeof phasor_ports / sizeof phasor_ports[0],
                    kind == ASSIST_OUTLET ? ASSIST_OUTLET : ASSIST_INLET, index, text);
}

static void saw_assist(OscillatorObject *, void *, int32_t kind, int32_t index, char *text) {
    write_port_text(saw_ports, sizeof saw_ports / sizeof saw_ports[0],
                    kind == ASSIST_OUTLET ? ASSIST_OUTLET : ASSIST_INLET, index, text);
}

static void pulse_assist(OscillatorObject *, void *, int32_t kind, int32_t index, char *text) {
    write_port_text(pulse_ports, sizeof pulse_ports / sizeof pulse_ports[0],
                    kind == ASSIST_OUTLET ? ASSIST_OUTLET : ASSIST_INLET, index, text);
}

const ObjectDescription phasor_description = {
    phasor_ports,
    static_cast<int32_t>(sizeof phasor_ports / sizeof phasor_ports[0]),
    phasor_arguments,
    static_cast<int32_t>(sizeof phasor_arguments / sizeof phasor_arguments[0]),
    nullptr,
    nullptr,
    0,
    nullptr};

const ObjectDescription saw_description = {
    saw_ports,
    static_cast<int32_t>(sizeof saw_ports / sizeof saw_ports[0]),
    saw_arguments,
    static_cast<int32_t>(sizeof saw_arguments / sizeof saw_arguments[0]),
    nullptr,
    nullptr,
    0,
    nullptr};

const ObjectDescription pulse_description = {
    pulse_ports,
    static_cast<int32_t>(sizeof pulse_ports / sizeof pulse_ports[0]),
    pulse_arguments,
    static_cast<int32_t>(sizeof pulse_arguments / sizeof pulse_arguments[0]),
    nullptr,
    nullptr,
    0,
    nullptr};

static void register_oscillator(HostClass **object_class, Method create, Method dsp, Method assist) {
    setup(object_class, create, (Method)z_dsp_free, static_cast<int32_t>(sizeof(OscillatorObject)), nullptr,
          ARG_LIST, ARG_END);
    addmess(dsp, "dsp", ARG_HOST, ARG_END);
    addmess(assist, "assist", ARG_HOST, ARG_END);
    addfloat((Method)oscillator_float);
    addmess((Method)oscillator_phase, "phase", ARG_NUMBER, ARG_END);
}

int phasor_main(void) {
    register_oscillator(&phasor_class, (Method)phasor_new, (Method)phasor_dsp, (Method)phasor_assist);
    z_add_signalmethod();
    return 0;
}

int saw_main(void) {
    register_oscillator(&saw_class, (Method)saw_new, (Method)saw_dsp, (Method)saw_assist);
    addmess((Method)saw_amplitude, "amplitude", ARG_NUMBER, ARG_END);
    z_add_signalmethod();
    return 0;
}

int pulse_main(void) {
    register_oscillator(&pulse_class, (Method)pulse_new, (Method)pulse_dsp, (Method)pulse_assist);
    z_add_signalmethod();
    return 0;
}

}  // extern "C"
