// The contract half of the adapter (see adapter.h): the host contract's
// functions, as the plug-in calls them, carried out through the Pd half.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "host/audio_api.h"
#include "host/pd/adapter.h"
#include "host/runtime/contract_checks.h"
#include "host/runtime/dispatch.h"

namespace tamberlyn::pd {

namespace {

// The one class a plug-in registers: its registration, and its Pd class and
// the handlers Pd's methods call, found once the entry has run.
struct PluginClass {
    ClassInfo info;
    PdClass *pd_class = nullptr;
    Method float_handler = nullptr;
    Method int_handler = nullptr;
    Method bang_handler = nullptr;
    Method dsp_handler = nullptr;
};

// Allocated by create() and handed to the Pd object, which gives it back to destroy(). Its address
// must not change in between: the record's host_instance and the word passed to numbers_perform
// both hold it.
struct Instance {
    PluginClass *plugin_class = nullptr;
    PdObject *pd = nullptr;                // Pd's object, which owns this instance
    SignalObjectHeader *record = nullptr;  // the plug-in's record, from newobject
    // Zero until z_dsp_setup runs, then at least 1, because inlet 0 comes with the Pd class.
    // Together with outlets it fixes how many signals dsp() expects.
    int32_t inlets = 0;
    int32_t outlets = 0;
    std::vector<float *> scalars;  // per inlet: Pd's scalar of a secondary inlet; null for inlet 0
    // From the last "dsp": inlets then outlets, and a connection count per inlet.
    std::vector<SignalRecord> records;
    // Each entry points into records, so dsp() rewrites them all after resizing that vector, whose
    // storage may have moved.
    std::vector<SignalRecord *> pointers;
    std::vector<int16_t> counts;
    bool has_signals = false;
    float sampling_rate = 0.0f;  // of the signals, once has_signals
    int32_t vector_size = 0;
    // Set by z_dsp_free and read once, by destroy(), after the free routine has run.
    bool dsp_freed = false;
};

// The contract's calls carry no context (addmess names no class, post no
// object), so what they act on is kept here: one per plug-in library, since
// each library registers one class.
struct AdapterState {
    // Lives as long as Pd's class, to the end of the process: never freed, so
    // that no static destructor runs before Pd's last object is gone.
    PluginClass *plugin_class = nullptr;
    bool loading = false;          // while the plug-in's entry runs
    Instance *creating = nullptr;  // during a creation routine
    Instance *current = nullptr;   // whose routine is running (console, rates)
    bool in_dsp = false;           // during a "dsp" handler: dsp_add is valid
};
AdapterState state;

// Holds `current` for the length of one call into the plug-in.
class CurrentScope {
public:
    // Keeps the previous instance instead of assuming there was none, so a call that starts inside
    // another gives the outer one back on every way out, an exception included.
    explicit CurrentScope(Instance *instance) : saved_(state.current) { state.current = instance; }
    ~CurrentScope() { state.current = saved_; }
    CurrentScope(const CurrentScope &) = delete;
    CurrentScope &operator=(const CurrentScope &) = delete;

private:
    Instance *saved_;
};

// The value a secondary inlet's scalar holds while no number has arrived: a
// NaN whose payload no arithmetic produces.
constexpr uint32_t no_number_bits = 0x7fd1c0deu;
// Must be compared by its bits, since a NaN is unequal to itself under ==. A NaN with another
// payload therefore still counts as a number that arrived.
const float no_number = std::bit_cast<float>(no_number_bits);

// Ties the line to the Pd object of the running call. With no current instance, as while the class
// is loading, the line goes out without an object.
void host_error(const std::string &text) {
    error_line(state.current ? state.current->pd : nullptr, text.c_str());
}

// A line the plug-in writes from one of its instance's routines starts with
// the class name, as Pd's own objects' lines do (Pd has no instance names),
// once: a line that names its class already is left as it is.
std::string spoken(std::string text) {
    if (!state.current) return text;
    const std::string prefix = state.current->plugin_class->info.name + ": ";
    return text.starts_with(prefix) ? text : prefix + text;
}

PluginClass *class_being_loaded(const char *caller) {
    if (!state.loading || !state.plugin_class->info.create) {
        host_error(std::string(caller) + " called outside a plug-in's main, or before setup");
        return nullptr;
    }
    return state.plugin_class;
}

// The pointer must be a record that newobject returned, since its header is read without further
// checks. Null gives null.
Instance *instance_of(void *object) {
    if (!object) return nullptr;
    return static_cast<Instance *>(static_cast<SignalObjectHeader *>(object)->host_instance);
}

Instance *instance_being_created(void *object, const char *caller) {
    Instance *instance = instance_of(object);
    if (!instance || instance != state.creating) {
        host_error(std::string(caller) + " called outside the creation routine of its object");
        return nullptr;
    }
    return instance;
}

// Copies each symbol's text and widens each number to double, so the values do not depend on the
// words afterwards. The count must not be negative, because it is cast to an unsigned size for the
// reservation.
std::vector<Value> values_of(int count, const Word *words) {
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        if (words[i].symbol)
            values.emplace_back(std::string(words[i].symbol));
        else
            values.emplace_back(static_cast<double>(words[i].number));
    }
    return values;
}

void report(const std::string &reason) {
    if (!reason.empty()) host_error(reason);
}

Method handler_of(const ClassInfo &info, std::string_view selector) {
    const Binding *binding = info.find(selector);
    return binding ? binding->handler : nullptr;
}

// Hands a number into `inlet` to the object as our host does: to the float
// handler, else to the int handler if it fits an int. Returns null, or why
// the number was not taken. Allocates nothing: numbers_perform calls it.
const char *hand_number(Instance &instance, int32_t inlet, double value) {
    const PluginClass &plugin_class = *instance.plugin_class;
    CurrentScope scope(&instance);
    instance.record->current_inlet = inlet;
    return call_number(plugin_class.float_handler, plugin_class.int_handler, instance.record, value);
}

// Runs ahead of the object's perform routine: hands each number that reached
// a secondary inlet's scalar to the object, and clears the buffers of
// unconnected inlets, which Pd filled from those scalars. A number the class
// cannot take is dropped: reporting it here would allocate. The objects'
// number handlers only set fields. w[1]: the instance.
std::intptr_t *numbers_perform(std::intptr_t *w) {
    auto *instance = reinterpret_cast<Instance *>(w[1]);
    // Starts at 1 because scalars[0] is null; numbers for inlet 0 come through number() instead.
    for (int32_t inlet = 1; inlet < instance->inlets; ++inlet) {
        float *scalar = instance->scalars[static_cast<std::size_t>(inlet)];
        const SignalRecord &signal = instance->records[static_cast<std::size_t>(inlet)];
        // Has to happen in every block, since Pd refills the buffer from the scalar each time.
        // Without it the object's perform routine would read the marker NaN as samples. A
        // connected inlet's buffer holds real signal and is left alone.
        if (!instance->counts[static_cast<std::size_t>(inlet)])
            std::memset(signal.samples, 0, sizeof(float) * static_cast<std::size_t>(signal.vector_size));
        // Compares bits, not floats: with == the marker would never match and every block would
        // deliver a NaN.
        if (std::bit_cast<uint32_t>(*scalar) == no_number_bits) continue;
        // The value is taken and the marker put back before the handler runs, so one number is
        // delivered once, and the same number sent again later counts as new.
        const float value = *scalar;
        *scalar = no_number;
        hand_number(*instance, inlet, value);
    }
    // Skips the routine's own slot, w[0], and its single argument, w[1], to reach the next routine
    // in Pd's chain.
    return w + 2;
}

// Runs one of the plug-in's perform routines with its instance current, so
// that what it posts carries the class name and Pd can find the object.
// w[1]: the instance, w[2]: the routine, then its words; the routine is
// called on &w[2] as if it stood in the chain itself.
std::intptr_t *instance_perform(std::intptr_t *w) {
    CurrentScope scope(reinterpret_cast<Instance *>(w[1]));
    return reinterpret_cast<PerformRoutine>(w[2])(w + 2);
}

// Undoes a creation that did not finish.
void discard(Instance &instance) {
    // set_instance has not been called yet, so Pd's free routine finds a null instance and does
    // not call destroy(); the record is freed just once, below. Both pointers may be null if
    // newobject was not reached or failed.
    if (instance.pd) delete_object(instance.pd);
    std::free(instance.record);
}

}  // namespace

