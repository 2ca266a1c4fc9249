// The LV2 side of the adapter (see adapter.h): one plug-in per binary, its
// ports numbered as ports.h says, the object run at a fixed vector size.
//
// Buffering. The object's inlet buffers collect the host's input and its
// outlet buffers are played out, one vector each: at position p of the
// vector the input sample goes to inlet[p]; when p is the last position the
// controls are applied and the chain runs; the output sample is then
// outlet[(p + 1) mod vector]. Each input sample so comes out `latency`
// samples later, whatever lengths the host's blocks have.
//
// Controls. At each vector boundary every control whose port value changed
// (a non-finite value is ignored) is delivered as the message it stands for,
// in table order, triggers last. A control whose message rebuilds the object's buffers goes
// to the worker: the object is held (silent, not run, no other control
// delivered) from that boundary until the worker has delivered it; then the
// other settings are delivered again, since a rebuild may reset them. A host
// that offers no worker (offline tools: lv2apply, lv2file) gets them
// applied at activation only, since run() must not allocate: the value of
// the port then (its default when the host connects it only later, as
// lv2file does), a later change waiting for the next activation, which
// run() says once per control in the log (deactivation, without a log).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <lv2/core/lv2.h>
#include <lv2/atom/atom.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "host/lv2/adapter.h"
#include "host/lv2/ports.h"

namespace tamberlyn::lv2 {

namespace {

constexpr char class_name[] = TAMBERLYN_LV2_CLASS;
const std::string plugin_uri = uri_prefix + base_name(class_name);

// Set while this thread is in run(): console lines there go to the log as
// trace lines, the one kind a log takes in real time. Static TLS, so that
// reaching it allocates nothing.
thread_local bool in_run __attribute__((tls_model("initial-exec"))) = false;

constexpr char settings_header[] = "tamberlyn-lv2-settings";
constexpr int settings_version = 1;
constexpr std::int32_t vector_version = 1;

struct Control {
    const ControlDescription *description = nullptr;
    Delivery delivery;
    bool rebuilds = false;
    bool waiting_told = false;  // the line saying a change waits for the next activation was posted
    const float *port = nullptr;
    float delivered = 0.0f;  // the value the object has (a trigger's: the last value seen)
};

// What run() asks the worker to deliver.
struct WorkRequest {
    int control;
    float value;
};

class Plugin final : public Console {
public:
    Plugin(double sampling_rate, const LV2_Feature *const *features);
    bool ready() const { return object_ != nullptr; }

    void connect(std::uint32_t port, void *data);
    void activate();
    void deactivate();
    void run(std::uint32_t frames);

    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                           std::uint32_t size, const void *data);
    LV2_Worker_Status work_response();

    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    void line(bool error, std::string_view text) override;

private:
    void tell_waiting(const ControlDescription &control);
    void restore_settings(std::string_view text);
    void deliver_changes(bool at_activation);
    void forget_settings();
    void process_vector();

    float sampling_rate_;
    LV2_Log_Log *log_ = nullptr;
    LV2_URID log_error_ = 0, log_note_ = 0, log_trace_ = 0;
    LV2_Worker_Schedule *schedule_ = nullptr;

    std::unique_ptr<Object> object_;
    const ObjectDescription *description_ = nullptr;
    std::vector<std::vector<float>> buffers_;  // inlets, then outlets: one vector each
    struct AudioPort {
        float *buffer;  // the object's inlet or outlet buffer
        const float *input = nullptr;
        float *output = nullptr;
    };
    std::vector<AudioPort> inputs_, outputs_;
    std::vector<Control> controls_;
    float *latency_port_ = nullptr;
    int position_ = 0;                  // in the vector being filled
    std::atomic<bool> holding_{false};  // a rebuild is with the worker
    bool restored_ = false;             // the buffers came from a saved state: activation keeps them

    // save() may run beside run(): it asks run() to leave everything alone
    // (silence out) and waits for a run() under way to end. run_calls_ is odd
    // while run() is under way.
    std::atomic<bool> saving_{false};
    std::atomic<std::uint32_t> run_calls_{0};

