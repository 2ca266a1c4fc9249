// constant~ [VALUE]: outputs VALUE on every sample; a number into the inlet
// replaces it.

#include "host/builtins/entries.h"
#include "host/audio_api.h"
#include "host/description.h"

namespace {

// Holds one number per instance and writes it to every sample of the outlet's vector. Creation and
// the number handler store it; the "dsp" handler queues the perform routine, which reads it again
// on each call, so a new number needs no chain rebuild. constant_main must run before an instance
// is created, because creation hands constant_class to newobject.
HostClass *constant_class = nullptr;

struct ConstantObject {
    SignalObjectHeader header;
    float value;  // the output value; creation argument, default 0
};

const PortDescription constant_ports[] = {
    {ASSIST_INLET, PORT_ANY_INDEX, "(float) New value", PORT_ROLE_MESSAGES},
    {ASSIST_OUTLET, PORT_ANY_INDEX, "(signal) Constant value", PORT_ROLE_SIGNAL},
};

const ArgumentDescription constant_arguments[] = {
    {"", "VALUE", "", "any", "0", "the value output"},
    {"float", "VALUE", "", "any", "", "new value"},
};

}  // namespace

extern "C" {

static void *constant_new(double value) {
    auto *x = static_cast<ConstantObject *>(newobject(constant_class));
    if (x == nullptr) return nullptr;
    // The one inlet takes the number messages; its signal is never read.
    z_dsp_setup(&x->header, 1);
    x->value = static_cast<float>(value);
    outlet_new(x, "signal");
    return x;
}

static DspWord *constant_perform(DspWord *w) {
    auto *x = reinterpret_cast<ConstantObject *>(w[1]);
    auto *out = reinterpret_cast<float *>(w[2]);
    const auto n = static_cast<int32_t>(w[3]);
    // When disabled, the buffer stays untouched, yet w + 4 is still returned: three argument words
    // plus one.
    if (!x->header.disabled) {
        for (int32_t i = 0; i < n; ++i) out[i] = x->value;
    }
    return w + 4;
}

static void constant_dsp(ConstantObject *x, SignalRecord **signals, int16_t *) {
    // With one inlet, signals[0] is that inlet and signals[1] the outlet, so both the buffer and
    // the vector size come from index 1.
    dsp_add(constant_perform, 3, reinterpret_cast<DspWord>(x), reinterpret_cast<DspWord>(signals[1]->samples),
            static_cast<DspWord>(signals[1]->vector_size));
}

static void constant_float(ConstantObject *x, double value) { x->value = static_cast<float>(value); }

static void constant_assist(ConstantObject *, void *, int32_t kind, int32_t index, char *text) {
    // Any kind other than ASSIST_OUTLET is looked up as an inlet.
    write_port_text(constant_ports, sizeof constant_ports / sizeof constant_ports[0],
                    kind == ASSIST_OUTLET ? ASSIST_OUTLET : ASSIST_INLET, index, text);
}

const ObjectDescription constant_description = {
    constant_ports,
    static_cast<int32_t>(sizeof constant_ports / sizeof constant_ports[0]),
    constant_arguments,
    static_cast<int32_t>(sizeof constant_arguments / sizeof constant_arguments[0]),
    nullptr,
    nullptr,
    0,
    nullptr};

int constant_main(void) {
    setup(&constant_class, (Method)constant_new, (Method)z_dsp_free,
          static_cast<int32_t>(sizeof(ConstantObject)), nullptr, ARG_NUMBER_OR_ZERO, ARG_END);
    addmess((Method)constant_dsp, "dsp", ARG_HOST, ARG_END);
    addmess((Method)constant_assist, "assist", ARG_HOST, ARG_END);
    addfloat((Method)constant_float);
    z_add_signalmethod();
    return 0;
}

}  // extern "C"
