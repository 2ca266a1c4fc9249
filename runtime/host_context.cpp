/*
 * Keeps a per-thread stack of host contexts, linked through nested scopes, by which console lines
 * find their console and speaker; it also appends steps to a chain.
 */
#include "runtime/host_context.h"

#include <cstdio>

namespace tamberlyn {

namespace {
thread_local HostContext *innermost = nullptr;
}

HostContext *current_context() { return innermost; }

ContextScope::ContextScope(HostContext &context) : previous_(innermost) { innermost = &context; }

ContextScope::~ContextScope() { innermost = previous_; }

void ChainBuilder::add(PerformRoutine routine, const DspWord *arguments, int count) {
    // The offset is taken before the routine's word is appended, and count leaves that word out:
    // three arguments occupy four words.
    entries.push_back({words.size(), count, owner});
    words.push_back(reinterpret_cast<DspWord>(routine));
    words.insert(words.end(), arguments, arguments + count);
}

void console_line(LineKind kind, std::string_view text) {
    if (HostContext *context = current_context(); context && context->console) {
        if (context->speaker >= 0) {
            context->console->write_from(context->speaker, kind, text);
        } else {
            context->console->write(kind, text);
        }
        return;
    }
    StderrConsole().write(kind, text);
}

}  // namespace tamberlyn
