// The quellory~ plug-in entry: registers the class and its messages, and
// describes its arguments beside those bindings.
#include "objects/common/message_table.h"
#include "objects/sampler/sampler.h"

namespace {

using tamberlyn::messages::handler;
using tamberlyn::messages::MessageEntry;

// Every binding. size, overlap and winfac rebuild: each resizes the frame
// store (winfac only after a failed one) and recomputes the windows.
const MessageEntry sampler_messages[] = {
    {"dsp", handler(sampler_dsp), ARG_HOST, false},
    {"assist", handler(sampler_assist), ARG_HOST, false},
    {"float", handler(sampler_float), ARG_END, false},
    {"int", handler(sampler_int), ARG_END, false},
    {"bang", handler(sampler_bang), ARG_END, false},
    {"mute", handler(sampler_mute), ARG_NUMBER, false},
    {"fftinfo", handler(sampler_fftinfo), ARG_END, false},
    {"playthrough", handler(sampler_playthrough), ARG_NUMBER_OR_ZERO, false},
    {"size", handler(sampler_size), ARG_NUMBER_OR_ZERO, true},
    {"overlap", handler(sampler_overlap), ARG_NUMBER_OR_ZERO, true},
    {"winfac", handler(sampler_winfac), ARG_NUMBER_OR_ZERO, true},
    {"verbose", handler(sampler_verbose), ARG_NUMBER_OR_ZERO, false},
    {"low_freq", handler(sampler_low_freq), ARG_NUMBER_OR_ZERO, false},
    {"high_freq", handler(sampler_high_freq), ARG_NUMBER_OR_ZERO, false},
    {"acquire_sample", handler(sampler_acquire_sample), ARG_END, false},
    {"abs_thresh", handler(sampler_abs_thresh), ARG_NUMBER, false},
    {"phaselock", handler(sampler_phaselock), ARG_NUMBER_OR_ZERO, false},
    {"formant", handler(sampler_formant), ARG_NUMBER_OR_ZERO, false},
};

const tamberlyn::messages::RebuildingMessages sampler_rebuilding_messages(sampler_messages);

const ArgumentDescription sampler_arguments[] = {
    {"", "MS", "ms", "above 0", "1000", "length of the store: one frame per signal vector"},
    {"", "LOW-HZ", "Hz", "0 to HIGH-HZ", "0", "lower edge of the band that sounds"},
    {"", "HIGH-HZ", "Hz", "LOW-HZ to half the rate", "4000",
     "upper edge of the band (0: 4000; below one bin: 3000)"},
    {"", "OVERLAP", "factor", "a power of two from 1 to 8192 (else 4)", "4",
     "FFT size = OVERLAP x vector size, at most 16384; bins of rate / FFT size Hz"},
    {"", "WINFAC", "factor", "a power of two from 1 to 8192 (else 1)", "1",
     "window = WINFAC x FFT size, at most 65536"},
    {"bang", "", "", "", "",
     "records the input into the store from its start (outlet 1 ramps 0 to 1, then stays at 1)"},
    {"acquire_sample", "", "", "", "", "the same as bang"},
    {"float", "INCREMENT (inlet 1)", "frames per vector", "any", "1",
     "playback speed: 1 normal, 0.5 half, 0 freeze, negative backwards"},
    {"float", "POSITION (inlet 2)", "share of the store", "0 to 1", "0", "a change jumps there (scrubbing)"},
    {"float", "TRANSPOSITION (inlet 3)", "factor", "any", "1",
     "oscillator frequencies times this; 1.5 a fifth up"},
    {"mute", "ON", "", "0 off, else on", "0", "freezes the object: no output, no recording progress"},
    {"playthrough", "ON", "", "0 off, else on", "0",
     "passes the input through while recording and before the first recording"},
    {"verbose", "ON", "", "0 off, else on", "0", "posts when recording begins and ends"},
    {"abs_thresh", "AMPLITUDE", "", "0 or more", "0",
     "bins at or below it stay silent; 0.001 takes out quiet smearing bins"},
    {"low_freq", "HZ", "Hz", "0 to the upper edge", "", "lower edge of the band that sounds"},
    {"high_freq", "HZ", "Hz", "the lower edge to half the rate", "", "upper edge of the band that sounds"},
    {"size", "MS", "ms", "above 0 (else ignored)", "", "new store length; the store is rebuilt empty"},
    {"overlap", "N", "factor", "a power of two from 1 to 8192", "",
     "new overlap; the store is rebuilt empty"},
    {"winfac", "N", "factor", "a power of two from 1 to 8192", "", "new window factor; keeps the recording"},
    {"fftinfo", "", "", "", "", "posts the FFT size, hop size and window size"},
    {"phaselock", "ON", "", "0 off, else on", "0",
     "one oscillator per spectral peak, in phase across frames: no beating when slowed, frozen or reversed"},
    {"formant", "ON", "", "0 off, else on", "0",
     "transposition keeps the spectral envelope (a voice keeps its vowels)"},
};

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
};

const StateRoutines sampler_state_routines = {sampler_state_size, sampler_state_save, sampler_state_restore};

}  // namespace

PLUGIN_DESCRIPTION const ObjectDescription object_description = {
    sampler_ports,
    sampler_port_count,
    sampler_arguments,
    static_cast<int32_t>(sizeof sampler_arguments / sizeof sampler_arguments[0]),
    sampler_rebuilding_messages.names,
    sampler_signal_ports,
    static_cast<int32_t>(sizeof sampler_signal_ports / sizeof sampler_signal_ports[0]),
    sampler_controls,
    static_cast<int32_t>(sizeof sampler_controls / sizeof sampler_controls[0]),
    &sampler_state_routines};

PLUGIN_ENTRY int main(void) {
    setup(&sampler_class, (Method)sampler_new, (Method)sampler_free,
          static_cast<int32_t>(sizeof(SamplerObject)), nullptr, ARG_LIST, ARG_END);
    tamberlyn::messages::bind_messages(sampler_messages);
    z_add_signalmethod();
    post("%s - a member of Tamberlyn %s\nby the Tamberlyn developers", "quellory~", TAMBERLYN_VERSION);
    return 0;
}
