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
int adc_main(void);
int dac_main(void);
int ctlin_main(void);
int notein_main(void);
}

#endif
