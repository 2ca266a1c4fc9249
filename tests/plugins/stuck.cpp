// stuck~: one signal outlet; its perform routine never returns, as a plug-in
// caught in an endless loop. It posts "stuck" from "dsp", just before.
#include "host/audio_api.h"

namespace {

struct StuckObject {
    SignalObjectHeader header;
};

HostClass *stuck_class;

void *stuck_new() {
    auto *x = static_cast<StuckObject *>(newobject(stuck_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->header, 0);
    outlet_new(x, "signal");
    return x;
}

DspWord *stuck_perform(DspWord *w) {
    for (volatile bool spinning = true; spinning;) {
    }
    return w + 1;
}

void stuck_dsp(StuckObject *, SignalRecord **, int16_t *) {
    post("stuck");
    dsp_add(stuck_perform, 0);
}

}  // namespace

PLUGIN_ENTRY int main(void) {
    setup(&stuck_class, (Method)stuck_new, (Method)z_dsp_free, sizeof(StuckObject), nullptr, ARG_END);
    addmess((Method)stuck_dsp, "dsp", ARG_HOST, ARG_END);
    z_add_signalmethod();
    return 0;
}
