// *~ [GAIN] and +~ [ADDEND]: the signal on inlet 0 times (plus) the signal
// on inlet 1, sample by sample, when one is connected there, else times
// (plus) the last number sent to inlet 1 (creation: the argument, default 0).
// A number into inlet 0 is ignored.
#include "host/builtins/entries.h"
#include "host/audio_api.h"
#include "host/description.h"

namespace {

// Both classes share one record layout, creation routine, number handler and registration helper;
// they differ in perform routine, port texts and class pointer. times_main or plus_main must run
// before an instance is created, because creation passes the class pointer on to newobject. On
// each chain build the "dsp" handler records whether inlet 1 is connected and queues the perform
// routine, which then chooses between signal and stored number once per vector. A number sent
// while a signal is connected is still stored, but is heard only after a chain is built without
// that signal.
HostClass *times_class = nullptr;
HostClass *plus_class = nullptr;

// The header must stay the first member: the host expects its own fields at the start of every
// instance record.
struct ArithmeticObject {
    SignalObjectHeader header;
    float operand;              // inlet 1's number; creation argument, default 0
    // Copied from inlet 1's connection count on each chain build; the perform routines test only
    // for nonzero.
    int16_t operand_connected;  // nonzero: the operand comes from inlet 1's signal
};

const PortDescription times_ports[] = {
    {ASSIST_INLET, 0, "(signal) Input", PORT_ROLE_SIGNAL},
    {ASSIST_INLET, 1, "(signal/float) Gain", PORT_ROLE_SIGNAL_OR_NUMBER},
    {ASSIST_OUTLET, PORT_ANY_INDEX, "(signal) Product", PORT_ROLE_SIGNAL},
};

const ArgumentDescription times_arguments[] = {
    {"", "GAIN", "", "any", "0", "factor while no signal is connected to inlet 1"},
    {"float", "GAIN (inlet 1)", "", "any", "", "new factor"},
};

const PortDescription plus_ports[] = {
    {ASSIST_INLET, 0, "(signal) Input", PORT_ROLE_SIGNAL},
    {ASSIST_INLET, 1, "(signal/float) Addend", PORT_ROLE_SIGNAL_OR_NUMBER},
    {ASSIST_OUTLET, PORT_ANY_INDEX, "(signal) Sum", PORT_ROLE_SIGNAL},
};

const ArgumentDescription plus_arguments[] = {
    {"", "ADDEND", "", "any", "0", "added while no signal is connected to inlet 1"},
    {"float", "ADDEND (inlet 1)", "", "any", "", "new addend"},
};

}  // namespace

