// adder~: one signal inlet, one outlet: out = in + constant. The constant is
// the creation argument and follows ints (no float handler is bound).
#include "host/audio_api.h"
#include "tests/support/test_plugins.h"

namespace {

using AdderObject = AdderRecord;

HostClass *adder_class;

void *adder_new(double constant) {
    auto *x = static_cast<AdderObject *>(newobject(adder_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->header, 1);
    outlet_new(x, "signal");
    x->constant = static_cast<float>(constant);
    return x;
}

DspWord *adder_perform(DspWord *w) {
    auto *x = reinterpret_cast<AdderObject *>(w[1]);
    const float *in = reinterpret_cast<const float *>(w[2]);
    float *out = reinterpret_cast<float *>(w[3]);
    for (DspWord i = 0; i < w[4]; ++i) out[i] = in[i] + x->constant;
    return w + 5;
}

void adder_dsp(AdderObject *x, SignalRecord **signals, int16_t *) {
    dsp_add(adder_perform, 4, reinterpret_cast<DspWord>(x), reinterpret_cast<DspWord>(signals[0]->samples),
            reinterpret_cast<DspWord>(signals[1]->samples), static_cast<DspWord>(signals[0]->vector_size));
}

void adder_int(AdderObject *x, int32_t value) {
    x->last_int = value;
    x->constant = static_cast<float>(value);
}

void adder_free(AdderObject *) {}  // forgets z_dsp_free, which the host reports

}  // namespace

PLUGIN_ENTRY int main(void) {
    setup(&adder_class, (Method)adder_new, (Method)adder_free, sizeof(AdderObject), nullptr,
          ARG_NUMBER_OR_ZERO, ARG_END);
    addmess((Method)adder_dsp, "dsp", ARG_HOST, ARG_END);
    addint((Method)adder_int);
    z_add_signalmethod();
    return 0;
}
