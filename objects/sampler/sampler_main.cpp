// The quellory~ plug-in entry: registers the class and its messages, and
// describes its arguments beside those bindings.
#include "objects/common/message_table.h"
#include "objects/sampler/sampler.h"

namespace {

using tamberlyn::messages::handler;
using tamberlyn::messages::MessageEntry;

// Each row gives name, unit, range, default and meaning; it is text and checks nothing. A worked
// case at 48000 Hz with 64-sample vectors: OVERLAP 4 gives an FFT of 256 samples and bins 187.5 Hz
// wide, WINFAC 2 a window of 512, and MS 1000 a store of 750 frames. OVERLAP 8192 would ask for
// 524288 samples and is held at 16384.
const tamberlyn::messages::ArgumentText sampler_creation[] = {
    {"MS", "ms", "above 0", "1000", "length of the store: one frame per signal vector"},
    {"LOW-HZ", "Hz", "0 to HIGH-HZ", "0", "lower edge of the band that sounds"},
    {"HIGH-HZ", "Hz", "LOW-HZ to half the rate", "4000",
     "upper edge of the band (0: 4000; below one bin: 3000)"},
    {"OVERLAP", "factor", "a power of two from 1 to 8192 (else 4)", "4",
     "FFT size = OVERLAP x vector size, at most 16384; bins of rate / FFT size Hz"},
    {"WINFAC", "factor", "a power of two from 1 to 8192 (else 1)", "1",
     "window = WINFAC x FFT size, at most 65536"},
};

// Every binding. size, overlap and winfac rebuild: each resizes the frame
// store (winfac only after a failed one) and recomputes the windows.
const MessageEntry sampler_messages[] = {
    {"dsp", handler(sampler_dsp), ARG_HOST, false, {}},
    {"assist", handler(sampler_assist), ARG_HOST, false, {}},
    {"float",
     handler(sampler_float),
     ARG_END,
     false,
     {{"INCREMENT (inlet 1)", "frames per vector", "any", "1",
       "playback speed: 1 normal, 0.5 half, 0 freeze, negative backwards"},
      {"POSITION (inlet 2)", "share of the store", "0 to 1", "0", "a change jumps there (scrubbing)"},
      {"TRANSPOSITION (inlet 3)", "factor", "any", "1",
       "oscillator frequencies times this; 1.5 a fifth up"}}},
    {"int", handler(sampler_int), ARG_END, false, {}},
    {"bang",
     handler(sampler_bang),
     ARG_END,
     false,
     {{"", "", "", "",
       "records the input into the store from its start (outlet 1 ramps 0 to 1, then stays at 1)"}}},
    {"mute",
     handler(sampler_mute),
     ARG_NUMBER,
     false,
     {{"ON", "", "0 off, else on", "0", "freezes the object: no output, no recording progress"}}},
    {"fftinfo",
     handler(sampler_fftinfo),
     ARG_END,
     false,
     {{"", "", "", "", "posts the FFT size, hop size and window size"}}},
    {"playthrough",
     handler(sampler_playthrough),
     ARG_NUMBER_OR_ZERO,
     false,
     {{"ON", "", "0 off, else on", "0",
       "passes the input through while recording and before the first recording"}}},
    {"size",
     handler(sampler_size),
     ARG_NUMBER_OR_ZERO,
     true,
     {{"MS", "ms", "above 0 (else ignored)", "", "new store length; the store is rebuilt empty"}}},
    {"overlap",
     handler(sampler_overlap),
     ARG_NUMBER_OR_ZERO,
     true,
     {{"N", "factor", "a power of two from 1 to 8192", "", "new overlap; the store is rebuilt empty"}}},
    {"winfac",
     handler(sampler_winfac),
     ARG_NUMBER_OR_ZERO,
     true,
     {{"N", "factor", "a power of two from 1 to 8192", "", "new window factor; keeps the recording"}}},
    {"verbose",
     handler(sampler_verbose),
     ARG_NUMBER_OR_ZERO,
     false,
     {{"ON", "", "0 off, else on", "0", "posts when recording begins and ends"}}},
    {"low_freq",
     handler(sampler_low_freq),
     ARG_NUMBER_OR_ZERO,
     false,
     {{"HZ", "Hz", "0 to the upper edge", "", "lower edge of the band that sounds"}}},
    {"high_freq",
     handler(sampler_high_freq),
     ARG_NUMBER_OR_ZERO,
     false,
     {{"HZ", "Hz", "the lower edge to half the rate", "", "upper edge of the band that sounds"}}},
    {"acquire_sample",
     handler(sampler_acquire_sample),
     ARG_END,
     false,
     {{"", "", "", "", "the same as bang"}}},
    {"abs_thresh",
     handler(sampler_abs_thresh),
     ARG_NUMBER,
     false,
     {{"AMPLITUDE", "", "0 or more", "0",
       "bins at or below it stay silent; 0.001 takes out quiet smearing bins"}}},
    {"phaselock",
     handler(sampler_phaselock),
     ARG_NUMBER_OR_ZERO,
     false,
     {{"ON", "", "0 off, else on", "0",
       "one oscillator per spectral peak, in phase across frames: no beating when slowed, frozen or "
       "reversed"}}},
    {"formant",
     handler(sampler_formant),
     ARG_NUMBER_OR_ZERO,
     false,
     {{"ON", "", "0 off, else on", "0",
       "transposition keeps the spectral envelope (a voice keeps its vowels)"}}},
    {"fftsynth",
     handler(sampler_fftsynth),
     ARG_NUMBER_OR_ZERO,
     false,
     {{"ON", "", "0 off, else on", "0",
       "plays by inverse FFT and overlap-add instead of an oscillator per bin: far cheaper at large FFT "
       "sizes, at the input's level; the sound comes half an FFT later"}}},
};

// Must stand above object_description, which copies its pointers and count: within one source
// file, objects that need run-time initialization are set up in order of definition, so a
// description placed first could copy them too early. It is built from the same entries that main
// binds, so a message added to the array reaches both. The true flag in an entry marks a message
// that rebuilds; a handler that starts calling sampler_init needs it set.
const tamberlyn::messages::TableDescription sampler_table(sampler_creation, sampler_messages);

// Lists the audio input, the audio output and the sync ramp. Inlets 1 to 3 also accept signals,
// but here they are offered as plain numbers through sampler_controls. The short and long names
// repeat those in sampler_ports, so a renamed port has to change in both arrays.
const SignalPortName sampler_signal_ports[] = {
    {ASSIST_INLET, 0, "in", "Input"},
    {ASSIST_OUTLET, 0, "out", "Output"},
    {ASSIST_OUTLET, 1, "sync", "Record sync"},
};

// A plug-in host's controls: the numbers into inlets 1 to 3 and the settings
// messages; record sends bang on each change from 0.
const ControlDescription sampler_controls[] = {
    {"record", "Record", "bang", 0, CONTROL_TRIGGER, 0.0f, 1.0f, 0.0f, ""},
    {"increment", "Increment", "float", 1, CONTROL_NUMBER, -4.0f, 4.0f, 1.0f, ""},
    {"position", "Position", "float", 2, CONTROL_NUMBER, 0.0f, 1.0f, 0.0f, ""},
    {"transpose", "Transposition", "float", 3, CONTROL_NUMBER, 0.0f, 8.0f, 1.0f, ""},
    {"low_freq", "Low edge", "low_freq", 0, CONTROL_NUMBER, 0.0f, 24000.0f, 0.0f, "Hz"},
    {"high_freq", "High edge", "high_freq", 0, CONTROL_NUMBER, 0.0f, 24000.0f, 4000.0f, "Hz"},
    {"abs_thresh", "Threshold", "abs_thresh", 0, CONTROL_NUMBER, 0.0f, 1.0f, 0.0f, ""},
    {"playthrough", "Play through", "playthrough", 0, CONTROL_TOGGLE, 0.0f, 1.0f, 0.0f, ""},
    {"mute", "Mute", "mute", 0, CONTROL_TOGGLE, 0.0f, 1.0f, 0.0f, ""},
    {"phaselock", "Phase lock", "phaselock", 0, CONTROL_TOGGLE, 0.0f, 1.0f, 0.0f, ""},
    {"formant", "Keep formants", "formant", 0, CONTROL_TOGGLE, 0.0f, 1.0f, 0.0f, ""},
    {"size", "Store length", "size", 0, CONTROL_NUMBER, 10.0f, 60000.0f, 1000.0f, "ms"},
    {"overlap", "Overlap", "overlap", 0, CONTROL_POWER_OF_TWO, 1.0f, 256.0f, 4.0f, ""},
    {"winfac", "Window factor", "winfac", 0, CONTROL_POWER_OF_TWO, 1.0f, 64.0f, 1.0f, ""},
    {"fftsynth", "Inverse-FFT playback", "fftsynth", 0, CONTROL_TOGGLE, 0.0f, 1.0f, 0.0f, ""},
};

// Filled by position: size, save, restore. A host asks for the size, hands save a buffer at least
// that large and later gives the bytes to restore, which accepts them only at the sampling rate
// and vector size they were saved with.
const StateRoutines sampler_state_routines = {sampler_state_size, sampler_state_save, sampler_state_restore};

}  // namespace