void load_plugin(const char *class_name, int (*entry)(void)) {
    auto plugin_class = std::make_unique<PluginClass>();
    plugin_class->info.name = class_name;
    state.plugin_class = plugin_class.get();
    state.loading = true;
    entry();
    state.loading = false;
    state.plugin_class = nullptr;
    const ClassInfo &info = plugin_class->info;
    if (!info.create || !plugin_class->pd_class)
        return host_error(std::string(class_name) + ": the plug-in registered no class");
    plugin_class->float_handler = handler_of(info, "float");
    plugin_class->int_handler = handler_of(info, "int");
    plugin_class->bang_handler = handler_of(info, "bang");
    plugin_class->dsp_handler = handler_of(info, "dsp");
    // Pd has no assist texts (the help patch carries them); "assist" sent by
    // hand is refused as our host refuses it.
    for (const Binding &binding : info.bindings)
        if (binding.name != "float" && binding.name != "int" && binding.name != "bang" &&
            binding.name != "dsp")
            add_message_method(plugin_class->pd_class, binding.name.c_str());
    // Pd replaces the float method when it makes inlet 0 a signal inlet, so
    // the number and bang methods follow.
    if (info.takes_signals) add_signal_methods(plugin_class->pd_class);
    if (plugin_class->float_handler || plugin_class->int_handler) add_float_method(plugin_class->pd_class);
    if (plugin_class->bang_handler) add_bang_method(plugin_class->pd_class);
    state.plugin_class = plugin_class.release();
}

