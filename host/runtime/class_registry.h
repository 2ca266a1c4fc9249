// The process-wide registry of loaded classes: every plug-in is loaded once
// per process and its `main` called once. Internal to the runtime.
#ifndef TAMBERLYN_HOST_RUNTIME_CLASS_REGISTRY_H
#define TAMBERLYN_HOST_RUNTIME_CLASS_REGISTRY_H

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/class_info.h"
#include "host/runtime/host_context.h"

namespace tamberlyn {

class ClassRegistry {
public:
    // The one registry of the process.
    static ClassRegistry &shared();

    // The class registered under `name`, loading it first: a built-in, else
    // <name>.so from the first directory of `search_path` that has it. `context`
    // receives what `main` posts. Throws RuntimeError.
    const ClassInfo &load(std::string_view name, const std::vector<std::filesystem::path> &search_path,
                          HostContext &context);

    void add_builtin(std::string_view name, int (*entry)(void), const ObjectDescription *description);

private:
    struct Builtin {
        int (*entry)(void);
        const ObjectDescription *description;  // may be null
    };

    const ClassInfo &register_from(std::string_view name, const std::filesystem::path &file,
                                   int (*entry)(void), const ObjectDescription *description,
                                   HostContext &context);

    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<ClassInfo>, std::less<>> classes_;
    std::map<std::string, Builtin, std::less<>> builtins_;
};

// Empty if `name` can serve as a class file name, else why it cannot.
std::string class_name_problem(std::string_view name);

}  // namespace tamberlyn

#endif