// Filled by position, so the order of these values must follow the fields of ObjectDescription.
// Two counts come from sizeof, so a new row in the controls or signal ports needs no edit here.
// sampler_port_count lives in another source file but has a constant initializer, so it is set
// before any run-time initialization.
PLUGIN_DESCRIPTION const ObjectDescription object_description = {
    sampler_ports,
    sampler_port_count,
    sampler_table.arguments,
    sampler_table.argument_count,
    sampler_table.rebuilding_messages,
    sampler_signal_ports,
    static_cast<int32_t>(sizeof sampler_signal_ports / sizeof sampler_signal_ports[0]),
    sampler_controls,
    static_cast<int32_t>(sizeof sampler_controls / sizeof sampler_controls[0]),
    &sampler_state_routines};

// Runs when the host loads the plug-in. The order counts: setup creates the class that the calls
// after it add methods to.
PLUGIN_ENTRY int main(void) {
    // sizeof(SamplerObject) tells the host how large an instance is, so new fields in the struct
    // need no change here.
    setup(&sampler_class, (Method)sampler_new, (Method)sampler_free,
          static_cast<int32_t>(sizeof(SamplerObject)), nullptr, ARG_LIST, ARG_END);
    tamberlyn::messages::bind_messages(sampler_messages);
    // Lets the inlets take signal connections; the bindings above cover messages alone.
    z_add_signalmethod();
    post("%s - a member of Tamberlyn %s\nby the Tamberlyn developers", "quellory~", TAMBERLYN_VERSION);
    return 0;
}
