/* A plug-in's description of itself: one table of its inlets and outlets
 * (the texts its "assist" handler answers with) and one table of what its
 * creation arguments and message arguments mean, for hosts that show them
 * (the command line's `info`, help pages).
 *
 * A plug-in may export one ObjectDescription under the name
 * OBJECT_DESCRIPTION_SYMBOL, marked PLUGIN_DESCRIPTION. The export is
 * optional: a host that does not look for it, and a plug-in without it, lose
 * nothing but the descriptions (and a real-time host, knowing no rebuilding
 * messages, delivers every message on its audio thread). Every text is a
 * NUL-terminated string in static storage owned by the plug-in; the host
 * only reads them. */
#ifndef TAMBERLYN_HOST_DESCRIPTION_H
#define TAMBERLYN_HOST_DESCRIPTION_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "host/object_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the exported description:
 *   PLUGIN_DESCRIPTION const ObjectDescription object_description = {...};  */
#ifdef __cplusplus
#define PLUGIN_DESCRIPTION extern "C" __attribute__((visibility("default")))
#else
#define PLUGIN_DESCRIPTION __attribute__((visibility("default")))
#endif

#define OBJECT_DESCRIPTION_SYMBOL "object_description"

/* Index of a PortDescription that stands for every index of its kind. */
enum { PORT_ANY_INDEX = -1 };

/* What a port carries, for hosts that route to ports by what they mean (the
 * command line's default inputs, its store fill; plug-in ports of other
 * hosts) rather than by reading their texts. */
enum PortRole {
    PORT_ROLE_UNSTATED = 0,         /* a table that leaves the role out: the host assumes nothing */
    PORT_ROLE_SIGNAL = 1,           /* a sound: a plain signal inlet, or an outlet's output */
    PORT_ROLE_SIGNAL_OR_NUMBER = 2, /* a control: its signal when connected, else the last number sent */
    PORT_ROLE_RECORD_SYNC = 3, /* an outlet: recording progress, 0 to 1, reaching 1 when the store is full */
    PORT_ROLE_MESSAGES = 4,    /* an inlet for messages only (numbers, bangs, selectors), no signal */
    PORT_ROLE_UNUSED = 5       /* an inlet that takes nothing */
};

/* One inlet or outlet: kind ASSIST_INLET or ASSIST_OUTLET, index from 0 (or
 * PORT_ANY_INDEX), its one-line text, "(signal) Input", and its PortRole.
 * A port that a plug-in host connects to audio also has a symbol (letters,
 * digits and '_', not starting with a digit) and a name for display; such a
 * host numbers these ports in table order, takes PORT_ANY_INDEX as index 0
 * there (the one port of its kind) and leaves the other ports unconnected,
 * driven by controls. The role, symbol and name come
 * last so that a table written without them still compiles, its ports
 * PORT_ROLE_UNSTATED and none of them audio ports of a plug-in host (in C++
 * without a warning for the fields left out). */
typedef struct PortDescription {
    int32_t kind;
    int32_t index;
    const char *text;
    int32_t role;
#ifdef __cplusplus
    const char *symbol = nullptr; /* "in"; null: not an audio port of a plug-in host */
    const char *name = nullptr;   /* "Input", for display */
#else
    const char *symbol;
    const char *name;
#endif
} PortDescription;

/* One creation argument (message "") or one argument of a message (its
 * selector; "float" for numbers into inlets, with the inlet in the name).
 * A message without arguments gets one entry with an empty name, to say what
 * it does. Empty fields are left out when shown. */
typedef struct ArgumentDescription {
    const char *message;       /* "" for creation, else the selector */
    const char *name;          /* upper case, as in usage lines: "CUTOFF" */
    const char *unit;          /* "Hz", "ms", "factor", ... */
    const char *range;         /* "0 to 1", "a power of two from 1 to 8192", ... */
    const char *default_value; /* "0", "4000", ... */
    const char *text;          /* what it does */
} ArgumentDescription;

/* How a control's value becomes a message. */
enum ControlKind {
    CONTROL_NUMBER = 0,       /* any value in the range, sent as it is */
    CONTROL_TOGGLE = 1,       /* 0 off, 1 on */
    CONTROL_POWER_OF_TWO = 2, /* a power of two in the range, shown as a list of them */
    CONTROL_TRIGGER = 3       /* each change from 0 to another value sends the message, once */
};

