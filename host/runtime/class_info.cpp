/*
 * Finds a class's binding by scanning in binding order for an exact selector match, with null for
 * none.
 */
#include "host/runtime/class_info.h"

namespace tamberlyn {

const Binding *ClassInfo::find(std::string_view selector) const {
    for (const auto &binding : bindings)
        if (binding.name == selector) return &binding;
    return nullptr;
}

}  // namespace tamberlyn
