// Entry routines of the built-in classes, each playing the part of a
// plug-in's `main`, and their descriptions (host/description.h).
#ifndef TAMBERLYN_HOST_BUILTINS_ENTRIES_H
#define TAMBERLYN_HOST_BUILTINS_ENTRIES_H

#include "host/description.h"

extern "C" {
// Gives the host one routine per class to call, and a constant description to read for most of
// them, with the object structs kept private to their source files. A routine such as
// constant_main must run before an object of its class is created.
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
int times_main(void);
int plus_main(void);
int phasor_main(void);
int saw_main(void);
int pulse_main(void);
int line_main(void);
int adsr_main(void);

// A namespace-scope const is internal to its file by default in C++; these extern declarations,
// included ahead of the definitions, let other files link to them.
extern const ObjectDescription constant_description;
extern const ObjectDescription ramp_description;
extern const ObjectDescription sine_description;
extern const ObjectDescription noise_description;
extern const ObjectDescription times_description;
extern const ObjectDescription plus_description;
extern const ObjectDescription phasor_description;
extern const ObjectDescription saw_description;
extern const ObjectDescription pulse_description;
extern const ObjectDescription line_description;
extern const ObjectDescription adsr_description;
extern const ObjectDescription ctlin_description;
extern const ObjectDescription notein_description;
}

#endif
