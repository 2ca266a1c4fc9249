// Entry routines of the built-in classes, each playing the part of a
// plug-in's `main`.
#ifndef TAMBERLYN_BUILTINS_ENTRIES_H
#define TAMBERLYN_BUILTINS_ENTRIES_H

extern "C" {
int constant_main(void);
int ramp_main(void);
int sine_main(void);
int noise_main(void);
int soundin_main(void);
int soundout_main(void);
int times_main(void);
int plus_main(void);
int phasor_main(void);
int saw_main(void);
int pulse_main(void);
int line_main(void);
int adsr_main(void);
}

#endif
