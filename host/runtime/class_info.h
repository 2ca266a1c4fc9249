// What a plug-in registered: its class and the messages it binds.
#ifndef TAMBERLYN_HOST_RUNTIME_CLASS_INFO_H
#define TAMBERLYN_HOST_RUNTIME_CLASS_INFO_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/description.h"
#include "host/object_api.h"

namespace tamberlyn {

struct Binding {
    std::string name;  // selector: a message name, or "float", "int", "bang"
    Method handler = nullptr;
    std::vector<int> codes;  // argument codes without the closing ARG_END
};

struct ClassInfo {
    std::string name;            // the plug-in's file name without ".so"
    std::filesystem::path file;  // where it was loaded from (empty for built-ins)
    Method create = nullptr;
    Method free_routine = nullptr;
    std::int32_t record_size = 0;
    std::vector<int> creation_codes;
    std::vector<Binding> bindings;  // in binding order
    bool takes_signals = false;     // z_add_signalmethod was called
    // The plug-in's exported description (host/description.h), or the one a
    // built-in was registered with; null when there is none.
    const ObjectDescription *description = nullptr;

    const Binding *find(std::string_view selector) const;
};

}  // namespace tamberlyn

#endif
