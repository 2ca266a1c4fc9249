// The host contract's functions inside an LV2 plug-in (see adapter.h).
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "host/audio_api.h"
#include "host/description.h"
#include "host/lv2/adapter.h"
#include "host/runtime/contract_checks.h"
#include "host/runtime/dispatch.h"

// The plug-in's entry and description, linked into the same binary (C++
// may not name `main`, so the entry is declared under another name).
extern "C" int plugin_entry(void) __asm__("main");
extern "C" const ObjectDescription object_description;

namespace tamberlyn::lv2 {

namespace {

struct Binding {
    std::string name;
    Method handler;
    std::vector<int> codes;
};

// The one class the plug-in registers.
struct PluginClass {
    std::string name;
    Method create = nullptr;
    Method free_routine = nullptr;
    int32_t record_size = 0;
    std::vector<int> creation_codes;
    std::vector<Binding> bindings;  // named messages
    Method float_handler = nullptr;
    Method int_handler = nullptr;
    Method bang_handler = nullptr;
    Method dsp_handler = nullptr;
    bool registered = false;
};

// The contract's calls carry no context (addmess names no class, post no
// object). Loading, creation and "dsp" happen under `setup_mutex` (LV2's
// instantiation class may run on any thread); the instance whose routine a
// thread is running is that thread's `current`, in static TLS so that
// reaching it in `run` allocates nothing.
PluginClass plugin_class;
std::mutex setup_mutex;
bool loading = false;
Object *creating = nullptr;
bool in_dsp = false;
Console *load_console = nullptr;
thread_local Object *current __attribute__((tls_model("initial-exec"))) = nullptr;

class CurrentScope {
public:
    explicit CurrentScope(Object *object) : saved_(current) { current = object; }
    ~CurrentScope() { current = saved_; }
    CurrentScope(const CurrentScope &) = delete;
    CurrentScope &operator=(const CurrentScope &) = delete;

private:
    Object *saved_;
};

void console_line(bool is_error, std::string_view text) {
    if (current && current->console_)
        current->console_->line(is_error, text);
    else if (load_console)
        load_console->line(is_error, text);
}

void host_error(const std::string &text) { console_line(true, text); }

bool registering(const char *caller) {
    if (!loading || !plugin_class.registered) {
        host_error(std::string(caller) + " called outside the plug-in's main, or before setup");
        return false;
    }
    return true;
}

Object *being_created(void *record, const char *caller) {
    if (!creating || !record || creating->record_ != record) {
        host_error(std::string(caller) + " called outside the creation routine of its object");
        return nullptr;
    }
    return creating;
}

const Binding *find_binding(std::string_view name) {
    for (const Binding &binding : plugin_class.bindings)
        if (binding.name == name) return &binding;
    return nullptr;
}

}  // namespace

std::unique_ptr<Object> Object::create(const char *class_name, float sampling_rate, int vector_size,
                                       Console &console) {
    std::lock_guard lock(setup_mutex);
    load_console = &console;
    if (plugin_class.name.empty()) {
        plugin_class.name = class_name;
        loading = true;
        plugin_entry();
        loading = false;
    }
    if (!plugin_class.registered || !plugin_class.create) {
        host_error(std::string(class_name) + ": the plug-in registered no class");
        load_console = nullptr;
        return nullptr;
    }
    std::unique_ptr<Object> object(new (std::nothrow) Object());
    if (!object) return nullptr;
    object->console_ = &console;
    object->sampling_rate_ = sampling_rate;
    object->vector_size_ = vector_size;
    void *made = nullptr;
    {
        CurrentScope scope(object.get());
        creating = object.get();
        made = call_create(plugin_class.create, plugin_class.creation_codes, {});
        creating = nullptr;
    }
    load_console = nullptr;
    if (!made || made != object->record_) {
        host_error(plugin_class.name + ": could not create the object");
        if (made != object->record_) std::free(object->record_);
        object->record_ = nullptr;
        return nullptr;
    }
    return object;
}

Object::~Object() {
    if (!record_) return;
    std::lock_guard lock(setup_mutex);
    CurrentScope scope(this);
    if (plugin_class.free_routine) call_with_record(plugin_class.free_routine, record_);
    if (!dsp_freed_) host_error(plugin_class.name + ": free routine did not call z_dsp_free");
    std::free(record_);
}

const ObjectDescription *Object::description() const { return &object_description; }

bool Object::start(float sampling_rate, int vector_size, std::span<float *const> buffers,
                   std::span<const std::int16_t> counts) {
    if (!plugin_class.dsp_handler) return false;
    const auto expected = static_cast<std::size_t>(inlets_ + outlets_);
    if (buffers.size() != expected || counts.size() != static_cast<std::size_t>(inlets_)) return false;
    std::vector<SignalRecord> records(expected);
    std::vector<SignalRecord *> pointers(expected);
    for (std::size_t i = 0; i < expected; ++i) {
        records[i] = {vector_size, buffers[i], sampling_rate};
        pointers[i] = &records[i];
    }
    std::vector<std::int16_t> connections(counts.begin(), counts.end());
    if (connections.empty()) connections.push_back(0);
    std::lock_guard lock(setup_mutex);
    CurrentScope scope(this);
    sampling_rate_ = sampling_rate;
    vector_size_ = vector_size;
    chain_.clear();
    chain_starts_.clear();
    in_dsp = true;
    call_dsp(plugin_class.dsp_handler, record_, pointers.data(), connections.data());
    in_dsp = false;
    return true;
}

void Object::perform() {
    CurrentScope scope(this);
    for (std::size_t start : chain_starts_) {
        DspWord *words = chain_.data() + start;
        reinterpret_cast<PerformRoutine>(words[0])(words);
    }
}

bool Object::save_state(std::vector<unsigned char> &bytes) {
    const StateRoutines *routines = object_description.state;
    if (!routines) return false;
    CurrentScope scope(this);
    const std::int64_t size = routines->size(record_);
    if (size < 0) return false;
    bytes.resize(static_cast<std::size_t>(size));
    return routines->save(record_, bytes.data(), size) == size;
}

bool Object::restore_state(std::span<const unsigned char> bytes) {
    const StateRoutines *routines = object_description.state;
    if (!routines) return false;
    CurrentScope scope(this);
    return routines->restore(record_, bytes.data(), static_cast<std::int64_t>(bytes.size())) == 0;
}

Delivery Object::resolve(std::string_view selector, int inlet) const {
    Delivery delivery;
    if (selector == "float") {
        if (plugin_class.float_handler || plugin_class.int_handler) delivery.call = Delivery::Call::number;
        delivery.inlet = inlet;
    } else if (selector == "bang") {
        if (plugin_class.bang_handler) delivery.call = Delivery::Call::bang;
    } else if (const Binding *binding = find_binding(selector)) {
        // A message of at most one number: what a control stands for.
        const ArgumentShape shape = shape_of(binding->codes);
        if ((shape == ArgumentShape::none || shape == ArgumentShape::numbers) && binding->codes.size() <= 1) {
            delivery.call = Delivery::Call::numbers;
            delivery.handler = binding->handler;
            delivery.count = static_cast<int>(binding->codes.size());
        }
    }
    return delivery;
}

void Object::deliver(const Delivery &delivery, double value) {
    CurrentScope scope(this);
    record_->current_inlet = delivery.call == Delivery::Call::number ? delivery.inlet : 0;
    switch (delivery.call) {
    case Delivery::Call::number:
        if (plugin_class.float_handler)
            call_float(plugin_class.float_handler, record_, value);
        else if (value >= INT32_MIN && value <= INT32_MAX)
            call_int(plugin_class.int_handler, record_, static_cast<std::int32_t>(value));
        break;
    case Delivery::Call::numbers: call_numbers(delivery.handler, record_, &value, delivery.count); break;
    case Delivery::Call::bang: call_with_record(plugin_class.bang_handler, record_); break;
    case Delivery::Call::none: break;
    }
}

}  // namespace tamberlyn::lv2