    LV2_URID settings_key_ = 0, object_key_ = 0, vector_key_ = 0, string_type_ = 0, chunk_type_ = 0;
};

Plugin::Plugin(double sampling_rate, const LV2_Feature *const *features)
    : sampling_rate_(static_cast<float>(sampling_rate)) {
    LV2_URID_Map *map = nullptr;
    // Read by hand: some hosts pass no list, or entries without a URI.
    for (const LV2_Feature *const *feature = features; feature && *feature; ++feature) {
        const char *uri = (*feature)->URI;
        if (!uri) continue;
        if (std::strcmp(uri, LV2_LOG__log) == 0) log_ = static_cast<LV2_Log_Log *>((*feature)->data);
        if (std::strcmp(uri, LV2_URID__map) == 0) map = static_cast<LV2_URID_Map *>((*feature)->data);
        if (std::strcmp(uri, LV2_WORKER__schedule) == 0)
            schedule_ = static_cast<LV2_Worker_Schedule *>((*feature)->data);
    }
    if (map) {
        log_error_ = map->map(map->handle, LV2_LOG__Error);
        log_note_ = map->map(map->handle, LV2_LOG__Note);
        log_trace_ = map->map(map->handle, LV2_LOG__Trace);
        settings_key_ = map->map(map->handle, (plugin_uri + "#settings").c_str());
        object_key_ = map->map(map->handle, (plugin_uri + "#object").c_str());
        vector_key_ = map->map(map->handle, (plugin_uri + "#vector").c_str());
        string_type_ = map->map(map->handle, LV2_ATOM__String);
        chunk_type_ = map->map(map->handle, LV2_ATOM__Chunk);
    } else {
        log_ = nullptr;
    }
    object_ = Object::create(class_name, sampling_rate_, vector_size, *this);
    if (!object_) return;
    description_ = object_->description();
    const ObjectDescription &description = *description_;
    buffers_.assign(static_cast<std::size_t>(object_->inlets() + object_->outlets()),
                    std::vector<float>(vector_size, 0.0f));
    for (std::uint32_t port = 0; port < audio_port_count(description); ++port) {
        const PortDescription &name = *audio_port(description, port);
        const bool inlet = name.kind == ASSIST_INLET;
        const int index = audio_index(name);
        const int buffer = inlet ? index : object_->inlets() + index;
        if (index < 0 || buffer >= static_cast<int>(buffers_.size())) {
            line(true, std::string(class_name) + ": no signal " + name.symbol);
            object_.reset();
            return;
        }
        (inlet ? inputs_ : outputs_).push_back({buffers_[static_cast<std::size_t>(buffer)].data()});
    }
    for (int i = 0; i < description.control_count; ++i) {
        const ControlDescription &control = description.controls[i];
        Control entry;
        entry.description = &control;
        entry.delivery = object_->resolve(control.message, control.inlet);
        entry.rebuilds = rebuilds_buffers(&description, control.message);
        // The object's own values are not known here: the first activation
        // delivers every setting (NaN differs from every value).
        entry.delivered = control.kind == CONTROL_TRIGGER ? 0.0f : std::nanf("");
        controls_.push_back(entry);
    }
}

void Plugin::connect(std::uint32_t port, void *data) {
    if (!description_) return;
    const std::uint32_t signals = audio_port_count(*description_);
    if (port < signals) {
        const PortDescription &name = *audio_port(*description_, port);
        std::size_t index = 0;
        for (std::uint32_t i = 0; i < port; ++i)
            if (audio_port(*description_, i)->kind == name.kind) ++index;
        if (name.kind == ASSIST_INLET)
            inputs_[index].input = static_cast<const float *>(data);
        else
            outputs_[index].output = static_cast<float *>(data);
    } else if (port < latency_port(*description_)) {
        controls_[port - signals].port = static_cast<const float *>(data);
    } else if (port == latency_port(*description_)) {
        latency_port_ = static_cast<float *>(data);
    }
}

void Plugin::activate() {
    holding_ = false;
    for (Control &control : controls_) control.waiting_told = false;
    if (!restored_) {
        position_ = 0;
        for (auto &buffer : buffers_) std::fill(buffer.begin(), buffer.end(), 0.0f);
    }
    restored_ = false;
    std::vector<float *> buffers;
    for (auto &buffer : buffers_) buffers.push_back(buffer.data());
    // Audio inlets count one connection; the others are driven by controls.
    std::vector<std::int16_t> counts(static_cast<std::size_t>(object_->inlets()), 0);
    for (std::uint32_t port = 0; port < audio_port_count(*description_); ++port)
        if (const PortDescription &name = *audio_port(*description_, port); name.kind == ASSIST_INLET)
            counts[static_cast<std::size_t>(audio_index(name))] = 1;
    object_->start(sampling_rate_, vector_size, buffers, counts);
    deliver_changes(true);
}

// Without a log, run() cannot say that a change waits: it is said here.
void Plugin::deactivate() {
    if (log_) return;
    for (const Control &control : controls_)
        if (control.waiting_told)
            line(false, std::string(control.description->symbol) +
                            ": the host offers no worker; the change applies at the next activation");
}

// Rebuilding changes at activation are delivered on the calling thread; at
// a boundary in run() they are handed to the worker when there is one, and
// otherwise left for the next activation. After a rebuild the other settings
// are delivered again.
// Triggers follow the other controls, so that a recording starts with the
// settings of its boundary.
void Plugin::deliver_changes(bool at_activation) {
    bool rebuilt = false;  // a rebuilding control was delivered here, at activation
    for (const int pass : {0, 1, 2}) {
        // Settings, settings again for what a rebuild reset (after one only), triggers.
        if (pass == 1 && !rebuilt) continue;
        if (pass == 1) forget_settings();
        const bool triggers = pass == 2;
        for (std::size_t i = 0; i < controls_.size(); ++i) {
            Control &control = controls_[i];
            const int kind = control.description->kind;
            if ((kind == CONTROL_TRIGGER) != triggers) continue;
            const bool waits = control.rebuilds && !schedule_;  // applied at activation only
            float value = 0.0f;
            if (control.port)
                value = *control.port;
            else if (at_activation && waits)
                value = control.description->default_value;  // the host connects its port later
            else
                continue;
            if (!std::isfinite(value) || value == control.delivered) continue;
            if (kind == CONTROL_TRIGGER) {
                const bool rises = control.delivered == 0.0f;
                control.delivered = value;
                if (rises) object_->deliver(control.delivery, 0.0);
                continue;
            }
            if (control.rebuilds && !at_activation) {
                if (waits) {
                    if (!control.waiting_told) {
                        control.waiting_told = true;
                        tell_waiting(*control.description);
                    }
                    continue;
                }
                const WorkRequest request{static_cast<int>(i), value};
                if (schedule_->schedule_work(schedule_->handle, sizeof request, &request) ==
                    LV2_WORKER_SUCCESS)
                    holding_ = true;
                return;  // the rest follows once the rebuild is done
            }
            control.delivered = value;
            object_->deliver(control.delivery, kind == CONTROL_TOGGLE ? (value > 0.0f ? 1.0 : 0.0) : value);
            rebuilt = rebuilt || control.rebuilds;
        }
    }
}

// A rebuild may reset what other controls set (quellory~'s transposition
// returns to 1): they are delivered again at the next boundary, so the object
// keeps playing what the ports show.
void Plugin::forget_settings() {
    for (Control &control : controls_)
        if (!control.rebuilds && control.description->kind != CONTROL_TRIGGER)
            control.delivered = std::nanf("");
}

void Plugin::process_vector() {
    if (!holding_) deliver_changes(false);
    if (holding_) {
        for (AudioPort &port : outputs_) std::fill_n(port.buffer, vector_size, 0.0f);
        return;
    }
    object_->perform();
}

void Plugin::run(std::uint32_t frames) {
    run_calls_.fetch_add(1);
    if (latency_port_) *latency_port_ = static_cast<float>(latency);
    if (saving_.load()) {
        for (AudioPort &port : outputs_)
            if (port.output) std::fill_n(port.output, frames, 0.0f);
        run_calls_.fetch_add(1);
        return;
    }
    in_run = true;
    std::uint32_t done = 0;
    while (done < frames) {
        const auto take =
            std::min<std::uint32_t>(frames - done, static_cast<std::uint32_t>(vector_size - position_));
        for (AudioPort &port : inputs_)
            if (port.input) std::memcpy(port.buffer + position_, port.input + done, take * sizeof(float));
        const bool completes = position_ + static_cast<int>(take) == vector_size;
        const std::uint32_t before = completes ? take - 1 : take;
        for (AudioPort &port : outputs_)
            if (port.output)
                std::memcpy(port.output + done, port.buffer + position_ + 1, before * sizeof(float));
        if (completes) {
            process_vector();
            for (AudioPort &port : outputs_)
                if (port.output) port.output[done + take - 1] = port.buffer[0];
            position_ = 0;
        } else {
            position_ += static_cast<int>(take);
        }
        done += take;
    }
    in_run = false;
    run_calls_.fetch_add(1);
}

LV2_Worker_Status Plugin::work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                               std::uint32_t size, const void *data) {
    if (size != sizeof(WorkRequest)) return LV2_WORKER_ERR_UNKNOWN;
    WorkRequest request;
    std::memcpy(&request, data, sizeof request);
    if (request.control < 0 || static_cast<std::size_t>(request.control) >= controls_.size())
        return LV2_WORKER_ERR_UNKNOWN;
    Control &control = controls_[static_cast<std::size_t>(request.control)];
    control.delivered = request.value;
    object_->deliver(control.delivery, request.value);
    return respond(handle, sizeof request, &request);  // echoed: some hosts copy what they are given
}

