// The quellory~ plug-in entry: registers the class and its messages.
#include "objects/sampler/sampler.h"

PLUGIN_ENTRY int main(void) {
    setup(&sampler_class, (Method)sampler_new, (Method)sampler_free,
          static_cast<int32_t>(sizeof(SamplerObject)), nullptr, ARG_LIST, ARG_END);
    addmess((Method)sampler_dsp, "dsp", ARG_HOST, ARG_END);
    addmess((Method)sampler_assist, "assist", ARG_HOST, ARG_END);
    addfloat((Method)sampler_float);
    addint((Method)sampler_int);
    addbang((Method)sampler_bang);
    addmess((Method)sampler_mute, "mute", ARG_NUMBER, ARG_END);
    addmess((Method)sampler_fftinfo, "fftinfo", ARG_END);
    addmess((Method)sampler_playthrough, "playthrough", ARG_NUMBER_OR_ZERO, ARG_END);
    addmess((Method)sampler_size, "size", ARG_NUMBER_OR_ZERO, ARG_END);
    addmess((Method)sampler_overlap, "overlap", ARG_NUMBER_OR_ZERO, ARG_END);
    addmess((Method)sampler_winfac, "winfac", ARG_NUMBER_OR_ZERO, ARG_END);
    addmess((Method)sampler_verbose, "verbose", ARG_NUMBER_OR_ZERO, ARG_END);
    addmess((Method)sampler_low_freq, "low_freq", ARG_NUMBER_OR_ZERO, ARG_END);
    addmess((Method)sampler_high_freq, "high_freq", ARG_NUMBER_OR_ZERO, ARG_END);
    addmess((Method)sampler_acquire_sample, "acquire_sample", ARG_END);
    addmess((Method)sampler_abs_thresh, "abs_thresh", ARG_NUMBER, ARG_END);
    z_add_signalmethod();
    post("%s %s", "quellory~", "- a member of Tamberlyn 2.5\nby the Tamberlyn developers");
    return 0;
}