using namespace tamberlyn;
using namespace tamberlyn::lv2;

extern "C" {

void setup(HostClass **class_variable, Method create, Method free_routine, int32_t record_size, Method menu,
           ...) {
    if (!loading) return host_error("setup called outside the plug-in's main");
    if (plugin_class.registered)
        return host_error("a plug-in registers one class; the second setup is ignored");
    va_list arguments;
    va_start(arguments, menu);  // the menu routine is not used, as in our host
    bool closed = false;
    std::vector<int> codes = read_codes(arguments, closed);
    va_end(arguments);
    if (auto reason = check_registration(closed, create, record_size, codes); !reason.empty())
        return host_error(plugin_class.name + ": " + reason);
    plugin_class.create = create;
    plugin_class.free_routine = free_routine;
    plugin_class.record_size = record_size;
    plugin_class.creation_codes = std::move(codes);
    plugin_class.registered = true;
    if (class_variable) *class_variable = reinterpret_cast<HostClass *>(&plugin_class);
}

void addmess(Method handler, const char *name, ...) {
    va_list arguments;
    va_start(arguments, name);
    bool closed = false;
    std::vector<int> codes = read_codes(arguments, closed);
    va_end(arguments);
    if (!registering("addmess")) return;
    if (!name || !*name) return host_error("addmess: a message needs a name");
    const std::string selector = name;
    if (auto reason = check_binding(selector, closed, handler, codes); !reason.empty())
        return host_error(plugin_class.name + ": " + reason);
    if (selector == "dsp")
        plugin_class.dsp_handler = handler;
    else if (selector == "assist")
        return;  // an LV2 host shows the ports' names instead
    else if (find_binding(selector))
        host_error(plugin_class.name + ": '" + selector + "' is bound twice; the first binding stays");
    else
        plugin_class.bindings.push_back({selector, handler, std::move(codes)});
}

void addfloat(Method handler) {
    if (registering("addfloat") && handler) plugin_class.float_handler = handler;
}

void addint(Method handler) {
    if (registering("addint") && handler) plugin_class.int_handler = handler;
}

void addbang(Method handler) {
    if (registering("addbang") && handler) plugin_class.bang_handler = handler;
}

void z_add_signalmethod(void) { registering("z_add_signalmethod"); }

void *newobject(HostClass *class_handle) {
    if (!creating || reinterpret_cast<PluginClass *>(class_handle) != &plugin_class) {
        host_error("newobject called outside the creation routine of its class");
        return nullptr;
    }
    if (creating->record_) {
        host_error(plugin_class.name + ": newobject called twice in one creation");
        return nullptr;
    }
    auto *record =
        static_cast<SignalObjectHeader *>(std::calloc(1, static_cast<std::size_t>(plugin_class.record_size)));
    if (!record) return nullptr;
    record->object_class = class_handle;
    record->host_instance = creating;
    creating->record_ = record;
    return record;
}

void *outlet_new(void *object, const char *type) {
    Object *instance = being_created(object, "outlet_new");
    if (!instance) return nullptr;
    if (!type || std::strcmp(type, "signal") != 0) {
        host_error(plugin_class.name + ": unknown outlet type '" + (type ? type : "") + "'");
        return nullptr;
    }
    ++instance->outlets_;
    return instance;
}

int32_t proxy_getinlet(void *object) {
    return object ? static_cast<SignalObjectHeader *>(object)->current_inlet : 0;
}

// Formatted on the stack: handlers and perform routines post from `run`.
void post(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    FormattedLine line(format, arguments);
    va_end(arguments);
    console_line(false, line.text());
}

void error(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    FormattedLine line(format, arguments);
    va_end(arguments);
    console_line(true, line.text());
}

void z_dsp_setup(SignalObjectHeader *object, int32_t inlet_count) {
    Object *instance = being_created(object, "z_dsp_setup");
    if (!instance) return;
    constexpr int32_t most_inlets = 256;
    if (inlet_count < 0 || inlet_count > most_inlets)
        return host_error(plugin_class.name + ": cannot make " + std::to_string(inlet_count) +
                          " signal inlets");
    instance->inlets_ = inlet_count < 1 ? 1 : inlet_count;
}

void z_dsp_free(SignalObjectHeader *object) {
    if (object && object->host_instance) static_cast<Object *>(object->host_instance)->dsp_freed_ = true;
}

void dsp_add(PerformRoutine routine, int32_t count, ...) {
    if (!in_dsp || !current) return host_error("dsp_add called outside a dsp method");
    constexpr int32_t most_words = 64;
    if (!routine || count < 0 || count > most_words)
        return host_error("dsp_add: bad routine or word count " + std::to_string(count));
    current->chain_starts_.push_back(current->chain_.size());
    current->chain_.push_back(reinterpret_cast<DspWord>(routine));
    va_list arguments;
    va_start(arguments, count);
    for (int32_t i = 0; i < count; ++i) current->chain_.push_back(va_arg(arguments, DspWord));
    va_end(arguments);
}

float atom_getfloatarg(int32_t index, int32_t count, const Atom *list) {
    return atom_float(index, count, list);
}

// The instance's rate and vector size, which creation already knows.
float sys_getsr(void) { return current ? current->sampling_rate_ : 44100.0f; }

int32_t sys_getblksize(void) { return current ? current->vector_size_ : 64; }

}  // extern "C"