LV2_Worker_Status Plugin::work_response() {
    forget_settings();
    holding_ = false;
    return LV2_WORKER_SUCCESS;
}

void Plugin::line(bool error, std::string_view text) {
    if (log_) {
        const LV2_URID type = in_run ? log_trace_ : error ? log_error_ : log_note_;
        log_->printf(log_->handle, type, "%s: %.*s\n", class_name, static_cast<int>(text.size()),
                     text.data());
    } else if (!in_run) {
        std::fprintf(stderr, "%s%s: %.*s\n", error ? "error: " : "", class_name,
                     static_cast<int>(text.size()), text.data());
    }
}

// From run(), so formatted by the log itself (a trace line), not into a string.
void Plugin::tell_waiting(const ControlDescription &control) {
    if (log_)
        log_->printf(log_->handle, log_trace_,
                     "%s: %s: the host offers no worker; the change applies at the next activation\n",
                     class_name, control.symbol);
}

// State, three properties (each left out when there is nothing for it):
//   #settings  atom:String: the line "tamberlyn-lv2-settings 1" (format and
//              version), then "SYMBOL VALUE" per control, VALUE as %.9g
//              writes it (a float read back exactly); a trigger's is the last
//              value seen, so that a restored one does not fire again.
//   #object    atom:Chunk: the object's own state, in the format its state
//              routines document (quellory~: its settings, store and
//              playback; see objects/sampler/sampler.h).
//   #vector    atom:Chunk: the vector being filled, four int32 (version 1,
//              position, buffer count, vector size) then every inlet's and
//              outlet's buffer as floats, little-endian.
// A restored instance, given the same input and controls, plays on exactly as
// the saved one would have.
LV2_State_Status Plugin::save(LV2_State_Store_Function store, LV2_State_Handle handle) {
    if (!settings_key_) return LV2_STATE_ERR_NO_FEATURE;
    // Hold run() off; wait (a little) for a run() and a rebuild under way.
    saving_ = true;
    for (int waited = 0; (run_calls_.load() % 2 != 0 || holding_.load()) && waited < 20000; ++waited)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    struct Release {
        std::atomic<bool> &flag;
        ~Release() { flag = false; }
    } release{saving_};
    if (run_calls_.load() % 2 != 0 || holding_.load()) return LV2_STATE_ERR_UNKNOWN;

    std::string text = std::string(settings_header) + " " + std::to_string(settings_version) + "\n";
    for (const Control &control : controls_) {
        if (!std::isfinite(control.delivered)) continue;
        char value[32];
        std::snprintf(value, sizeof value, "%.9g", static_cast<double>(control.delivered));
        text += std::string(control.description->symbol) + " " + value + "\n";
    }
    const std::uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    LV2_State_Status status =
        store(handle, settings_key_, text.c_str(), text.size() + 1, string_type_, flags);
    if (status != LV2_STATE_SUCCESS) return status;

    std::vector<unsigned char> bytes;
    if (object_->save_state(bytes)) {
        status = store(handle, object_key_, bytes.data(), bytes.size(), chunk_type_, flags);
        if (status != LV2_STATE_SUCCESS) return status;
    }
    const std::int32_t header[] = {vector_version, position_, static_cast<std::int32_t>(buffers_.size()),
                                   vector_size};
    bytes.assign(reinterpret_cast<const unsigned char *>(header),
                 reinterpret_cast<const unsigned char *>(header) + sizeof header);
    for (const auto &buffer : buffers_)
        bytes.insert(bytes.end(), reinterpret_cast<const unsigned char *>(buffer.data()),
                     reinterpret_cast<const unsigned char *>(buffer.data() + buffer.size()));
    return store(handle, vector_key_, bytes.data(), bytes.size(), chunk_type_, flags);
}