extern "C" {

static void *arithmetic_new(HostClass *object_class, double operand) {
    auto *x = static_cast<ArithmeticObject *>(newobject(object_class));
    if (x == nullptr) return nullptr;
    // Two inlets fix the layout that "dsp" receives: signals[0] and signals[1] are the inlets,
    // signals[2] is the outlet. operand_connected is not set here, because arithmetic_add sets it
    // before a perform routine is queued.
    z_dsp_setup(&x->header, 2);
    x->operand = static_cast<float>(operand);
    outlet_new(x, "signal");
    return x;
}

static void *times_new(double gain) { return arithmetic_new(times_class, gain); }
static void *plus_new(double addend) { return arithmetic_new(plus_class, addend); }

// Words: object, inlet 0, inlet 1, outlet, count. Each sample is read from
// both inlets before the outlet, which may share their memory, is written.
static DspWord *times_perform(DspWord *w) {
    auto *x = reinterpret_cast<ArithmeticObject *>(w[1]);
    const auto *in = reinterpret_cast<const float *>(w[2]);
    const auto *operand = reinterpret_cast<const float *>(w[3]);
    auto *out = reinterpret_cast<float *>(w[4]);
    const auto n = static_cast<int32_t>(w[5]);
    // While disabled the outlet buffer is left as it is, but the return value must still step over
    // the routine's own words so that the chain continues at the right place.
    if (x->header.disabled) return w + 6;
    if (x->operand_connected) {
        for (int32_t i = 0; i < n; ++i) out[i] = in[i] * operand[i];
    } else {
        // Read once before the loop, so one factor holds for the whole vector. With a gain of 0.5
        // a sample of 0.8 becomes 0.4; with the default 0, finite input gives silence.
        const float gain = x->operand;
        for (int32_t i = 0; i < n; ++i) out[i] = in[i] * gain;
    }
    return w + 6;
}

static DspWord *plus_perform(DspWord *w) {
    auto *x = reinterpret_cast<ArithmeticObject *>(w[1]);
    const auto *in = reinterpret_cast<const float *>(w[2]);
    const auto *operand = reinterpret_cast<const float *>(w[3]);
    auto *out = reinterpret_cast<float *>(w[4]);
    const auto n = static_cast<int32_t>(w[5]);
    if (x->header.disabled) return w + 6;
    if (x->operand_connected) {
        for (int32_t i = 0; i < n; ++i) out[i] = in[i] + operand[i];
    } else {
        // With the default addend 0 the input passes through at its own value; with 0.25 a sample
        // of 0.5 becomes 0.75.
        const float addend = x->operand;
        for (int32_t i = 0; i < n; ++i) out[i] = in[i] + addend;
    }
    return w + 6;
}

static void arithmetic_add(PerformRoutine routine, ArithmeticObject *x, SignalRecord **signals,
                           int16_t *counts) {
    x->operand_connected = counts[1];
    // The five words arrive as w[1] to w[5], which is why both perform routines return w + 6.
    // Their order and number must change together with the reads there.
    dsp_add(routine, 5, reinterpret_cast<DspWord>(x), reinterpret_cast<DspWord>(signals[0]->samples),
            reinterpret_cast<DspWord>(signals[1]->samples), reinterpret_cast<DspWord>(signals[2]->samples),
            static_cast<DspWord>(signals[0]->vector_size));
}

static void times_dsp(ArithmeticObject *x, SignalRecord **signals, int16_t *counts) {
    arithmetic_add(times_perform, x, signals, counts);
}

static void plus_dsp(ArithmeticObject *x, SignalRecord **signals, int16_t *counts) {
    arithmetic_add(plus_perform, x, signals, counts);
}

static void arithmetic_float(ArithmeticObject *x, double value) {
    // Numbers reach this handler from either inlet, so the inlet has to be checked: 3 into inlet 1
    // replaces the operand, 3 into inlet 0 changes nothing.
    if (proxy_getinlet(x) == 1) x->operand = static_cast<float>(value);
}

static void times_assist(ArithmeticObject *, void *, int32_t kind, int32_t index, char *text) {
    write_port_text(times_ports, sizeof times_ports / sizeof times_ports[0], kind, index, text);
}

static void plus_assist(ArithmeticObject *, void *, int32_t kind, int32_t index, char *text) {
    write_port_text(plus_ports, sizeof plus_ports / sizeof plus_ports[0], kind, index, text);
}

static void register_arithmetic(HostClass **object_class, Method create, Method dsp, Method assist) {
    // z_dsp_free serves directly as the free routine, since the record owns nothing beyond the
    // host's signal resources. The calls below name no class, so keep them after the setup call
    // that does.
    setup(object_class, create, (Method)z_dsp_free, static_cast<int32_t>(sizeof(ArithmeticObject)), nullptr,
          ARG_NUMBER_OR_ZERO, ARG_END);
    addmess(dsp, "dsp", ARG_HOST, ARG_END);
    addmess(assist, "assist", ARG_HOST, ARG_END);
    addfloat((Method)arithmetic_float);
    z_add_signalmethod();
}

const ObjectDescription times_description = {
    times_ports,
    static_cast<int32_t>(sizeof times_ports / sizeof times_ports[0]),
    times_arguments,
    static_cast<int32_t>(sizeof times_arguments / sizeof times_arguments[0]),
    nullptr,
    nullptr,
    0,
    nullptr};

int times_main(void) {
    register_arithmetic(&times_class, (Method)times_new, (Method)times_dsp, (Method)times_assist);
    return 0;
}

const ObjectDescription plus_description = {
    plus_ports,
    static_cast<int32_t>(sizeof plus_ports / sizeof plus_ports[0]),
    plus_arguments,
    static_cast<int32_t>(sizeof plus_arguments / sizeof plus_arguments[0]),
    nullptr,
    nullptr,
    0,
    nullptr};

int plus_main(void) {
    register_arithmetic(&plus_class, (Method)plus_new, (Method)plus_dsp, (Method)plus_assist);
    return 0;
}

}  // extern "C"
