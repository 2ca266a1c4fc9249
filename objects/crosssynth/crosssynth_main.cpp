// trembalk~ plug-in entry: registers the class and posts the banner.
#include "objects/crosssynth/crosssynth.h"

PLUGIN_ENTRY int main(void) {
    setup(&crosssynth_class, reinterpret_cast<Method>(crosssynth_new),
          reinterpret_cast<Method>(crosssynth_free), static_cast<int32_t>(sizeof(CrossSynthObject)),
          nullptr, ARG_LIST, ARG_END);
    addmess(reinterpret_cast<Method>(crosssynth_dsp), "dsp", ARG_HOST, ARG_END);
    addmess(reinterpret_cast<Method>(crosssynth_assist), "assist", ARG_HOST, ARG_END);
    addmess(reinterpret_cast<Method>(crosssynth_mute), "mute", ARG_NUMBER_OR_ZERO, ARG_END);
    addmess(reinterpret_cast<Method>(crosssynth_overlap), "overlap", ARG_NUMBER_OR_ZERO, ARG_END);
    addmess(reinterpret_cast<Method>(crosssynth_winfac), "winfac", ARG_NUMBER_OR_ZERO, ARG_END);
    addmess(reinterpret_cast<Method>(crosssynth_fftinfo), "fftinfo", ARG_END);
    addmess(reinterpret_cast<Method>(crosssynth_autonorm), "autonorm", ARG_NUMBER_OR_ZERO, ARG_END);
    addfloat(reinterpret_cast<Method>(crosssynth_float));
    z_add_signalmethod();
    post("%s %s", "trembalk~",
         "- a member of Tamberlyn 2.5\nby the Tamberlyn developers");
    return 0;
}
