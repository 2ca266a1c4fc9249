// nimbrel~ routines: creation, coefficients, "dsp", perform, messages.
#include "objects/lowpass/lowpass.h"
#include "toolkit/cpu_features.h"

#include <cmath>

#include "toolkit/constants.h"

HostClass *lowpass_class = nullptr;

namespace {

constexpr double base_pole_radius = 0.882497;  // pole radius at resonance 0
constexpr double pole_radius_growth = 0.125;   // exponent per unit of resonance

float limit_resonance_above(double resonance) {
    return static_cast<float>(resonance < 1.0 ? resonance : 1.0);
}

// Resonances near 1 give a radius of 1 or more, an unstable filter: the
// radius is kept at the largest float below 1 (rings as long as it can,
// never grows). Every smaller radius is unchanged.
constexpr float largest_stable_radius = 0x1.fffffep-1f;

float pole_radius_for(float resonance) {
    const auto r = static_cast<float>(base_pole_radius * std::exp(pole_radius_growth * resonance));
    return r < largest_stable_radius ? r : largest_stable_radius;
}

float cos_theta_for(float cutoff, float radians_per_hz) {
    return static_cast<float>(std::cos(static_cast<double>(cutoff) * radians_per_hz));
}

void store_feedback(LowpassObject *x) {
    const double r = x->pole_radius;
    x->a1 = static_cast<float>(-2.0 * r * x->cos_theta);
    x->a2 = static_cast<float>(r * r);
}

// Reads the controls for this vector (first sample of a connected signal, else
// the stored number), limits the resonance to 0..1 (a NaN passes) and
// recomputes only what changed.
void apply_controls(LowpassObject *x, const float *cutoff_signal, const float *resonance_signal) {
    const float cutoff = x->cutoff_connected ? cutoff_signal[0] : x->cutoff;
    float resonance = x->resonance_connected ? resonance_signal[0] : x->resonance;
    if (resonance >= 1.0f) {
        resonance = 1.0f;
    } else if (resonance < 0.0f) {
        resonance = 0.0f;
    }
    const bool cutoff_changed = cutoff != x->cutoff;
    const bool resonance_changed = resonance != x->resonance;
    if (!cutoff_changed && !resonance_changed) {
        return;
    }
    if (resonance_changed) {
        x->pole_radius = pole_radius_for(resonance);
    }
    if (cutoff_changed) {
        x->cos_theta = cos_theta_for(cutoff, x->radians_per_hz);
    }
    store_feedback(x);
    x->resonance = resonance;
    x->cutoff = cutoff;
}

// The recursion with its coefficients and state held in locals for one call.
// The state is kept as the doubles of its floats, so that each sample's
// chain converts once. With Fma the first subtraction is one fused
// multiply-add: the products of two floats are exact in double, so the
// result is the same bit for bit, one rounding shorter on the chain.
template <bool Fma>
struct Recursion {
    double gain;
    double a1;
    double a2;
    double y1;
    double y2;

    explicit Recursion(const LowpassObject *x)
        : gain(static_cast<float>(1.0 + x->a1 + x->a2)), a1(x->a1), a2(x->a2), y1(x->y1), y2(x->y2) {}

    void store(LowpassObject *x) const {
        x->y1 = static_cast<float>(y1);
        x->y2 = static_cast<float>(y2);
    }

