// What the host contract's free functions act on. Plug-ins call `post`,
// `dsp_add`, `sys_getsr` and the rest without naming a runtime, so each call
// from the runtime into plug-in code opens a scope that says which console,
// which settings and (while loading, creating or building the chain) which
// class, instance or chain the calls refer to. Scopes nest and are per thread.
#ifndef TAMBERLYN_HOST_RUNTIME_HOST_CONTEXT_H
#define TAMBERLYN_HOST_RUNTIME_HOST_CONTEXT_H

#include <vector>

#include "host/audio_api.h"
#include "host/runtime/class_info.h"
#include "host/runtime/console.h"
#include "host/runtime/instance_state.h"

namespace tamberlyn {

struct ChainEntry {
    std::size_t offset;     // index of the routine's slot in the word array
    int count;              // number of words after it
    int owner;              // instance id, or -1 for the host's own steps
    const ClassInfo *info;  // the owner's class, or null for the host's own steps
};

// The chain under construction while "dsp" messages are sent.
struct ChainBuilder {
    std::vector<DspWord> words;
    std::vector<ChainEntry> entries;
    int owner = -1;
    const ClassInfo *owner_info = nullptr;
    void add(PerformRoutine routine, const DspWord *arguments, int count);
};

struct HostContext {
    ConsoleSink *console = nullptr;
    float sampling_rate = 44100.0f;
    int vector_size = 64;
    ClassInfo *loading = nullptr;       // class being registered by a `main`
    bool loading_registered = false;    // `setup` ran for it
    InstanceState *creating = nullptr;  // instance whose creation routine runs
    ChainBuilder *chain = nullptr;      // chain being built
    int speaker = -1;                   // instance whose routine runs (its console lines), or -1
    const ClassInfo *plugin = nullptr;  // class whose code the runtime is calling, if any
    const char *activity = nullptr;     // what of it: "its main", "a message handler", ...
};

// The innermost open context, or null outside any call from the runtime.
HostContext *current_context();

class ContextScope {
public:
    explicit ContextScope(HostContext &context);
    ~ContextScope();
    ContextScope(const ContextScope &) = delete;
    ContextScope &operator=(const ContextScope &) = delete;

private:
    HostContext *previous_;
};

// Makes a plug-in's call of exit() a failure: when the process exits while
// the runtime is calling plug-in code (the innermost context names a
// plug-in), writes one error line naming the plug-in and what it was doing to
// that context's console and ends the process with EXIT_FAILURE at once.
// Installed once per process, after the class registry exists.
void report_plugin_exits();

// Writes one of the host's own lines to the current context's console
// (standard error outside any context).
void console_line(LineKind kind, std::string_view text);

// Writes a line a plug-in posted (`post`, `error`): as the context's speaker's
// if it has one, else as console_line does.
void posted_line(LineKind kind, std::string_view text);

}  // namespace tamberlyn

#endif
