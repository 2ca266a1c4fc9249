/*
 * Turns a class name into a registered ClassInfo, running the entry point of a built-in or shared
 * object on the first request and returning the kept record afterwards. A load checks the name,
 * then looks among the loaded classes, the built-ins and the search path, in that order. The entry
 * point calls back into the host contract, which fills in the ClassInfo through the current
 * context. One mutex guards both maps and stays held while the entry point runs, so two threads
 * asking for the same name cannot run it twice.
 */
#include "host/runtime/class_registry.h"

#include <dlfcn.h>

#include "host/runtime/runtime.h"

namespace tamberlyn {

namespace {

std::string search_list(const std::vector<std::filesystem::path> &search_path) {
    if (search_path.empty()) return "(empty search path)";
    std::string list;
    for (const auto &dir : search_path) list += (list.empty() ? "" : ", ") + dir.string();
    return list;
}

}  // namespace

ClassRegistry &ClassRegistry::shared() {
    static ClassRegistry registry;
    // Exit handlers run in reverse order of installation: this one runs
    // before the registry (which owns the classes it names) is destroyed.
    report_plugin_exits();
    return registry;
}

std::string class_name_problem(std::string_view name) {
    if (name.empty()) return "empty class name";
    // The name becomes a file name, so a slash could lead out of the search directory and a NUL
    // would cut the path short in dlopen. Two dots are refused anywhere, so "a..b" fails too.
    if (name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos || name.find("..") != std::string_view::npos)
        return "'" + echo(name) + "' is not a plain class name";
    return {};
}

void ClassRegistry::add_builtin(std::string_view name, int (*entry)(void),
                                const ObjectDescription *description) {
    std::lock_guard lock(mutex_);
    builtins_.insert_or_assign(std::string(name), Builtin{entry, description});
}

const ClassInfo &ClassRegistry::load(std::string_view name,
                                     const std::vector<std::filesystem::path> &search_path,
                                     HostContext &context) {
    if (auto problem = class_name_problem(name); !problem.empty())
        throw RuntimeError(RuntimeErrorKind::bad_name, problem);
    std::lock_guard lock(mutex_);
    // A class already loaded wins whatever `search_path` says now, and a built-in hides a file of
    // the same name.
    if (auto found = classes_.find(name); found != classes_.end()) return *found->second;
    if (auto builtin = builtins_.find(name); builtin != builtins_.end())
        return register_from(name, {}, builtin->second.entry, builtin->second.description, context);

    const std::string file_name = std::string(name) + ".so";
    for (const auto &dir : search_path) {
        std::filesystem::path file = dir / file_name;
        // The error_code overload makes a directory that is missing or unreadable count as not
        // having the file, where the other overload could throw and end the search.
        std::error_code ignored;
        if (!std::filesystem::is_regular_file(file, ignored)) continue;
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a later call.
        // RTLD_LOCAL keeps one plug-in's symbols, such as its `main`, from resolving those of
        // libraries loaded later. After success the handle is never closed, because the ClassInfo
        // holds pointers into the library.
        void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            throw RuntimeError(RuntimeErrorKind::failed_to_load,
                               "cannot load " + file.string() + ": " + dlerror());
        auto entry = reinterpret_cast<int (*)(void)>(dlsym(handle, "main"));
        if (!entry) {
            dlclose(handle);
            throw RuntimeError(RuntimeErrorKind::failed_to_load,
                               file.string() + " has no entry point 'main'");
        }
        // A null result is acceptable: the description is optional, unlike the entry point.
        const auto *description =
            static_cast<const ObjectDescription *>(dlsym(handle, OBJECT_DESCRIPTION_SYMBOL));
        try {
            return register_from(name, file, entry, description, context);
        } catch (...) {
            // Nothing was stored in `classes_`, so the library can go and a later load of this
            // name starts afresh.
            dlclose(handle);
            throw;
        }
    }
    throw RuntimeError(RuntimeErrorKind::not_found, "class '" + echo(name) + "' not found: no " +
                                                        echo(file_name) + " in " + search_list(search_path));
}

const ClassInfo &ClassRegistry::register_from(std::string_view name, const std::filesystem::path &file,
                                              int (*entry)(void), const ObjectDescription *description,
                                              HostContext &context) {
    auto info = std::make_unique<ClassInfo>();
    info->name = std::string(name);
    info->file = file;
    info->description = description;
    // Work on a copy, so that the loading marks vanish with it and the caller's context stays as
    // it was.
    HostContext loading = context;
    loading.loading = info.get();
    loading.plugin = info.get();
    loading.activity = "its main";
    loading.loading_registered = false;
    int status = 0;
    {
        // While the scope lives, `setup` and `addmess` find `loading` as the current context. It
        // ends before the checks below.
        ContextScope scope(loading);
        status = entry();
    }
    const std::string where = file.empty() ? "built-in class '" + info->name + "'" : file.string();
    // Tested before the status, so a main that registers nothing and returns 1 is reported as
    // registering no class.
    if (!loading.loading_registered)
        throw RuntimeError(RuntimeErrorKind::failed_to_load, where + ": main registered no class");
    if (status != 0)
        throw RuntimeError(RuntimeErrorKind::failed_to_load,
                           where + ": main returned " + std::to_string(status));
    // The reference stays valid after the move because only the unique_ptr moves. The object's
    // address must not change, since `setup` has handed it out as the class handle.
    const ClassInfo &registered = *info;
    classes_.emplace(info->name, std::move(info));
    return registered;
}

}  // namespace tamberlyn