// What a saved state lacks is left as it is; a property of another type,
// format or version is refused with an error line.
LV2_State_Status Plugin::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle) {
    if (!settings_key_) return LV2_STATE_ERR_NO_FEATURE;
    LV2_State_Status status = LV2_STATE_SUCCESS;
    std::size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    if (const auto *data = static_cast<const char *>(retrieve(handle, settings_key_, &size, &type, &flags))) {
        const std::string header =
            std::string(settings_header) + " " + std::to_string(settings_version) + "\n";
        if (type != string_type_ || size == 0 || data[size - 1] != '\0' ||
            std::string_view(data).substr(0, header.size()) != header) {
            line(true, "the saved settings are of another format or version; they are not restored");
            status = LV2_STATE_ERR_BAD_TYPE;
        } else {
            restore_settings(std::string_view(data).substr(header.size()));
        }
    }
    if (const auto *data =
            static_cast<const unsigned char *>(retrieve(handle, object_key_, &size, &type, &flags))) {
        if (type != chunk_type_ || !object_->restore_state({data, size})) {
            line(true, "the saved state of the object was refused");
            status = LV2_STATE_ERR_BAD_TYPE;
        }
    }
    if (const auto *data =
            static_cast<const unsigned char *>(retrieve(handle, vector_key_, &size, &type, &flags))) {
        std::int32_t header[4] = {};
        const std::size_t floats = buffers_.size() * static_cast<std::size_t>(vector_size);
        if (size >= sizeof header) std::memcpy(header, data, sizeof header);
        if (type != chunk_type_ || size != sizeof header + floats * sizeof(float) ||
            header[0] != vector_version || header[1] < 0 || header[1] >= vector_size ||
            header[2] != static_cast<std::int32_t>(buffers_.size()) || header[3] != vector_size) {
            line(true, "the saved vector is of another format or size; it is not restored");
            status = LV2_STATE_ERR_BAD_TYPE;
        } else {
            position_ = header[1];
            const unsigned char *at = data + sizeof header;
            for (auto &buffer : buffers_) {
                std::memcpy(buffer.data(), at, buffer.size() * sizeof(float));
                at += buffer.size() * sizeof(float);
            }
            restored_ = true;
        }
    }
    return status;
}

