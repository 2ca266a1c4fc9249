// exit_on_bang~: one signal inlet and outlet, no perform routine; a bang
// ends the process.
#include <cstdlib>

#include "host/audio_api.h"

namespace {

struct ExitOnBangObject {
    SignalObjectHeader header;
};

HostClass *exit_on_bang_class;

void *exit_on_bang_new() {
    auto *x = static_cast<ExitOnBangObject *>(newobject(exit_on_bang_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->header, 1);
    outlet_new(x, "signal");
    return x;
}

void exit_on_bang_bang(ExitOnBangObject *) { std::exit(0); }

}  // namespace

PLUGIN_ENTRY int main(void) {
    setup(&exit_on_bang_class, (Method)exit_on_bang_new, (Method)z_dsp_free, sizeof(ExitOnBangObject),
          nullptr, ARG_END);
    addbang((Method)exit_on_bang_bang);
    z_add_signalmethod();
    return 0;
}
