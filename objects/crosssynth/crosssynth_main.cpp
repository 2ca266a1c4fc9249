// trembalk~ plug-in entry: registers the class and posts the banner, binds
// its messages from one table, and describes its arguments and controls from
// the same table.
#include "objects/common/message_table.h"
#include "objects/crosssynth/crosssynth.h"

namespace {

using tamberlyn::messages::handler;
using tamberlyn::messages::MessageEntry;

// Rows stand in the order the arguments are typed, overlap first, because crosssynth_new receives
// them as a plain list. With a vector of 64 and the defaults, the FFT size is 4 x 64 = 256. A
// WINFAC of 3 then gives a window of 3 x 256 = 768, although the winfac message would refuse 3.
const tamberlyn::messages::ArgumentText crosssynth_creation[] = {
    {"OVERLAP", "factor", "a power of two from 1 to 8192 (else 4)", "4",
     "FFT size = OVERLAP x vector size, at most 16384; bins of rate / FFT size Hz"},
    {"WINFAC", "factor",
     "any whole number from 1, not only the powers of two the winfac message takes (below 1: 1)", "1",
     "window = WINFAC x FFT size, at most 65536"},
};

// Every binding. overlap and winfac rebuild: each recomputes the windows and
// FFT tables over their whole size. A plug-in host's controls take the
// factors as far as a vector of 64 makes them matter (an FFT of at most
// 16384, a window of at most 65536).
const MessageEntry crosssynth_messages[] = {
    {"dsp", handler(crosssynth_dsp), ARG_HOST, false, {}},
    {"assist", handler(crosssynth_assist), ARG_HOST, false, {}},
    {"mute",
     handler(crosssynth_mute),
     ARG_NUMBER_OR_ZERO,
     false,
     {{"ON",
       "",
       "0 off, else on",
       "0",
       "silences and suspends the object",
       {2, "mute", "Mute", 0, CONTROL_TOGGLE, 0.0f, 1.0f, 0.0f, ""}}}},
    {"overlap",
     handler(crosssynth_overlap),
     ARG_NUMBER_OR_ZERO,
     true,
     {{"N",
       "factor",
       "a power of two from 1 to 8192",
       "",
       "new overlap; restarts from silence",
       {3, "overlap", "Overlap", 0, CONTROL_POWER_OF_TWO, 1.0f, 256.0f, 4.0f, ""}}}},
    {"winfac",
     handler(crosssynth_winfac),
     ARG_NUMBER_OR_ZERO,
     true,
     {{"N",
       "factor",
       "a power of two from 1 to 8192",
       "",
       "new window factor; restarts from silence; any other value is refused and the factor kept",
       {4, "winfac", "Window factor", 0, CONTROL_POWER_OF_TWO, 1.0f, 64.0f, 1.0f, ""}}}},
    {"fftinfo",
     handler(crosssynth_fftinfo),
     ARG_END,
     false,
     {{"", "", "", "", "posts the FFT size, hop size and window size"}}},
    {"autonorm",
     handler(crosssynth_autonorm),
     ARG_NUMBER_OR_ZERO,
     false,
     {{"ON",
       "",
       "0 off, else on",
       "0",
       "rescales each frame to the driver's amplitude sum",
       {1, "autonorm", "Normalise", 0, CONTROL_TOGGLE, 0.0f, 1.0f, 0.0f, ""}}}},
    {"float",
     handler(crosssynth_float),
     ARG_END,
     false,
     {{"THRESHOLD (inlet 2)",
       "amplitude",
       "any; negative crosses every bin on every frame",
       "0.001",
       "a bin whose filter amplitude exceeds it takes the product of both amplitudes",
       {0, "threshold", "Threshold", 2, CONTROL_NUMBER, -1.0f, 100.0f, 0.001f, ""}}}},
};

// Built from the same rows that main binds, so a changed message row reaches both the host's
// bindings and the plug-in's description. It has to stay above object_description, which reads its
// members while being initialised: within one source file, such objects are initialised in the
// order they are defined.
const tamberlyn::messages::TableDescription crosssynth_table(crosssynth_creation, crosssynth_messages);

// Filled by position: size, save, restore. By the format in crosssynth.h a state takes 68 + 12 x
// (N + Nw) bytes, so N = Nw = 256 gives 6212, and a change of overlap or winfac can change the
// size.
const StateRoutines crosssynth_state_routines = {crosssynth_state_size, crosssynth_state_save,
                                                 crosssynth_state_restore};

}  // namespace

// The initialisers are positional, so their order must follow the fields of ObjectDescription.
PLUGIN_DESCRIPTION const ObjectDescription object_description = {crosssynth_ports,
                                                                 crosssynth_port_count,
                                                                 crosssynth_table.arguments,
                                                                 crosssynth_table.argument_count,
                                                                 crosssynth_table.rebuilding_messages,
                                                                 crosssynth_table.controls,
                                                                 crosssynth_table.control_count,
                                                                 &crosssynth_state_routines};

// The class is set up first; the calls after it name no class and rely on that having been done.
PLUGIN_ENTRY int main(void) {
    // The casts drop the signatures, so the compiler cannot check them: ARG_LIST has to match
    // crosssynth_new's selector, count and atom parameters, and ARG_END closes the list. The size
    // covers the record alone, as its buffers are allocated separately.
    setup(&crosssynth_class, reinterpret_cast<Method>(crosssynth_new),
          reinterpret_cast<Method>(crosssynth_free), static_cast<int32_t>(sizeof(CrossSynthObject)), nullptr,
          ARG_LIST, ARG_END);
    tamberlyn::messages::bind_messages(crosssynth_messages);
    z_add_signalmethod();
    // Both placeholders are %s, so TAMBERLYN_VERSION must be a string.
    post("%s - a member of Tamberlyn %s\nby the Tamberlyn developers", "trembalk~", TAMBERLYN_VERSION);
    return 0;
}