/* One setting a plug-in host shows as a control, and the message it stands
 * for: the selector with the value as its one number, "float" for the value
 * as a number into `inlet`, or (CONTROL_TRIGGER) the selector alone, "bang"
 * included. The range and default are what the host's control offers; the
 * default is the value a new control starts at, which the host delivers
 * when it differs from the object's own. */
typedef struct ControlDescription {
    const char *symbol;  /* "cutoff": letters, digits and '_', not starting with a digit */
    const char *name;    /* "Cutoff", for display */
    const char *message; /* selector, or "float" with `inlet` */
    int32_t inlet;       /* for "float": the inlet from 0; else 0 */
    int32_t kind;        /* a ControlKind */
    float minimum;
    float maximum;
    float default_value;
    const char *unit; /* "Hz", "ms", or "" for none */
} ControlDescription;

/* Optional, for hosts that save sessions: the object's whole state (its
 * settings, what it has recorded, where its playback and analysis are) as
 * bytes, in a format of the object's own that starts with its name and
 * version. A restored object, given the same input and messages, goes on
 * exactly as the saved one would have. The host calls these off its audio
 * thread, never while a routine of the object runs. */
typedef struct StateRoutines {
    /* How many bytes `save` writes now. */
    int64_t (*size)(const void *record);
    /* Writes the state into `bytes`; returns the count written, or -1 when
     * `capacity` is too small. */
    int64_t (*save)(const void *record, void *bytes, int64_t capacity);
    /* Replaces the object's state by bytes `save` wrote, for the same
     * sampling rate and vector size. Returns 0, or -1 when refused (another
     * format or version, another rate or vector size, damaged or short
     * bytes, memory short): the object keeps its state when the bytes are
     * refused before its buffers are rebuilt, else it is left as after the
     * saved settings' rebuild, with an empty store. */
    int32_t (*restore)(void *record, const void *bytes, int64_t size);
} StateRoutines;

typedef struct ObjectDescription {
    const PortDescription *ports;
    int32_t port_count;
    const ArgumentDescription *arguments;
    int32_t argument_count;
    /* Selectors of the messages whose handlers rebuild the object's buffers
     * (they allocate, free or do work in proportion to the buffers' size),
     * closed by a null pointer; null when there are none. A real-time host
     * delivers these off its audio thread while the object is held silent. */
    const char *const *rebuilding_messages;
    /* For plug-in hosts (null and 0 when there are none): the controls, in
     * the order a host numbers them after the audio ports (the ports with a
     * symbol). */
    const ControlDescription *controls;
    int32_t control_count;
    const StateRoutines *state; /* null: the host saves the controls only */
} ObjectDescription;

/* Whether `selector` is one of the description's rebuilding messages. */
static inline int rebuilds_buffers(const ObjectDescription *description, const char *selector) {
    if (!description || !description->rebuilding_messages) return 0;
    for (const char *const *name = description->rebuilding_messages; *name; ++name)
        if (strcmp(*name, selector) == 0) return 1;
    return 0;
}

/* The entry of the port (kind, index) in a table, or null when it has none.
 * An entry with the exact index is found before a PORT_ANY_INDEX one. */
static inline const PortDescription *find_port(const PortDescription *ports, int32_t count, int32_t kind,
                                               int32_t index) {
    const PortDescription *found = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (ports[i].kind != kind) continue;
        if (ports[i].index == index) return &ports[i];
        if (ports[i].index == PORT_ANY_INDEX && !found) found = &ports[i];
    }
    return found;
}

/* Writes the text of the port (kind, index) from a table into the "assist"
 * buffer of ASSIST_TEXT_CAPACITY bytes, as an assist handler does; writes
 * nothing and returns 0 when the table has no such port. */
static inline int write_port_text(const PortDescription *ports, int32_t count, int32_t kind, int32_t index,
                                  char *text) {
    const PortDescription *found = find_port(ports, count, kind, index);
    if (!found) return 0;
    snprintf(text, ASSIST_TEXT_CAPACITY, "%s", found->text);
    return 1;
}

/* The role of the port (kind, index) in a description; PORT_ROLE_UNSTATED
 * when there is no description, no port table or no such port. */
static inline int32_t port_role(const ObjectDescription *description, int32_t kind, int32_t index) {
    if (!description || !description->ports) return PORT_ROLE_UNSTATED;
    const PortDescription *found = find_port(description->ports, description->port_count, kind, index);
    return found ? found->role : PORT_ROLE_UNSTATED;
}

#ifdef __cplusplus
}
#endif

#endif
