/* Host audio interface: signal inlets and outlets, the "dsp" message and the
 * DSP chain.
 *
 * Whenever the host (re)builds its chain it sends each instance "dsp" with one
 * SignalRecord per inlet, then one per outlet, and one connection count per
 * inlet. The handler adds its perform routine with dsp_add; the host then
 * calls that routine once per signal vector with the words given to dsp_add.
 * An outlet's buffer may be the same memory as an inlet's buffer (in-place
 * processing): a perform routine must read what it needs from an inlet
 * before it writes the outlet that shares its memory. */
#ifndef TAMBERLYN_HOST_AUDIO_API_H
#define TAMBERLYN_HOST_AUDIO_API_H

#include <stdint.h>

#include "host/object_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Host-defined start of every instance record. Objects read current_inlet and
 * disabled; the other fields belong to the host. */
typedef struct SignalObjectHeader {
    HostClass *object_class; /* host: class of the instance */
    void *host_instance;     /* host: its own record of the instance */
    int32_t current_inlet;   /* inlet of the message being handled, from 0 */
    int32_t disabled;        /* nonzero while the host holds processing off */
} SignalObjectHeader;

/* One signal inlet or outlet as "dsp" sees it. */
typedef struct SignalRecord {
    int32_t vector_size; /* samples per vector: a power of two, 1 to 16384 */
    float *samples;      /* vector_size samples, valid while the chain stands */
    float sampling_rate; /* in Hz, positive */
} SignalRecord;

/* A word of the DSP chain: wide enough for a pointer or an integer. Perform
 * routines read their arguments as w[1] ... w[count] and cast them back. */
typedef intptr_t DspWord;

/* A perform routine: does one vector of work and returns w + count + 1, the
 * position just past its own words. */
typedef DspWord *(*PerformRoutine)(DspWord *w);

/* Gives the object `inlet_count` signal inlets, numbered from 0; they also take
 * float and int messages. Called from the creation routine. */
void z_dsp_setup(SignalObjectHeader *object, int32_t inlet_count) __asm__("tamberlyn_z_dsp_setup");

/* Releases the host's signal resources of the object. A free routine must
 * call it first, or be it. */
void z_dsp_free(SignalObjectHeader *object) __asm__("tamberlyn_z_dsp_free");

/* Declares that the class takes signals in its inlets. Called from `main`. */
void z_add_signalmethod(void) __asm__("tamberlyn_z_add_signalmethod");

/* Adds a perform routine to the chain being built, with `count` words that
 * follow as DspWord values: cast every pointer and integer to DspWord. Only
 * valid inside a "dsp" handler. */
void dsp_add(PerformRoutine routine, int32_t count, ...) __asm__("tamberlyn_dsp_add");

/* Element `index` of an argument list as a float: 0 when index is out of
 * range (index < 0 or index >= count) or the element is a symbol. */
float atom_getfloatarg(int32_t index, int32_t count, const Atom *list) __asm__("tamberlyn_atom_getfloatarg");

/* The host's current sampling rate in Hz and signal vector size. */
float sys_getsr(void) __asm__("tamberlyn_sys_getsr");
int32_t sys_getblksize(void) __asm__("tamberlyn_sys_getblksize");

#ifdef __cplusplus
}
#endif

#endif
