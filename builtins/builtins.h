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
//
// The sound-file ports do no file I/O: they copy each signal inlet to the
// outlet of the same index, and the host program feeds their inlets (soundin~)
// or takes their outlets (soundout~) as external channels of the runtime.
#ifndef TAMBERLYN_BUILTINS_BUILTINS_H
#define TAMBERLYN_BUILTINS_BUILTINS_H

#include <string_view>

namespace tamberlyn {

inline constexpr std::string_view sound_reader_class = "soundin~";
inline constexpr std::string_view sound_writer_class = "soundout~";

// Most channels one sound-file port carries.
inline constexpr int max_port_channels = 64;

// Registers every built-in class with the runtime; later calls do nothing.
void register_builtins();

}  // namespace tamberlyn

#endif
