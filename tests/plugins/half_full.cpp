// half_full~: a store that stops filling half-way. One signal inlet, two
// signal outlets: outlet 0 is silent, outlet 1 has the record-sync role
// in its description and carries 0.5 for ever, as a sampler that went silent mid-recording.
// It takes bang (to record) and does nothing with it.

#include "host/audio_api.h"
#include "host/description.h"

namespace {

struct HalfFullObject {
    SignalObjectHeader header;
};

HostClass *half_full_class;

void *half_full_new() {
    auto *x = static_cast<HalfFullObject *>(newobject(half_full_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->header, 1);
    outlet_new(x, "signal");
    outlet_new(x, "signal");
    return x;
}

DspWord *half_full_perform(DspWord *w) {
    auto *sound = reinterpret_cast<float *>(w[1]);
    auto *sync = reinterpret_cast<float *>(w[2]);
    const auto n = static_cast<int>(w[3]);
    for (int i = 0; i < n; ++i) {
        sound[i] = 0.0f;
        sync[i] = 0.5f;
    }
    return w + 4;
}

void half_full_dsp(HalfFullObject *, SignalRecord **signals, int16_t *) {
    dsp_add(half_full_perform, 3, reinterpret_cast<DspWord>(signals[1]->samples),
            reinterpret_cast<DspWord>(signals[2]->samples), static_cast<DspWord>(signals[1]->vector_size));
}

void half_full_bang(HalfFullObject *) {}

const PortDescription half_full_ports[] = {
    {ASSIST_INLET, 0, "(signal) Input", PORT_ROLE_SIGNAL},
    {ASSIST_OUTLET, 0, "(signal) Output", PORT_ROLE_SIGNAL},
    {ASSIST_OUTLET, 1, "(signal/float) Record Sync", PORT_ROLE_RECORD_SYNC},
};

void half_full_assist(HalfFullObject *, void *, int32_t kind, int32_t index, char *text) {
    write_port_text(half_full_ports, sizeof half_full_ports / sizeof half_full_ports[0], kind, index, text);
}

}  // namespace

// The ports alone: no arguments, rebuilding messages, plug-in host ports or state.
PLUGIN_DESCRIPTION const ObjectDescription object_description = {
    half_full_ports, sizeof half_full_ports / sizeof half_full_ports[0], nullptr, 0, nullptr, nullptr, 0,
    nullptr};

PLUGIN_ENTRY int main(void) {
    setup(&half_full_class, (Method)half_full_new, (Method)z_dsp_free, sizeof(HalfFullObject), nullptr,
          ARG_END);
    addmess((Method)half_full_dsp, "dsp", ARG_HOST, ARG_END);
    addmess((Method)half_full_assist, "assist", ARG_HOST, ARG_END);
    addbang((Method)half_full_bang);
    z_add_signalmethod();
    return 0;
}
