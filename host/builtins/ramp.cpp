// ramp~ [START]: a signal that jumps to a number sent to it and moves in a
// straight line on "to TARGET MS", reaching TARGET exactly MS milliseconds
// later and holding it.
#include <cmath>

#include "host/builtins/entries.h"
#include "host/audio_api.h"
#include "host/description.h"

namespace {

HostClass *ramp_class = nullptr;

struct RampObject {
    SignalObjectHeader header;
    double current;        // value of the last sample output; creation argument, default 0
    double target;         // value the ramp ends on
    double step;           // change per sample while ramping
    int64_t remaining;     // samples left until target; 0 when holding
    double sampling_rate;  // Hz, from sys_getsr, then from "dsp"
};

const PortDescription ramp_ports[] = {
    {ASSIST_INLET, PORT_ANY_INDEX, "(float) Jump to value, (to TARGET MS) Ramp to target",
     PORT_ROLE_MESSAGES},
    {ASSIST_OUTLET, PORT_ANY_INDEX, "(signal) Ramp", PORT_ROLE_SIGNAL},
};

const ArgumentDescription ramp_arguments[] = {
    {"", "START", "", "any", "0", "the value output first"},
    {"float", "VALUE", "", "any", "", "jumps there"},
    {"to", "TARGET", "", "any", "", "value the line ends on"},
    {"to", "MS", "ms", "0 or more (under half a sample: a jump)", "", "time to reach it"},
};

}  // namespace

extern "C" {

static void *ramp_new(double start) {
    auto *x = static_cast<RampObject *>(newobject(ramp_class));
    if (x == nullptr) return nullptr;
    z_dsp_setup(&x->header, 1);
    x->current = start;
    x->target = start;
    x->sampling_rate = sys_getsr();
    outlet_new(x, "signal");
    return x;
}

static DspWord *ramp_perform(DspWord *w) {
    auto *x = reinterpret_cast<RampObject *>(w[1]);
    auto *out = reinterpret_cast<float *>(w[2]);
    const auto n = static_cast<int32_t>(w[3]);
    if (x->header.disabled) return w + 4;
    double current = x->current;
    int64_t remaining = x->remaining;
    for (int32_t i = 0; i < n; ++i) {
        if (remaining > 0) {
            // The last step lands on the target itself, free of rounding drift.
            current = --remaining == 0 ? x->target : current + x->step;
        }
        out[i] = static_cast<float>(current);
    }
    x->current = current;
    x->remaining = remaining;
    return w + 4;
}

static void ramp_dsp(RampObject *x, SignalRecord **signals, int16_t *) {
    x->sampling_rate = signals[1]->sampling_rate;
    dsp_add(ramp_perform, 3, reinterpret_cast<DspWord>(x), reinterpret_cast<DspWord>(signals[1]->samples),
            static_cast<DspWord>(signals[1]->vector_size));
}

static void ramp_float(RampObject *x, double value) {
    x->current = value;
    x->target = value;
    x->remaining = 0;
}

static void ramp_to(RampObject *x, double target, double milliseconds) {
    const double samples = std::round(milliseconds * x->sampling_rate / 1000.0);
    // A time under half a sample, or one too large to count (or NaN), is a jump.
    if (!(samples >= 1.0 && samples < 9.0e18)) {
        ramp_float(x, target);
        return;
    }
    x->target = target;
    x->remaining = static_cast<int64_t>(samples);
    x->step = (target - x->current) / samples;
}

static void ramp_assist(RampObject *, void *, int32_t kind, int32_t index, char *text) {
    write_port_text(ramp_ports, sizeof ramp_ports / sizeof ramp_ports[0],
                    kind == ASSIST_OUTLET ? ASSIST_OUTLET : ASSIST_INLET, index, text);
}

const ObjectDescription ramp_description = {
    ramp_ports,
    static_cast<int32_t>(sizeof ramp_ports / sizeof ramp_ports[0]),
    ramp_arguments,
    static_cast<int32_t>(sizeof ramp_arguments / sizeof ramp_arguments[0]),
    nullptr,
    nullptr,
    0,
    nullptr};

int ramp_main(void) {
    setup(&ramp_class, (Method)ramp_new, (Method)z_dsp_free, static_cast<int32_t>(sizeof(RampObject)),
          nullptr, ARG_NUMBER_OR_ZERO, ARG_END);
    addmess((Method)ramp_dsp, "dsp", ARG_HOST, ARG_END);
    addmess((Method)ramp_assist, "assist", ARG_HOST, ARG_END);
    addmess((Method)ramp_to, "to", ARG_NUMBER, ARG_NUMBER, ARG_END);
    addfloat((Method)ramp_float);
    z_add_signalmethod();
    return 0;
}

}  // extern "C"