PdObject *create(int count, const Word *arguments) {
    PluginClass *plugin_class = state.plugin_class;
    if (!plugin_class) return nullptr;
    const ClassInfo &info = plugin_class->info;
    std::unique_ptr<Instance> instance;
    try {
        std::vector<Value> values = values_of(count, arguments);
        if (auto reason = check_arguments(info.creation_codes, values); !reason.empty()) {
            host_error(info.name + ": creation arguments: " + reason);
            return nullptr;
        }
        instance = std::make_unique<Instance>();
        instance->plugin_class = plugin_class;
        void *made = nullptr;
        {
            CurrentScope scope(instance.get());
            state.creating = instance.get();
            made = call_create(info.create, info.creation_codes, values);
            state.creating = nullptr;
        }
        if (!made || made != instance->record) {
            discard(*instance);
            host_error(info.name + ": could not create the object");
            return nullptr;
        }
        PdObject *pd = instance->pd;
        set_instance(pd, instance.release());
        return pd;
    } catch (const std::bad_alloc &) {
        state.creating = nullptr;
        if (instance) discard(*instance);
        host_error(info.name + ": out of memory");
        return nullptr;
    }
}

void destroy(void *object) {
    std::unique_ptr<Instance> instance(static_cast<Instance *>(object));
    const ClassInfo &info = instance->plugin_class->info;
    if (info.free_routine) {
        CurrentScope scope(instance.get());
        call_with_record(info.free_routine, instance->record);
    }
    if (!instance->dsp_freed) host_error(info.name + ": free routine did not call z_dsp_free");
    std::free(instance->record);
}

void number(void *object, float value) {
    auto &instance = *static_cast<Instance *>(object);
    if (const char *reason = hand_number(instance, 0, value))
        host_error(instance.plugin_class->info.name + ": " + reason);
}

void bang(void *object) {
    auto &instance = *static_cast<Instance *>(object);
    CurrentScope scope(&instance);
    // The handler needs no null check, because load_plugin gives the class a bang method only if
    // one was registered.
    instance.record->current_inlet = 0;
    call_with_record(instance.plugin_class->bang_handler, instance.record);
}

