/*
 * Keeps a per-thread stack of contexts, linked through the scopes that open them, so that free
 * functions called by plug-ins can find their console and settings without being handed a runtime.
 * The chain builder records perform steps into one flat word array. The console functions and the
 * exit hook consult the innermost context to decide where a line goes and whether an exit() came
 * from a plug-in.
 */
#include "host/runtime/host_context.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tamberlyn {

namespace {
thread_local HostContext *innermost = nullptr;
}

HostContext *current_context() { return innermost; }

ContextScope::ContextScope(HostContext &context) : previous_(innermost) { innermost = &context; }

ContextScope::~ContextScope() { innermost = previous_; }

void ChainBuilder::add(PerformRoutine routine, const DspWord *arguments, int count) {
    // The offset is read before the routine is pushed, so it names the routine's slot. An index
    // stays right when the word array reallocates; a pointer would not.
    entries.push_back({words.size(), count, owner, owner_info});
    words.push_back(reinterpret_cast<DspWord>(routine));
    words.insert(words.end(), arguments, arguments + count);
}

#if defined(__GLIBC__)
namespace {

extern "C" void plugin_exit_hook(int status, void *) {
    const HostContext *context = current_context();
    if (!context || !context->plugin) return;  // the host itself is exiting
    const ClassInfo &info = *context->plugin;
    const std::string who = info.file.empty() ? info.name : info.name + " (" + info.file.string() + ")";
    console_line(LineKind::error, who + ": the plug-in called exit(" + std::to_string(status) + ") in " +
                                      (context->activity ? context->activity : "a call from the host") +
                                      "; the host stops");
    // _Exit runs no further exit handlers and need not flush stdio, so buffered output is written
    // out first.
    std::fflush(nullptr);
    std::_Exit(EXIT_FAILURE);
}

}  // namespace
#endif

void report_plugin_exits() {
#if defined(__GLIBC__)
    static const bool installed = on_exit(plugin_exit_hook, nullptr) == 0;
    (void)installed;
#endif
    // Without on_exit (the WebAssembly build's C library), an exit() from a
    // plug-in ends the program unreported; no plug-in is loaded there anyway.
}

void console_line(LineKind kind, std::string_view text) {
    if (HostContext *context = current_context(); context && context->console) {
        context->console->write(kind, text);
        return;
    }
    StderrConsole().write(kind, text);
}

void posted_line(LineKind kind, std::string_view text) {
    if (HostContext *context = current_context(); context && context->console && context->speaker >= 0) {
        context->console->write_from(context->speaker, kind, text);
        return;
    }
    console_line(kind, text);
}

}  // namespace tamberlyn
