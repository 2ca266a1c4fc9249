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
// Each binary links exactly one definition of this, so description() always returns its address;
// only its `state` member is tested for null here.
extern "C" const ObjectDescription object_description;

namespace tamberlyn::lv2 {

namespace {

// The one class the plug-in registers: its registration, and the handlers
// the plug-in calls without a lookup, found once the entry has run.
struct PluginClass {
    // An empty name means the entry has not run yet; create() tests it under the lock.
    ClassInfo info;
    // These four stay null when the class binds no such message, and resolve() and start() test
    // them before they are used.
    Method float_handler = nullptr;
    Method int_handler = nullptr;
    Method bang_handler = nullptr;
    Method dsp_handler = nullptr;
};

// The contract's calls carry no context (addmess names no class, post no
// object). Loading, creation and "dsp" happen under `setup_mutex` (LV2's
// instantiation class may run on any thread); the instance whose routine a
// thread is running is that thread's `current`, in static TLS so that
// reaching it in `run` allocates nothing.
PluginClass plugin_class;
// Not recursive: a thread holding it must not destroy an Object that still has a record, because
// ~Object locks it again.
std::mutex setup_mutex;
// True only while the plug-in's entry runs; setup and the add functions refuse to work otherwise.
bool loading = false;
// The instance whose creation routine is running. newobject, outlet_new and z_dsp_setup find it
// here because their callers pass no Object.
Object *creating = nullptr;
bool in_dsp = false;
// Takes the lines written while no instance is current, as during the entry.
Console *load_console = nullptr;
thread_local Object *current __attribute__((tls_model("initial-exec"))) = nullptr;

// Makes an object current for one call and puts the previous one back on every way out, so nested
// scopes unwind in order: null, A, B, then A and null again.
class CurrentScope {
public:
    explicit CurrentScope(Object *object) : saved_(current) { current = object; }
    ~CurrentScope() { current = saved_; }
    CurrentScope(const CurrentScope &) = delete;
    CurrentScope &operator=(const CurrentScope &) = delete;

private:
    Object *saved_;
};

// The running instance's console comes first, and the loading one serves only when no instance is
// current. With neither, the line is dropped.
void console_line(bool is_error, std::string_view text) {
    if (current && current->console_)
        current->console_->line(is_error, text);
    else if (load_console)
        load_console->line(is_error, text);
}

void host_error(const std::string &text) { console_line(true, text); }

// The create routine is known only after a successful setup, so setup has to be the entry's first
// contract call; any binding attempted before it is refused.
bool registering(const char *caller) {
    if (!loading || !plugin_class.info.create) {
        host_error(std::string(caller) + " called outside the plug-in's main, or before setup");
        return false;
    }
    return true;
}

// The record must be the one newobject gave out in this creation. The test for a null record
// matters before newobject has run: record_ is null then too, and the two would match.
Object *being_created(void *record, const char *caller) {
    if (!creating || !record || creating->record_ != record) {
        host_error(std::string(caller) + " called outside the creation routine of its object");
        return nullptr;
    }
    return creating;
}

// The contract checks return an empty string for success and the reason otherwise.
void report(const std::string &reason) {
    if (!reason.empty()) host_error(reason);
}

Method handler_of(std::string_view selector) {
    const Binding *binding = plugin_class.info.find(selector);
    return binding ? binding->handler : nullptr;
}

}  // namespace

std::unique_ptr<Object> Object::create(const char *class_name, float sampling_rate, int vector_size,
                                       Console &console) {
    // Held until return, because the class, `loading`, `creating` and `load_console` are shared by
    // all instances in the process.
    std::lock_guard lock(setup_mutex);
    load_console = &console;
    if (plugin_class.info.name.empty()) {
        // Set before the entry runs, so an entry that registers nothing is not run again: later
        // creations go straight to the error below.
        plugin_class.info.name = class_name;
        loading = true;
        plugin_entry();
        loading = false;
        plugin_class.float_handler = handler_of("float");
        plugin_class.int_handler = handler_of("int");
        plugin_class.bang_handler = handler_of("bang");
        plugin_class.dsp_handler = handler_of("dsp");
    }
    const ClassInfo &info = plugin_class.info;
    if (!info.create) {
        host_error(std::string(class_name) + ": the plug-in registered no class");
        load_console = nullptr;
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<Object> object(new (std::nothrow) Object());
    if (!object) return nullptr;
    object->console_ = &console;
    // The rate and vector size have to be in place before the creation routine runs, since it may
    // ask for them through sys_getsr and sys_getblksize.
    object->sampling_rate_ = sampling_rate;
    object->vector_size_ = vector_size;
    void *made = nullptr;
    {
        CurrentScope scope(object.get());
        creating = object.get();
        made = call_create(info.create, info.creation_codes, {});
        creating = nullptr;
    }
    load_console = nullptr;
    // The creation routine must return the very record newobject gave it. Null or another pointer
    // counts as failure.
    if (!made || made != object->record_) {
        host_error(info.name + ": could not create the object");
        if (made != object->record_) std::free(object->record_);
        // Leaving this set would make ~Object, which runs while the lock is still held, lock the
        // mutex a second time and free the record twice.
        object->record_ = nullptr;
        return nullptr;
    }
    return object;
}

// Runs the free routine with this object current, so its lines reach the object's console and its
// z_dsp_free call is seen in dsp_freed_. The record is freed afterwards, so the free routine must
// not free it. An object without a record was never completed and has nothing to undo.
Object::~Object() {
    if (!record_) return;
    std::lock_guard lock(setup_mutex);
    CurrentScope scope(this);
    const ClassInfo &info = plugin_class.info;
    if (info.free_routine) call_with_record(info.free_routine, record_);
    if (!dsp_freed_) host_error(info.name + ": free routine did not call z_dsp_free");
    std::free(record_);
}

const ObjectDescription *Object::description() const { return &object_description; }

// Returns false, with the old chain untouched, when the class has no "dsp" handler or the spans do
// not match the inlet and outlet counts. The chain keeps whatever buffer pointers the handler
// passes to dsp_add, so the buffers must outlive it.
bool Object::start(float sampling_rate, int vector_size, std::span<float *const> buffers,
                   std::span<const std::int16_t> counts) {
    if (!plugin_class.dsp_handler) return false;
    const auto expected = static_cast<std::size_t>(inlets_ + outlets_);
    if (buffers.size() != expected || counts.size() != static_cast<std::size_t>(inlets_)) return false;
    // Sized up front so the addresses taken below stay valid. With 2 inlets and 1 outlet, records
    // 0 and 1 are the inlets and 2 is the outlet. They die with this call, so a handler must copy
    // what it needs from them.
    std::vector<SignalRecord> records(expected);
    std::vector<SignalRecord *> pointers(expected);
    for (std::size_t i = 0; i < expected; ++i) {
        records[i] = {vector_size, buffers[i], sampling_rate};
        pointers[i] = &records[i];
    }
    std::vector<std::int16_t> connections(counts.begin(), counts.end());
    // An object that never called z_dsp_setup has no inlets; one zero keeps the pointer given to
    // the handler from being null.
    if (connections.empty()) connections.push_back(0);
    std::lock_guard lock(setup_mutex);
    CurrentScope scope(this);
    sampling_rate_ = sampling_rate;
    vector_size_ = vector_size;
    // A restart replaces the chain; without this, each activation would add the routines once
    // more.
    chain_.clear();
    chain_starts_.clear();
    in_dsp = true;
    call_dsp(plugin_class.dsp_handler, record_, pointers.data(), connections.data());
    in_dsp = false;
    return true;
}

// Runs the routines in the order they were added. Nothing is locked here, so start() must not run
// on the same object at the same time.
void Object::perform() {
    CurrentScope scope(this);
    for (std::size_t start : chain_starts_) {
        DspWord *words = chain_.data() + start;
        reinterpret_cast<PerformRoutine>(words[0])(words);
    }
}

// The size is asked first, and the save counts only if the routine reports writing exactly that
// many bytes. On false, `bytes` may already have been resized.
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
    // The routine reports success as 0.
    return routines->restore(record_, bytes.data(), static_cast<std::int64_t>(bytes.size())) == 0;
}

// "float" is accepted with an int handler alone, since call_number is given both. For other
// messages the inlet is not kept.
Delivery Object::resolve(std::string_view selector, int inlet) const {
    Delivery delivery;
    if (selector == "float") {
        if (plugin_class.float_handler || plugin_class.int_handler) delivery.call = Delivery::Call::number;
        delivery.inlet = inlet;
    } else if (selector == "bang") {
        if (plugin_class.bang_handler) delivery.call = Delivery::Call::bang;
    } else if (const Binding *binding = plugin_class.info.find(selector)) {
        // A message of at most one number: what a control stands for.
        const ArgumentShape shape = shape_of(binding->codes);
        // No codes gives count 0 and one number gives count 1; a message of two numbers, or with a
        // symbol, stays Call::none.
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
    // Written before the handler runs, so that it can tell which inlet the number came in by;
    // other messages count as inlet 0.
    record_->current_inlet = delivery.call == Delivery::Call::number ? delivery.inlet : 0;
    switch (delivery.call) {
    case Delivery::Call::number:
        // resolve() found a handler; a number out of int range for an int handler is dropped.
        call_number(plugin_class.float_handler, plugin_class.int_handler, record_, value);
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

// Hands back the address of plugin_class as the class handle, which newobject later compares. The
// argument codes follow `menu`, and va_end comes before the error return so that both paths reach
// it.
void setup(HostClass **class_variable, Method create, Method free_routine, int32_t record_size, Method menu,
           ...) {
    if (!loading) return host_error("setup called outside the plug-in's main");
    va_list codes;
    va_start(codes, menu);  // the menu routine is not used, as in our host
    const std::string reason = register_class(plugin_class.info, create, free_routine, record_size, codes);
    va_end(codes);
    if (!reason.empty()) return host_error(reason);
    if (class_variable) *class_variable = reinterpret_cast<HostClass *>(&plugin_class);
}

// "assist" is bound and never sent: an LV2 host shows the ports' names instead.
void addmess(Method handler, const char *name, ...) {
    if (!registering("addmess")) return;
    va_list codes;
    va_start(codes, name);
    const std::string reason = bind_message(plugin_class.info, handler, name, codes);
    va_end(codes);
    report(reason);
}

void addfloat(Method handler) {
    if (registering("addfloat")) report(add_binding(plugin_class.info, handler, "float", {ARG_NUMBER}));
}

void addint(Method handler) {
    if (registering("addint")) report(add_binding(plugin_class.info, handler, "int", {ARG_NUMBER}));
}

void addbang(Method handler) {
    if (registering("addbang")) report(add_binding(plugin_class.info, handler, "bang", {}));
}

// Only sets a flag; the "dsp" handler itself is bound through addmess.
void z_add_signalmethod(void) {
    if (registering("z_add_signalmethod")) plugin_class.info.takes_signals = true;
}

void *newobject(HostClass *class_handle) {
    if (!creating || reinterpret_cast<PluginClass *>(class_handle) != &plugin_class) {
        host_error("newobject called outside the creation routine of its class");
        return nullptr;
    }
    if (creating->record_) {
        host_error(plugin_class.info.name + ": newobject called twice in one creation");
        return nullptr;
    }
    // The record is given its Object here, which z_dsp_free reads back as host_instance. It is
    // released with std::free, so new_record has to allocate to match.
    creating->record_ = new_record(plugin_class.info, class_handle, creating);
    return creating->record_;
}

// Only the number of outlets is kept. Every outlet of an object gets the same non-null handle, the
// Object itself.
void *outlet_new(void *object, const char *type) {
    Object *instance = being_created(object, "outlet_new");
    if (!instance) return nullptr;
    if (auto reason = check_outlet_type(plugin_class.info, type); !reason.empty()) {
        host_error(reason);
        return nullptr;
    }
    ++instance->outlets_;
    return instance;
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
    if (auto reason = check_inlet_count(plugin_class.info, inlet_count); !reason.empty())
        return host_error(reason);
    // A count of 0 still gives one inlet, and 3 gives 3.
    instance->inlets_ = inlet_count < 1 ? 1 : inlet_count;
}

// Finds the object through the record, not through `current`, and releases nothing: it notes the
// call for ~Object to check.
void z_dsp_free(SignalObjectHeader *object) {
    if (object && object->host_instance) static_cast<Object *>(object->host_instance)->dsp_freed_ = true;
}

// Appends the routine and then its words. On an empty chain, a call with count 3 starts at 0 and
// fills words 0 to 3, so the next one starts at 4. Starts are kept as indices because chain_ may
// move as it grows. Callers must pass every argument as wide as a DspWord, since that is how each
// is read.
void dsp_add(PerformRoutine routine, int32_t count, ...) {
    if (!in_dsp || !current) return host_error("dsp_add called outside a dsp method");
    if (auto reason = check_dsp_add(routine, count); !reason.empty()) return host_error(reason);
    current->chain_starts_.push_back(current->chain_.size());
    current->chain_.push_back(reinterpret_cast<DspWord>(routine));
    va_list arguments;
    va_start(arguments, count);
    for (int32_t i = 0; i < count; ++i) current->chain_.push_back(va_arg(arguments, DspWord));
    va_end(arguments);
}

// The instance's rate and vector size, which creation already knows.
float sys_getsr(void) { return current ? current->sampling_rate_ : 44100.0f; }

// Like sys_getsr, falls back to a fixed value when no instance is current, as while the entry
// runs.
int32_t sys_getblksize(void) { return current ? current->vector_size_ : 64; }

}  // extern "C"