void message(void *object, const char *selector, int count, const Word *arguments) {
    auto &instance = *static_cast<Instance *>(object);
    const ClassInfo &info = instance.plugin_class->info;
    CurrentScope scope(&instance);
    if (std::strcmp(selector, "assist") == 0)
        return host_error(info.name + ": 'assist' is sent by the host only");
    const Binding *binding = info.find(selector);
    if (!binding) return host_error(info.name + ": no method for '" + selector + "'");
    std::vector<Value> values = values_of(count, arguments);
    if (auto reason = check_arguments(binding->codes, values); !reason.empty())
        return host_error(info.name + ": '" + selector + "' " + reason);
    instance.record->current_inlet = 0;
    if (shape_of(binding->codes) == ArgumentShape::list) {
        const std::vector<Atom> atoms = atoms_of(values);
        call_list(binding->handler, instance.record, binding->name.c_str(),
                  static_cast<std::int32_t>(atoms.size()), atoms.data());
    } else {
        const auto numbers = numbers_for(binding->codes, values);
        call_numbers(binding->handler, instance.record, numbers.data(),
                     static_cast<int>(binding->codes.size()));
    }
}

// Refreshes the signal records and connection counts, queues numbers_perform where there are
// secondary inlets, then lets the plug-in's handler add its own routines through dsp_add.
void dsp(void *object, const SignalView *signals, int count) {
    auto &instance = *static_cast<Instance *>(object);
    const PluginClass &plugin_class = *instance.plugin_class;
    const int32_t expected = instance.inlets + instance.outlets;
    // With two inlets and one outlet, three signals are needed. Requiring at least one also makes
    // the reads of signals[0] below valid.
    if (!plugin_class.dsp_handler || count < expected || expected == 0) return;
    instance.records.resize(static_cast<std::size_t>(expected));
    instance.pointers.resize(static_cast<std::size_t>(expected));
    // Has at least one entry even without inlets, and starts from zero each time, so no count
    // survives from an earlier connection state.
    instance.counts.assign(static_cast<std::size_t>(std::max(instance.inlets, 1)), 0);
    for (int32_t i = 0; i < expected; ++i) {
        const SignalView &view = signals[i];
        // Filled by position: a SignalRecord takes the size first, whereas a SignalView starts
        // with the samples.
        instance.records[static_cast<std::size_t>(i)] = {view.vector_size, view.samples, view.sampling_rate};
        instance.pointers[static_cast<std::size_t>(i)] = &instance.records[static_cast<std::size_t>(i)];
    }
    count_connections(instance.pd, instance.inlets, instance.counts.data());
    // Set ahead of the handler so that sys_getsr and sys_getblksize, called from within it,
    // already answer with this object's signals.
    instance.has_signals = true;
    instance.sampling_rate = signals[0].sampling_rate;
    instance.vector_size = signals[0].vector_size;
    if (instance.inlets > 1) {
        std::intptr_t word = reinterpret_cast<std::intptr_t>(&instance);
        // Pd runs routines in the order they were added, so this must come before the handler adds
        // the object's own. Pd copies the word into its chain, so a local variable is enough.
        add_perform(numbers_perform, 1, &word);
    }
    CurrentScope scope(&instance);
    state.in_dsp = true;
    call_dsp(plugin_class.dsp_handler, instance.record, instance.pointers.data(), instance.counts.data());
    state.in_dsp = false;
}

}  // namespace tamberlyn::pd

using namespace tamberlyn;
using namespace tamberlyn::pd;