    // One output sample: gain·x − a1·y1 − a2·y2 in that order, rounded to
    // float. A subnormal, infinite or NaN result is output as 0 and restarts
    // the filter from rest; zeros of either sign pass.
    __attribute__((always_inline)) float step(float input) {
        const double forced = gain * input;
        const double first = Fma ? std::fma(-a1, y1, forced) : forced - a1 * y1;
        const float y = static_cast<float>(first - a2 * y2);
        const auto bits = __builtin_bit_cast(uint32_t, y);
        const uint32_t exponent = bits & 0x7f800000u;
        if ((exponent == 0 && (bits & 0x7fffffffu) != 0) || exponent == 0x7f800000u) [[unlikely]] {
            y1 = 0.0;
            y2 = 0.0;
            return 0.0f;
        }
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Runs the recursion over n samples, four at a time and then one by one,
// from the record's state and back into it.
template <bool Fma>
__attribute__((always_inline)) inline void run_recursion(LowpassObject *x, const float *in, float *out,
                                                         long n) {
    Recursion<Fma> recursion(x);
    const long grouped = n - n % 4;
    long i = 0;
    for (; i < grouped; i += 4) {
        out[i] = recursion.step(in[i]);
        out[i + 1] = recursion.step(in[i + 1]);
        out[i + 2] = recursion.step(in[i + 2]);
        out[i + 3] = recursion.step(in[i + 3]);
    }
    for (; i < n; ++i) out[i] = recursion.step(in[i]);
    recursion.store(x);
}

// The choice of path, made once when the plug-in is loaded.
const bool use_fma = cpu_has_avx2_fma();

struct PerformWords {
    const float *input;
    float *output;
    LowpassObject *object;
    const float *cutoff_signal;
    const float *resonance_signal;
    long samples;

    explicit PerformWords(const DspWord *w)
        : input(reinterpret_cast<const float *>(w[1])), output(reinterpret_cast<float *>(w[2])),
          object(reinterpret_cast<LowpassObject *>(w[3])),
          cutoff_signal(reinterpret_cast<const float *>(w[4])),
          resonance_signal(reinterpret_cast<const float *>(w[5])), samples(static_cast<long>(w[6])) {}
};

constexpr int perform_word_count = 6;

}  // namespace

void *lowpass_new(double cutoff, double resonance) {
    auto *x = static_cast<LowpassObject *>(newobject(lowpass_class));
    if (x == nullptr) {
        return nullptr;
    }
    z_dsp_setup(&x->header, 3);
    x->cutoff = static_cast<float>(cutoff);
    x->resonance = limit_resonance_above(resonance);
    x->radians_per_hz = static_cast<float>(toolkit_two_pi / sys_getsr());
    lowpass_update_coefficients(x);
    outlet_new(x, "signal");
    return x;
}

void lowpass_update_coefficients(LowpassObject *x) {
    x->pole_radius = pole_radius_for(x->resonance);
    x->cos_theta = cos_theta_for(x->cutoff, x->radians_per_hz);
    store_feedback(x);
}

void lowpass_dsp(LowpassObject *x, SignalRecord **signals, int16_t *counts) {
    const SignalRecord *input = signals[0];
    const SignalRecord *cutoff_signal = signals[1];
    const SignalRecord *resonance_signal = signals[2];
    const SignalRecord *output = signals[3];
    x->radians_per_hz = static_cast<float>(toolkit_two_pi / input->sampling_rate);
    lowpass_update_coefficients(x);
    x->cutoff_connected = counts[1];
    x->resonance_connected = counts[2];
    x->y1 = 0.0f;
    x->y2 = 0.0f;
    const int32_t samples = input->vector_size;
    dsp_add(samples < 4 ? lowpass_perform : lowpass_perform4, perform_word_count,
            reinterpret_cast<DspWord>(input->samples), reinterpret_cast<DspWord>(output->samples),
            reinterpret_cast<DspWord>(x), reinterpret_cast<DspWord>(cutoff_signal->samples),
            reinterpret_cast<DspWord>(resonance_signal->samples), static_cast<DspWord>(samples));
}

void lowpass_filter_scalar(LowpassObject *x, const float *in, float *out, long n) {
    run_recursion<false>(x, in, out, n);
}

#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void lowpass_filter_fma(LowpassObject *x, const float *in, float *out,
                                                            long n) {
    run_recursion<true>(x, in, out, n);
}
#else
void lowpass_filter_fma(LowpassObject *x, const float *in, float *out, long n) {
    run_recursion<false>(x, in, out, n);
}
#endif

// Both perform routines run the same recursion: grouping by four changes
// nothing in the results, so one body serves the two.
DspWord *lowpass_perform(DspWord *w) {
    const PerformWords words(w);
    LowpassObject *x = words.object;
    if (x->header.disabled) {
        return w + perform_word_count + 1;
    }
    apply_controls(x, words.cutoff_signal, words.resonance_signal);
    if (use_fma) {
        lowpass_filter_fma(x, words.input, words.output, words.samples);
    } else {
        lowpass_filter_scalar(x, words.input, words.output, words.samples);
    }
    return w + perform_word_count + 1;
}

DspWord *lowpass_perform4(DspWord *w) { return lowpass_perform(w); }

void lowpass_float(LowpassObject *x, double value) {
    switch (proxy_getinlet(x)) {
    case 1:
        x->cutoff = static_cast<float>(value);
        lowpass_update_coefficients(x);
        break;
    case 2:
        x->resonance = limit_resonance_above(value);
        lowpass_update_coefficients(x);
        break;
    default: break;
    }
}

void lowpass_int(LowpassObject *x, int32_t value) { lowpass_float(x, static_cast<double>(value)); }

void lowpass_clear(LowpassObject *x) {
    x->y1 = 0.0f;
    x->y2 = 0.0f;
}

const PortDescription lowpass_ports[] = {
    {ASSIST_INLET, 0, "(signal) Input", PORT_ROLE_SIGNAL, "in", "Input"},
    {ASSIST_INLET, 1, "(signal/float) Cutoff Frequency", PORT_ROLE_SIGNAL_OR_NUMBER},
    {ASSIST_INLET, 2, "(signal/float) Resonance Control (0-1)", PORT_ROLE_SIGNAL_OR_NUMBER},
    {ASSIST_OUTLET, PORT_ANY_INDEX, "(signal) Output", PORT_ROLE_SIGNAL, "out", "Output"},
};
const int32_t lowpass_port_count = sizeof lowpass_ports / sizeof lowpass_ports[0];

void lowpass_assist(LowpassObject *, void *, int32_t kind, int32_t index, char *text) {
    // Any kind but an outlet is taken as an inlet.
    write_port_text(lowpass_ports, lowpass_port_count, kind == ASSIST_OUTLET ? ASSIST_OUTLET : ASSIST_INLET,
                    index, text);
}
