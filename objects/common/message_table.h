/* One table of an object's messages: each entry binds a selector to its
 * handler with its argument code and says whether the handler rebuilds the
 * buffers. The plug-in entry registers every binding from the table, and the
 * description's list of rebuilding messages is made from the same table, so
 * the two cannot drift apart.
 *
 * Header-only; depends on the host contract and the standard library. */
#ifndef TAMBERLYN_OBJECTS_COMMON_MESSAGE_TABLE_H
#define TAMBERLYN_OBJECTS_COMMON_MESSAGE_TABLE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/object_api.h"

namespace tamberlyn::messages {

// One binding. The selectors "float", "int" and "bang" bind the number and
// bang handlers (their argument is ignored); any other selector is bound with
// addmess and `argument` (ARG_END for none, else the one code before ARG_END).
struct MessageEntry {
    const char *selector;
    Method handler;
    int32_t argument;
    bool rebuilds; /* allocates, frees or works over the buffers' whole size */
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

// The selectors of the table's rebuilding entries, closed by a null pointer,
// in the form the description's rebuilding_messages takes. Filled when the
// plug-in is loaded, before any host reads the description.
template <std::size_t N>
struct RebuildingMessages {
    const char *names[N + 1] = {};
    explicit RebuildingMessages(const MessageEntry (&table)[N]) {
        std::size_t count = 0;
        for (const MessageEntry &entry : table)
            if (entry.rebuilds) names[count++] = entry.selector;
    }
};

}  // namespace tamberlyn::messages

#endif
