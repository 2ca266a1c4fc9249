// sine~ [FREQ] [AMPLITUDE]: a sine oscillator starting at phase 0. The
// frequency in Hz comes from the signal on the inlet, sample by sample, when
// one is connected, else from the last number sent (creation: FREQ, default
// 0). AMPLITUDE defaults to 1; the message "amplitude A" changes it.
//
// Accuracy: each sample is A·s rounded to a float, where s is within 7e-12
// of sin(2π·phase) (the phase accumulated in double); so the output is within
// half a float step of the exact A·sin(2π·phase) plus 7e-12·|A|, and differs
// from the correctly rounded value by one float step at most, and rarely.
#include <cmath>

#include "host/builtins/entries.h"
#include "host/builtins/phase.h"
#include "host/builtins/source_forms.h"
#include "host/audio_api.h"
#include "host/description.h"
#include "toolkit/cpu_features.h"

namespace {

HostClass *sine_class = nullptr;

using tamberlyn::builtins::write_sines_plain;

// The form of the sines' loop, chosen once when the program is loaded.
#if defined(__x86_64__)
const auto write_sines = cpu_has_avx512() ? tamberlyn::builtins::write_sines_avx512 : write_sines_plain;
#else
const auto write_sines = write_sines_plain;
#endif

struct SineObject {
    SignalObjectHeader header;
    double phase;                 // in cycles, 0 to 1
    double frequency;             // Hz, used while no signal is connected
    float amplitude;              // peak value; default 1
    float sampling_rate;          // Hz, from sys_getsr, then from "dsp"
    int16_t frequency_connected;  // nonzero: the frequency comes from the signal
};

const PortDescription sine_ports[] = {
    {ASSIST_INLET, PORT_ANY_INDEX, "(signal/float) Frequency in Hz", PORT_ROLE_SIGNAL_OR_NUMBER},
    {ASSIST_OUTLET, PORT_ANY_INDEX, "(signal) Sine", PORT_ROLE_SIGNAL},
};

const ArgumentDescription sine_arguments[] = {
    {"", "FREQ", "Hz", "any", "0", "frequency while no signal is connected"},
    {"", "AMPLITUDE", "", "any", "1", "peak value"},
    {"float", "FREQ", "Hz", "any", "", "new frequency"},
    {"amplitude", "A", "", "any", "", "new peak value"},
};

}  // namespace

void tamberlyn::builtins::write_sines_plain(const double *phases, int32_t count, double amplitude,
                                            float *out) {
    for (int32_t i = 0; i < count; ++i) out[i] = static_cast<float>(amplitude * sine_of_cycles(phases[i]));
}

extern "C" {

static void *sine_new(const char *, int32_t count, Atom *list) {
    auto *x = static_cast<SineObject *>(newobject(sine_class));
    if (x == nullptr) return nullptr;
    z_dsp_setup(&x->header, 1);
    x->frequency = atom_getfloatarg(0, count, list);
    x->amplitude = count > 1 ? atom_getfloatarg(1, count, list) : 1.0f;
    x->sampling_rate = sys_getsr();
    outlet_new(x, "signal");
    return x;
}

static DspWord *sine_perform(DspWord *w) {
    auto *x = reinterpret_cast<SineObject *>(w[1]);
    const auto *in = reinterpret_cast<const float *>(w[2]);
    auto *out = reinterpret_cast<float *>(w[3]);
    const auto n = static_cast<int32_t>(w[4]);
    if (x->header.disabled) return w + 5;
    const double cycles_per_hz = 1.0 / x->sampling_rate;
    const double amplitude = x->amplitude;
    double phase = x->phase;
    // In chunks: the phases one after the other, then their sines, which
    // depend on nothing else and so run in vector registers.
    constexpr int32_t chunk = 64;
    double phases[chunk];
    for (int32_t first = 0; first < n; first += chunk) {
        const int32_t count = n - first < chunk ? n - first : chunk;
        for (int32_t i = 0; i < count; ++i) {
            // Read every frequency before writing: the outlet may share the inlet's buffer.
            const double frequency = x->frequency_connected ? in[first + i] : x->frequency;
            phases[i] = phase;
            phase = tamberlyn::builtins::wrapped_phase(phase + frequency * cycles_per_hz);
        }
        write_sines(phases, count, amplitude, out + first);
    }
    // A NaN frequency would stick in the phase forever; restart from 0 instead.
    x->phase = std::isfinite(phase) ? phase : 0.0;
    return w + 5;
}

static void sine_dsp(SineObject *x, SignalRecord **signals, int16_t *counts) {
    x->sampling_rate = signals[0]->sampling_rate;
    x->frequency_connected = counts[0];
    dsp_add(sine_perform, 4, reinterpret_cast<DspWord>(x), reinterpret_cast<DspWord>(signals[0]->samples),
            reinterpret_cast<DspWord>(signals[1]->samples), static_cast<DspWord>(signals[0]->vector_size));
}

static void sine_float(SineObject *x, double frequency) { x->frequency = frequency; }

static void sine_amplitude(SineObject *x, double amplitude) { x->amplitude = static_cast<float>(amplitude); }

static void sine_assist(SineObject *, void *, int32_t kind, int32_t index, char *text) {
    write_port_text(sine_ports, sizeof sine_ports / sizeof sine_ports[0],
                    kind == ASSIST_OUTLET ? ASSIST_OUTLET : ASSIST_INLET, index, text);
}

const ObjectDescription sine_description = {
    sine_ports,
    static_cast<int32_t>(sizeof sine_ports / sizeof sine_ports[0]),
    sine_arguments,
    static_cast<int32_t>(sizeof sine_arguments / sizeof sine_arguments[0]),
    nullptr,
    nullptr,
    0,
    nullptr};

int sine_main(void) {
    setup(&sine_class, (Method)sine_new, (Method)z_dsp_free, static_cast<int32_t>(sizeof(SineObject)),
          nullptr, ARG_LIST, ARG_END);
    addmess((Method)sine_dsp, "dsp", ARG_HOST, ARG_END);
    addmess((Method)sine_assist, "assist", ARG_HOST, ARG_END);
    addfloat((Method)sine_float);
    addmess((Method)sine_amplitude, "amplitude", ARG_NUMBER, ARG_END);
    z_add_signalmethod();
    return 0;
}

}  // extern "C"
