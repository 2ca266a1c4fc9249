/* The host contract (host/object_api.h, host/audio_api.h) on Pure Data 0.53.
 *
 * Each plug-in is built from its unchanged object sources into
 * <class>.pd_linux, whose one export is the setup entry Pd looks for
 * (`nimbrel_tilde_setup` for nimbrel~: "~" is spelled "_tilde"). It runs the
 * plug-in's `main`, which registers the class through the contract as usual.
 *
 * The plug-in's files, its entry, contract.cpp and pd_glue.cpp are linked
 * into that one binary in a plain link, so that the objects' contract calls
 * bind to contract.cpp's definitions there. They cannot meet Pd's functions
 * of the same names (`post`, `error`, `outlet_new`, `dsp_add`, ...): the
 * contract's are linked as "tamberlyn_<name>" (host/object_api.h). The
 * entry's `main` is reached under another C++ name (pd_glue.cpp). Everything
 * is compiled with hidden visibility and a version script leaves the setup
 * entry the one export, so that several plug-ins loaded into one Pd share
 * nothing.
 *
 * Two halves, since Pd's headers and the contract's declare functions of the
 * same names and no unit may include both:
 *   contract.cpp  implements the contract; the bookkeeping of the class's
 *                 registration, the argument rules, the limits and the texts
 *                 are the runtime's own (host/runtime/class_info.h,
 *                 contract_checks.h, dispatch.h); it keeps what is Pd's:
 *                 the current instance, lines naming their class, numbers
 *                 into secondary inlets.
 *   pd_glue.cpp   the only unit that includes Pd's headers and calls Pd.
 * The two talk through the functions below, in namespace tamberlyn::pd.
 *
 * What maps to what:
 *   - `setup` and the bindings become a Pd class with methods. Creation
 *     arguments arrive as Pd's arguments (all numbers are floats: Pd has no
 *     ints) and are checked against the creation codes; a refused creation
 *     posts our console line, and Pd adds its own "couldn't create".
 *   - The Pd object is a small record of ours (Pd's object header, the main
 *     inlet's scalar, a pointer to the instance); it owns the plug-in's
 *     record from `newobject`, whose header's `host_instance` leads back.
 *   - `z_dsp_setup`'s inlets are Pd signal inlets (inlet 0 the main signal
 *     inlet), `outlet_new`'s outlets Pd signal outlets.
 *   - "dsp" receives our SignalRecords (vector size and rate of each signal,
 *     which a block~ in a subpatch changes) and one connection count per
 *     inlet, found by walking the canvas's lines: Pd gives no count, and sends
 *     "dsp" again whenever connections change.
 *   - `dsp_add` words are pointer-sized (Pd's t_int); each perform routine
 *     runs behind a small one that makes its instance current. `post` goes to
 *     Pd's console, `error` as a Pd error of the object (so Pd can find it);
 *     a line from an instance's routine starts with its class name, unless it
 *     names it already, since Pd has no instance names; `sys_getsr` and
 *     `sys_getblksize` report the object's signals once "dsp" has given them,
 *     Pd's rate and 64 before.
 *   - Named messages and bang arrive on the left inlet, as in Pd; their
 *     arguments are checked against the binding's codes with the runtime's
 *     own rules and texts.
 *
 * Numbers into secondary inlets. Pd never passes a number sent to a
 * secondary signal inlet to a method: it stores it as the inlet's scalar and
 * fills the inlet's buffer with it every block. The adapter keeps every such
 * scalar at a marker value (a NaN with its own payload) and adds, ahead of
 * the object's perform routine, a routine that looks at each scalar once per
 * block: a value other than the marker is a number that arrived, handed to
 * the object's float (or int) handler with that inlet current, and the
 * scalar is set back to the marker. An unconnected inlet's buffer is then
 * cleared, as our host leaves it. So a number has the effect our host gives
 * it, the same number twice included, instead of being read as a signal the
 * object would take as connected. The price: such a number takes effect at
 * the start of the next block computed (which is where Pd places any message
 * that falls inside a block), only while DSP runs, and of several numbers
 * into one inlet within one block only the last reaches the object. The
 * handlers then run inside Pd's DSP tick (ours only set fields); a number a
 * class has no handler for is dropped there, since reporting it would
 * allocate. Numbers into inlet 0 reach the float handler at once. */
#ifndef TAMBERLYN_HOST_PD_ADAPTER_H
#define TAMBERLYN_HOST_PD_ADAPTER_H

#include <cstdint>

namespace tamberlyn::pd {

/* Opaque to the contract half: Pd's class and the adapter's Pd object. */
struct PdClass;
struct PdObject;

/* One argument of a Pd message: a number, or a symbol when `symbol` is set. */
struct Word {
    const char *symbol; /* NUL-terminated, owned by Pd; null for a number */
    float number;
};

/* One signal as Pd's "dsp" gives it. */
struct SignalView {
    float *samples;
    int vector_size;
    float sampling_rate;
};

/* A perform routine: Pd's and ours agree (pointer-sized words). */
using Perform = std::intptr_t *(*)(std::intptr_t *);

/* ---- Pd half (pd_glue.cpp) ---- */

/* A class with a creation routine taking any arguments and a free routine. */
PdClass *new_class(const char *name);
/* Signal inlet 0 and the "dsp" method. */
void add_signal_methods(PdClass *pd_class);
void add_float_method(PdClass *pd_class);
void add_bang_method(PdClass *pd_class);
void add_message_method(PdClass *pd_class, const char *name);

/* A new Pd object of the class in the canvas being loaded; null if Pd is out
 * of memory. delete_object frees one that never reached Pd's canvas. */
PdObject *new_object(PdClass *pd_class);
void delete_object(PdObject *object);
void set_instance(PdObject *object, void *instance);
/* A secondary signal inlet whose scalar starts at `initial`; returns the
 * scalar's address (valid while the object lives). */
float *add_signal_inlet(PdObject *object, float initial);
void add_signal_outlet(PdObject *object);

/* Console: one line to Pd's console; an error is tied to the object if given. */
void post_line(const char *text);
void error_line(const PdObject *object, const char *text);

/* Inside a "dsp" method only. */
void add_perform(Perform routine, int count, std::intptr_t *words);

/* Counts signal connections into each of the object's first `inlets` inlets
 * (capped at INT16_MAX). */
void count_connections(const PdObject *object, int inlets, std::int16_t *counts);

float pd_sampling_rate();
int pd_block_size();

/* ---- contract half (contract.cpp), called by the Pd half ---- */

/* Runs the plug-in's entry, which registers the class named `class_name`. */
void load_plugin(const char *class_name, int (*entry)(void));

/* Creation with Pd's arguments: the new Pd object, or null when refused. */
PdObject *create(int count, const Word *arguments);
/* Pd's free routine; `instance` is what set_instance stored. */
void destroy(void *instance);
void number(void *instance, float value);
void bang(void *instance);
void message(void *instance, const char *selector, int count, const Word *arguments);
/* Inlets first, then outlets, as many as the object made. */
void dsp(void *instance, const SignalView *signals, int count);

}  // namespace tamberlyn::pd

#endif
