/* Host object interface: classes, message bindings, instances, console.
 *
 * A plug-in is a shared library whose one export, `main`, registers one class
 * with `setup` and binds its messages. Every routine the host calls has C
 * linkage and takes the instance record first. Records begin with a
 * SignalObjectHeader (see audio_api.h) that the host owns.
 *
 * The host calls into a plug-in from one thread, one call at a time: creation,
 * message handlers, "dsp" and the perform routines never overlap.
 *
 * The contract's functions (here and in audio_api.h) keep their names in C
 * and C++ but are linked as "tamberlyn_<name>" (the __asm__ labels), so that
 * a plug-in's calls never bind to a host program's own function of the same
 * name: the C library's error(), or Pd's post() when a Python interpreter or
 * Pd loads the host that loads the plug-in. */
#ifndef TAMBERLYN_HOST_OBJECT_API_H
#define TAMBERLYN_HOST_OBJECT_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Marks a plug-in's one export:  PLUGIN_ENTRY int main(void) { ... }  */
#ifdef __cplusplus
#define PLUGIN_ENTRY extern "C" __attribute__((visibility("default")))
#else
#define PLUGIN_ENTRY __attribute__((visibility("default")))
#endif

/* Generic routine pointer. Handlers are stored as this type and called by the
 * host with the signature their argument codes imply (see ArgumentCode). */
typedef void (*Method)(void);

/* Opaque class handle; `setup` fills the plug-in's class variable with it. */
typedef struct HostClass HostClass;

/* Argument-type codes, listed after a handler's name (and after the record
 * size in `setup`), closed by ARG_END.
 *
 *   ARG_END           closes a list; a list of only ARG_END means the handler
 *                     receives the record alone.
 *   ARG_NUMBER        one required double; a message without it is refused.
 *   ARG_NUMBER_OR_ZERO one optional double; a missing one arrives as 0.
 *   ARG_LIST          the handler receives (record, const char *selector,
 *                     int32_t count, Atom *list); read numbers with
 *                     atom_getfloatarg. A creation routine receives the same
 *                     three values without the record.
 *   ARG_HOST          host-defined arguments: "dsp" gets (record,
 *                     SignalRecord **signals, int16_t *counts), "assist" gets
 *                     (record, void *ignored, int32_t kind, int32_t index,
 *                     char *text).
 *
 * Numeric codes take up to 7 doubles in order; a handler receiving k of them
 * has the signature void (record, double × k). */
enum ArgumentCode { ARG_END = 0, ARG_NUMBER = 2, ARG_NUMBER_OR_ZERO = 6, ARG_LIST = 8, ARG_HOST = 9 };

/* Largest number of numeric arguments one binding may declare. */
enum { MAX_NUMBER_ARGUMENTS = 7 };

/* One element of an argument list (ARG_LIST). */
enum AtomType { ATOM_INT = 1, ATOM_FLOAT = 2, ATOM_SYMBOL = 3 };

typedef struct Atom {
    int32_t type; /* an AtomType */
    union {
        int32_t int_value;  /* ATOM_INT */
        double float_value; /* ATOM_FLOAT */
        const char *symbol; /* ATOM_SYMBOL: NUL-terminated, owned by the host */
    } value;
} Atom;

/* Kinds passed to "assist". */
enum AssistKind { ASSIST_INLET = 1, ASSIST_OUTLET = 2 };

/* Size in bytes of the text buffer handed to "assist", NUL included. Handlers
 * write into it with snprintf(text, ASSIST_TEXT_CAPACITY, ...). */
enum { ASSIST_TEXT_CAPACITY = 256 };

/* Registers the class of this plug-in. Arguments: the address of the class
 * variable (filled by the host), the creation routine, the free routine (may
 * be z_dsp_free itself), the size in bytes of the instance record, a null
 * menu routine, then the creation-argument codes closed by ARG_END. The class
 * takes its name from the plug-in's file name. A creation routine with
 * numeric codes has the signature void *(double × k); it must obtain its
 * record from newobject and may return null to refuse creation. */
void setup(HostClass **class_variable, Method create, Method free_routine, int32_t record_size, Method menu,
           ...) __asm__("tamberlyn_setup");

/* Binds a named message: handler, name, argument codes closed by ARG_END. */
void addmess(Method handler, const char *name, ...) __asm__("tamberlyn_addmess");

/* Binds numbers and bang arriving at any inlet. Handlers receive
 * (record, double), (record, int32_t) and (record). An int sent to a class
 * without an int handler goes to its float handler. */
void addfloat(Method handler) __asm__("tamberlyn_addfloat");
void addint(Method handler) __asm__("tamberlyn_addint");
void addbang(Method handler) __asm__("tamberlyn_addbang");

/* Returns a new zero-filled record of the registered size whose header the
 * host has set up, or null if memory is short. */
void *newobject(HostClass *class_handle) __asm__("tamberlyn_newobject");

/* Adds an outlet of the given type ("signal") to the object; outlets are
 * numbered in creation order from 0. Returns an opaque handle, or null for an
 * unknown type. */
void *outlet_new(void *object, const char *type) __asm__("tamberlyn_outlet_new");

/* The inlet (from 0) through which the message being handled arrived; the same
 * value is in the header's current_inlet field. */
int32_t proxy_getinlet(void *object) __asm__("tamberlyn_proxy_getinlet");

/* One printf-style console line (%f takes a double). `error` marks it as an
 * error. A trailing newline is not needed. */
void post(const char *format, ...) __asm__("tamberlyn_post") __attribute__((format(printf, 1, 2)));
void error(const char *format, ...) __asm__("tamberlyn_error") __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif

#endif