// "SYMBOL VALUE" lines; unknown symbols and unreadable values are skipped.
void Plugin::restore_settings(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string entry(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::size_t space = entry.find(' ');
        if (space == std::string::npos) continue;
        const std::string symbol = entry.substr(0, space);
        char *parsed = nullptr;
        const float value = std::strtof(entry.c_str() + space + 1, &parsed);
        if (parsed == entry.c_str() + space + 1 || *parsed != '\0' || !std::isfinite(value)) continue;
        for (Control &control : controls_) {
            if (symbol != control.description->symbol) continue;
            control.delivered = value;
            if (control.description->kind != CONTROL_TRIGGER)
                object_->deliver(control.delivery, control.description->kind == CONTROL_TOGGLE
                                                       ? (value > 0.0f ? 1.0 : 0.0)
                                                       : value);
        }
    }
}

Plugin *plugin_of(LV2_Handle handle) { return static_cast<Plugin *>(handle); }

LV2_Handle instantiate(const LV2_Descriptor *, double sampling_rate, const char *,
                       const LV2_Feature *const *features) {
    std::unique_ptr<Plugin> plugin(new (std::nothrow) Plugin(sampling_rate, features));
    if (!plugin || !plugin->ready()) return nullptr;
    return plugin.release();
}

void connect_port(LV2_Handle handle, std::uint32_t port, void *data) {
    plugin_of(handle)->connect(port, data);
}
void activate(LV2_Handle handle) { plugin_of(handle)->activate(); }
void deactivate(LV2_Handle handle) { plugin_of(handle)->deactivate(); }
void run(LV2_Handle handle, std::uint32_t frames) { plugin_of(handle)->run(frames); }
void cleanup(LV2_Handle handle) { delete plugin_of(handle); }

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                       LV2_Worker_Respond_Handle respond_handle, std::uint32_t size, const void *data) {
    return plugin_of(handle)->work(respond, respond_handle, size, data);
}
LV2_Worker_Status work_response(LV2_Handle handle, std::uint32_t, const void *) {
    return plugin_of(handle)->work_response();
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                      std::uint32_t, const LV2_Feature *const *) {
    return plugin_of(handle)->save(store, state);
}
LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                         std::uint32_t, const LV2_Feature *const *) {
    return plugin_of(handle)->restore(retrieve, state);
}

const void *extension_data(const char *uri) {
    static const LV2_Worker_Interface worker = {work, work_response, nullptr};
    static const LV2_State_Interface state = {save, restore};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

const LV2_Descriptor descriptor = {plugin_uri.c_str(), instantiate, connect_port,  activate, run,
                                   deactivate,         cleanup,     extension_data};

}  // namespace

}  // namespace tamberlyn::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(std::uint32_t index) {
    return index == 0 ? &tamberlyn::lv2::descriptor : nullptr;
}