extern "C" {

void setup(HostClass **class_variable, Method create, Method free_routine, int32_t record_size, Method menu,
           ...) {
    if (!state.loading) return host_error("setup called outside a plug-in's main");
    PluginClass &plugin_class = *state.plugin_class;
    va_list codes;
    va_start(codes, menu);  // the menu routine itself is not used, as in our host
    const std::string reason = register_class(plugin_class.info, create, free_routine, record_size, codes);
    va_end(codes);
    if (!reason.empty()) return host_error(reason);
    plugin_class.pd_class = new_class(plugin_class.info.name.c_str());
    if (!plugin_class.pd_class) return host_error(plugin_class.info.name + ": Pd refused the class");
    if (class_variable) *class_variable = reinterpret_cast<HostClass *>(&plugin_class);
}

void addmess(Method handler, const char *name, ...) {
    PluginClass *plugin_class = class_being_loaded("addmess");
    if (!plugin_class) return;
    va_list codes;
    va_start(codes, name);
    const std::string reason = bind_message(plugin_class->info, handler, name, codes);
    va_end(codes);
    report(reason);
}

void addfloat(Method handler) {
    if (PluginClass *plugin_class = class_being_loaded("addfloat"))
        report(add_binding(plugin_class->info, handler, "float", {ARG_NUMBER}));
}

void addint(Method handler) {
    if (PluginClass *plugin_class = class_being_loaded("addint"))
        report(add_binding(plugin_class->info, handler, "int", {ARG_NUMBER}));
}

void addbang(Method handler) {
    if (PluginClass *plugin_class = class_being_loaded("addbang"))
        report(add_binding(plugin_class->info, handler, "bang", {}));
}

void z_add_signalmethod(void) {
    if (PluginClass *plugin_class = class_being_loaded("z_add_signalmethod"))
        plugin_class->info.takes_signals = true;
}

void *newobject(HostClass *class_handle) {
    Instance *instance = state.creating;
    if (!instance || reinterpret_cast<PluginClass *>(class_handle) != instance->plugin_class) {
        host_error("newobject called outside the creation routine of its class");
        return nullptr;
    }
    if (instance->record) {
        host_error(instance->plugin_class->info.name + ": newobject called twice in one creation");
        return nullptr;
    }
    SignalObjectHeader *record = new_record(instance->plugin_class->info, class_handle, instance);
    if (!record) return nullptr;
    PdObject *pd = new_object(instance->plugin_class->pd_class);
    if (!pd) {
        std::free(record);
        return nullptr;
    }
    instance->record = record;
    instance->pd = pd;
    return record;
}

void *outlet_new(void *object, const char *type) {
    Instance *instance = instance_being_created(object, "outlet_new");
    if (!instance) return nullptr;
    if (auto reason = check_outlet_type(instance->plugin_class->info, type); !reason.empty()) {
        host_error(reason);
        return nullptr;
    }
    add_signal_outlet(instance->pd);
    ++instance->outlets;
    return instance;
}

void post(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = format_console_line(format, arguments);
    va_end(arguments);
    post_line(spoken(std::move(text)).c_str());
}

void error(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = format_console_line(format, arguments);
    va_end(arguments);
    host_error(spoken(std::move(text)));
}

void z_dsp_setup(SignalObjectHeader *object, int32_t inlet_count) {
    Instance *instance = instance_being_created(object, "z_dsp_setup");
    if (!instance) return;
    if (auto reason = check_inlet_count(instance->plugin_class->info, inlet_count); !reason.empty())
        return host_error(reason);
    instance->scalars.assign(static_cast<std::size_t>(std::max(inlet_count, 1)), nullptr);
    for (int32_t inlet = 1; inlet < inlet_count; ++inlet)
        instance->scalars[static_cast<std::size_t>(inlet)] = add_signal_inlet(instance->pd, no_number);
    instance->inlets = std::max(inlet_count, 1);
}

void z_dsp_free(SignalObjectHeader *object) {
    if (Instance *instance = instance_of(object)) instance->dsp_freed = true;
}

void dsp_add(PerformRoutine routine, int32_t count, ...) {
    if (!state.in_dsp) return host_error("dsp_add called outside a dsp method");
    if (auto reason = check_dsp_add(routine, count); !reason.empty()) return host_error(reason);
    std::intptr_t words[max_dsp_words + 2];
    words[0] = reinterpret_cast<std::intptr_t>(state.current);
    words[1] = reinterpret_cast<std::intptr_t>(routine);
    va_list arguments;
    va_start(arguments, count);
    for (int32_t i = 0; i < count; ++i) words[i + 2] = va_arg(arguments, DspWord);
    va_end(arguments);
    add_perform(instance_perform, count + 2, words);
}

float sys_getsr(void) {
    // Inside a block~ with its own rate or size these can differ from Pd's global ones. In a
    // creation routine no "dsp" has come yet, so Pd's rate is returned.
    if (state.current && state.current->has_signals) return state.current->sampling_rate;
    return pd_sampling_rate();
}

int32_t sys_getblksize(void) {
    if (state.current && state.current->has_signals) return state.current->vector_size;
    return pd_block_size();
}

}  // extern "C"
