// Built-in classes: small signal sources and the sound-file ports of patches,
// written against the host contract and compiled into the host programs.
//
//   constant~ [VALUE]            a constant signal; a number sets it
//   ramp~ [START]                a number jumps; "to TARGET MS" ramps linearly
//   sine~ [FREQ] [AMPLITUDE]     a sine; frequency from a signal or a number
//   whitenoise~ [SEED] [AMPLITUDE]  uniform white noise, the same for a seed
//   *~ [GAIN], +~ [ADDEND]       inlet 0 times (plus) inlet 1's signal or number
//   phasor~ [FREQ]               a 0-to-1 phase ramp (a control signal)
//   saw~ [FREQ] [AMPLITUDE]      a band-limited (PolyBLEP) sawtooth
//   pulse~ [FREQ] [WIDTH]        a band-limited (PolyBLEP) pulse, WIDTH 0-1
//   line~ [START]                straight ("to") or exponential ("exp") segments
//   adsr~ [A] [D] [S] [R]        an envelope started and released by numbers
//   soundin~ FILE CHANNELS       pass-through fed from FILE by the patch runner
//   soundout~ FILE [CHANNELS]    pass-through drained into FILE by the runner
//   adc~ [CHANNELS]              pass-through fed from a live run's input ports
//   dac~ [CHANNELS]              pass-through sent to a live run's output ports
//   ctlin~ CC [LOW HIGH [exp]]   a MIDI controller's value mapped to LOW..HIGH
//   notein~                      the last MIDI note as frequency, transposition
//                                factor and velocity
//
// In a run that is not live, adc~ reads silence and dac~ goes nowhere. The
// MIDI objects take their events as messages, "control CC VALUE" and "note
// NOTE VELOCITY", which a live host sends for each event it receives (and a
// patch may send at any time).
//
// The sound-file ports do no file I/O: they copy each signal inlet to the
// outlet of the same index, and the host program feeds their inlets (soundin~)
// or takes their outlets (soundout~) as external channels of the runtime.
#ifndef TAMBERLYN_HOST_BUILTINS_BUILTINS_H
#define TAMBERLYN_HOST_BUILTINS_BUILTINS_H

#include <string_view>

namespace tamberlyn {

inline constexpr std::string_view sound_reader_class = "soundin~";
inline constexpr std::string_view sound_writer_class = "soundout~";
inline constexpr std::string_view live_input_class = "adc~";
inline constexpr std::string_view live_output_class = "dac~";
inline constexpr std::string_view controller_class = "ctlin~";
inline constexpr std::string_view note_class = "notein~";

// Most channels one sound-file port carries.
inline constexpr int max_port_channels = 64;

// Registers every built-in class with the runtime; later calls do nothing.
void register_builtins();

}  // namespace tamberlyn

#endif
