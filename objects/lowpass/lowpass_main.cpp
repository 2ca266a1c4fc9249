// nimbrel~ plug-in entry: registers the class and binds its messages.
#include "objects/lowpass/lowpass.h"

PLUGIN_ENTRY int main(void) {
    setup(&lowpass_class, (Method)lowpass_new, (Method)z_dsp_free,
          static_cast<int32_t>(sizeof(LowpassObject)), nullptr, ARG_NUMBER_OR_ZERO,
          ARG_NUMBER_OR_ZERO, ARG_END);
    addmess((Method)lowpass_dsp, "dsp", ARG_HOST, ARG_END);
    addmess((Method)lowpass_assist, "assist", ARG_HOST, ARG_END);
    addmess((Method)lowpass_clear, "clear", ARG_END);
    addint((Method)lowpass_int);
    addfloat((Method)lowpass_float);
    z_add_signalmethod();
    return 0;
}
