// The host contract's functions, as the plug-ins see them. Each acts on the
// innermost HostContext (host_context.h).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/audio_api.h"
#include "host/runtime/contract_checks.h"
#include "host/runtime/dispatch.h"
#include "host/runtime/host_context.h"
#include "host/runtime/instance_state.h"

using namespace tamberlyn;

namespace {

// The formatted line is held in a local because text() is only a view into its buffer, so the line
// has to outlive the posted_line call.
void vconsole(LineKind kind, const char *format, va_list arguments) {
    const FormattedLine line(format, arguments);
    posted_line(kind, line.text());
}

void host_error(const std::string &text) { console_line(LineKind::error, text); }

// The gate for setup, the addmess family and z_add_signalmethod: registration is accepted only
// while the current context has a class in loading. Otherwise it posts an error naming `caller`
// and returns null, and the calling function then does nothing.
ClassInfo *class_being_loaded(const char *caller) {
    HostContext *context = current_context();
    if (!context || !context->loading) {
        host_error(std::string(caller) + " called outside a plug-in's main");
        return nullptr;
    }
    return context->loading;
}

// The record must begin with a SignalObjectHeader, whose host_instance new_record filled in. A
// null object gives null, which lets the callers turn a failed newobject into an error instead of
// a crash.
InstanceState *state_of(void *object) {
    if (!object) return nullptr;
    return static_cast<InstanceState *>(static_cast<SignalObjectHeader *>(object)->host_instance);
}

void report(const std::string &reason) {
    if (!reason.empty()) host_error(reason);
}

}  // namespace

extern "C" {

// The plug-in's class handle is the ClassInfo's own address, which newobject later compares with
// the instance's info, so the ClassInfo must not move once registered. A refused setup leaves both
// the class variable and loading_registered untouched.
void setup(HostClass **class_variable, Method create, Method free_routine, int32_t record_size, Method menu,
           ...) {
    ClassInfo *info = class_being_loaded("setup");
    if (!info) return;
    va_list codes;
    va_start(codes, menu);  // the menu routine itself is not used by this host
    const std::string reason = register_class(*info, create, free_routine, record_size, codes);
    va_end(codes);
    if (!reason.empty()) return host_error(reason);
    if (class_variable) *class_variable = reinterpret_cast<HostClass *>(info);
    current_context()->loading_registered = true;
}

// The codes are read from the variable arguments inside bind_message, so va_end has to wait until
// it returns.
void addmess(Method handler, const char *name, ...) {
    ClassInfo *info = class_being_loaded("addmess");
    if (!info) return;
    va_list codes;
    va_start(codes, name);
    const std::string reason = bind_message(*info, handler, name, codes);
    va_end(codes);
    report(reason);
}

// The code list is fixed here, so no variable arguments are read and add_binding takes it as
// closed.
void addfloat(Method handler) {
    if (ClassInfo *info = class_being_loaded("addmess"))
        report(add_binding(*info, handler, "float", {ARG_NUMBER}));
}
void addint(Method handler) {
    if (ClassInfo *info = class_being_loaded("addmess"))
        report(add_binding(*info, handler, "int", {ARG_NUMBER}));
}
void addbang(Method handler) {
    if (ClassInfo *info = class_being_loaded("addmess")) report(add_binding(*info, handler, "bang", {}));
}

void z_add_signalmethod(void) {
    if (ClassInfo *info = class_being_loaded("z_add_signalmethod")) info->takes_signals = true;
}

// Works only while a creation is under way and only for that instance's class. If the allocation
// fails, null is stored and returned, so the instance still counts as having no record.
void *newobject(HostClass *class_handle) {
    HostContext *context = current_context();
    InstanceState *state = context ? context->creating : nullptr;
    if (!state || reinterpret_cast<const ClassInfo *>(class_handle) != state->info) {
        host_error("newobject called outside the creation routine of its class");
        return nullptr;
    }
    // One instance has one record; a second would overwrite the pointer and leak the first.
    if (state->record) {
        host_error(state->info->name + ": newobject called twice in one creation");
        return nullptr;
    }
    state->record = new_record(*state->info, class_handle, state);
    return state->record;
}

// Outlets are only counted, so what comes back is the instance state as a non-null handle: two
// calls return the same pointer and leave outlets at 2.
void *outlet_new(void *object, const char *type) {
    InstanceState *state = state_of(object);
    HostContext *context = current_context();
    if (!state || !context || context->creating != state) {
        host_error("outlet_new called outside the creation routine of its object");
        return nullptr;
    }
    if (auto reason = check_outlet_type(*state->info, type); !reason.empty()) {
        host_error(reason);
        return nullptr;
    }
    ++state->outlets;
    return state;
}

void post(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vconsole(LineKind::post, format, arguments);
    va_end(arguments);
}

void error(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vconsole(LineKind::error, format, arguments);
    va_end(arguments);
}

// The count is stored, not added, so a later call in the same creation replaces it. A refused
// count leaves the earlier one in place.
void z_dsp_setup(SignalObjectHeader *object, int32_t inlet_count) {
    InstanceState *state = state_of(object);
    HostContext *context = current_context();
    if (!state || !context || context->creating != state)
        return host_error("z_dsp_setup called outside the creation routine of its object");
    if (auto reason = check_inlet_count(*state->info, inlet_count); !reason.empty())
        return host_error(reason);
    state->inlets = inlet_count;
}

// Only marks the instance; the record's memory is not released here. Unlike z_dsp_setup, it needs
// no current context.
void z_dsp_free(SignalObjectHeader *object) {
    if (InstanceState *state = state_of(object)) state->dsp_freed = true;
}

void dsp_add(PerformRoutine routine, int32_t count, ...) {
    HostContext *context = current_context();
    if (!context || !context->chain) return host_error("dsp_add called outside a dsp method");
    // Has to come before the copy below: it keeps count within 0 to max_dsp_words, the size of the
    // array.
    if (auto reason = check_dsp_add(routine, count); !reason.empty()) return host_error(reason);
    DspWord words[max_dsp_words];
    va_list arguments;
    va_start(arguments, count);
    // Each variable argument is read as a full DspWord, so the plug-in must pass values of that
    // width.
    for (int32_t i = 0; i < count; ++i) words[i] = va_arg(arguments, DspWord);
    va_end(arguments);
    context->chain->add(routine, words, count);
}

// Outside any context a fixed fallback is returned, so a caller gets a usable rate rather than
// zero.
float sys_getsr(void) {
    HostContext *context = current_context();
    return context ? context->sampling_rate : 44100.0f;
}

int32_t sys_getblksize(void) {
    HostContext *context = current_context();
    return context ? context->vector_size : 64;
}

}  // extern "C"
