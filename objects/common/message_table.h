/* One table of an object's messages: each entry binds a selector to its
 * handler with its argument code, says whether the handler rebuilds the
 * buffers, says what its arguments mean and which of them a plug-in host
 * shows as a control. The plug-in entry registers every binding from the
 * table, and the description's argument table, list of rebuilding messages
 * and controls are made from the same table, so that none of them can drift
 * from the others.
 *
 * Header-only; depends on the host contract and the standard library. */
#ifndef TAMBERLYN_OBJECTS_COMMON_MESSAGE_TABLE_H
#define TAMBERLYN_OBJECTS_COMMON_MESSAGE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "host/description.h"
#include "host/object_api.h"

namespace tamberlyn::messages {

// A plug-in host's control standing for one message argument (see
// ControlDescription): the message is its entry's selector. `port` numbers
// the object's controls from 0 without gaps or repeats; it is the plug-in
// host's port numbering, which saved sessions rely on, so an existing
// control keeps its number and a new one takes the next.
struct Control {
    int32_t port;
    const char *symbol; /* "cutoff"; null: the argument has no control */
    const char *name;   /* "Cutoff", for display */
    int32_t inlet;      /* for "float": the inlet from 0; else 0 */
    int32_t kind;       /* a ControlKind */
    float minimum;
    float maximum;
    float default_value; /* where the host's control starts */
    const char *unit;    /* "Hz", "ms", or "" for none */
};

// What one argument means (a creation argument, or one of a message's, whose
// selector is its entry's); empty fields are left out when shown. A message
// without arguments states what it does under an empty name.
struct ArgumentText {
    const char *name;          /* upper case, as in usage lines: "CUTOFF" */
    const char *unit;          /* "Hz", "ms", "factor", ... */
    const char *range;         /* "0 to 1", ... */
    const char *default_value; /* what a creation without arguments leaves; "" when none */
    const char *text;          /* what it does; null ends an entry's texts */
    Control control = {};      /* left out: no control */
};

// The most argument texts one entry holds: "float" into three inlets.
inline constexpr std::size_t max_argument_texts = 3;

// One binding. The selectors "float", "int" and "bang" bind the number and
// bang handlers (their argument is ignored); any other selector is bound with
// addmess and `argument` (ARG_END for none, else the one code before ARG_END).
struct MessageEntry {
    const char *selector;
    Method handler;
    int32_t argument;
    bool rebuilds; /* allocates, frees or works over the buffers' whole size */
    ArgumentText arguments[max_argument_texts];
};

// A handler of any signature in the contract's handler type.
template <typename Handler>
Method handler(Handler *function) {
    return reinterpret_cast<Method>(function);
}

// Registers every entry of the table, in its order, for the class being set up.
template <std::size_t N>
void bind_messages(const MessageEntry (&table)[N]) {
    for (const MessageEntry &entry : table) {
        if (std::strcmp(entry.selector, "float") == 0)
            addfloat(entry.handler);
        else if (std::strcmp(entry.selector, "int") == 0)
            addint(entry.handler);
        else if (std::strcmp(entry.selector, "bang") == 0)
            addbang(entry.handler);
        else if (entry.argument == ARG_END)
            addmess(entry.handler, entry.selector, ARG_END);
        else
            addmess(entry.handler, entry.selector, entry.argument, ARG_END);
    }
}

// The description's argument table (the creation arguments, then each
// entry's argument texts in the table's order), its rebuilding messages
// (closed by a null pointer) and its controls (in the order of their port
// numbers), made from the creation texts and the message table when the
// plug-in is loaded, before any host reads the description. A control whose
// number repeats another's or lies beyond the count leaves a gap: an entry
// below control_count without a symbol, which the plug-in host's description
// generator refuses.
template <std::size_t C, std::size_t N>
struct TableDescription {
    ArgumentDescription arguments[C + N * max_argument_texts] = {};
    int32_t argument_count = 0;
    const char *rebuilding_messages[N + 1] = {};
    ControlDescription controls[N * max_argument_texts] = {};
    int32_t control_count = 0;

    TableDescription(const ArgumentText (&creation)[C], const MessageEntry (&table)[N]) {
        for (const ArgumentText &text : creation) add("", text);
        std::size_t rebuilding = 0;
        for (const MessageEntry &entry : table) {
            for (const ArgumentText &text : entry.arguments) {
                if (text.text) add(entry.selector, text);
                if (text.control.symbol) add_control(entry.selector, text.control);
            }
            if (entry.rebuilds) rebuilding_messages[rebuilding++] = entry.selector;
        }
    }

private:
    void add(const char *selector, const ArgumentText &text) {
        arguments[argument_count++] = {selector,   text.name,          text.unit,
                                       text.range, text.default_value, text.text};
    }
    void add_control(const char *selector, const Control &control) {
        ++control_count;
        if (control.port < 0 || static_cast<std::size_t>(control.port) >= std::size(controls)) return;
        controls[control.port] = {control.symbol,  control.name,          selector,
                                  control.inlet,   control.kind,          control.minimum,
                                  control.maximum, control.default_value, control.unit};
    }
};

}  // namespace tamberlyn::messages

#endif
