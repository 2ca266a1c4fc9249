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
// in table order. A control whose message rebuilds the object's buffers goes
// to the worker: the object is held (silent, not run, no other control
// delivered) from that boundary until the worker has delivered it. A host
// that offers no worker (offline tools: lv2apply, lv2file) has them
// delivered in run() at the boundary, as our host does; every real-time
// host offers one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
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

constexpr char settings_header[] = "tamberlyn-lv2-settings";
constexpr int settings_version = 1;

struct Control {
    const ControlDescription *description = nullptr;
    Delivery delivery;
    bool rebuilds = false;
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
    void run(std::uint32_t frames);

    LV2_Worker_Status work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                           std::uint32_t size, const void *data);
    LV2_Worker_Status work_response();

    LV2_State_Status save(LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    void line(bool error, std::string_view text) override;

private:
    void deliver_changes(bool at_activation);
    void process_vector();

    float sampling_rate_;
    LV2_Log_Log *log_ = nullptr;
    LV2_URID log_error_ = 0, log_note_ = 0, log_trace_ = 0;
    LV2_Worker_Schedule *schedule_ = nullptr;
    bool in_run_ = false;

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
    int position_ = 0;      // in the vector being filled
    bool holding_ = false;  // a rebuild is with the worker
    LV2_URID state_key_ = 0, state_type_ = 0;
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
        state_key_ = map->map(map->handle, (plugin_uri + "#settings").c_str());
        state_type_ = map->map(map->handle, LV2_ATOM__String);
    } else {
        log_ = nullptr;
    }
    object_ = Object::create(class_name, sampling_rate_, vector_size, *this);
    if (!object_) return;
    description_ = object_->description();
    const ObjectDescription &description = *description_;
    buffers_.assign(static_cast<std::size_t>(object_->inlets() + object_->outlets()),
                    std::vector<float>(vector_size, 0.0f));
    for (int i = 0; i < description.signal_port_count; ++i) {
        const SignalPortName &name = description.signal_ports[i];
        const bool inlet = name.kind == ASSIST_INLET;
        const int buffer = inlet ? name.index : object_->inlets() + name.index;
        if (buffer < 0 || buffer >= static_cast<int>(buffers_.size())) {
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
    const auto signals = static_cast<std::uint32_t>(description_->signal_port_count);
    if (port < signals) {
        const SignalPortName &name = description_->signal_ports[port];
        std::size_t index = 0;
        for (std::uint32_t i = 0; i < port; ++i)
            if (description_->signal_ports[i].kind == name.kind) ++index;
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
    position_ = 0;
    holding_ = false;
    std::vector<float *> buffers;
    for (auto &buffer : buffers_) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        buffers.push_back(buffer.data());
    }
    // Audio inlets count one connection; the others are driven by controls.
    std::vector<std::int16_t> counts(static_cast<std::size_t>(object_->inlets()), 0);
    for (int i = 0; i < description_->signal_port_count; ++i)
        if (description_->signal_ports[i].kind == ASSIST_INLET)
            counts[static_cast<std::size_t>(description_->signal_ports[i].index)] = 1;
    object_->start(sampling_rate_, vector_size, buffers, counts);
    deliver_changes(true);
}

// Rebuilding changes at activation are delivered on the calling thread; at
// a boundary in run() they are handed to the worker when there is one.
// Triggers follow the other controls, so that a recording starts with the
// settings of its boundary.
void Plugin::deliver_changes(bool at_activation) {
    for (const bool triggers : {false, true}) {
        for (std::size_t i = 0; i < controls_.size(); ++i) {
            Control &control = controls_[i];
            const int kind = control.description->kind;
            if (!control.port || (kind == CONTROL_TRIGGER) != triggers) continue;
            const float value = *control.port;
            if (!std::isfinite(value) || value == control.delivered) continue;
            if (kind == CONTROL_TRIGGER) {
                const bool rises = control.delivered == 0.0f;
                control.delivered = value;
                if (rises) object_->deliver(control.delivery, 0.0);
                continue;
            }
            if (control.rebuilds && !at_activation && schedule_) {
                const WorkRequest request{static_cast<int>(i), value};
                if (schedule_->schedule_work(schedule_->handle, sizeof request, &request) ==
                    LV2_WORKER_SUCCESS)
                    holding_ = true;
                return;  // the rest follows once the rebuild is done
            }
            control.delivered = value;
            object_->deliver(control.delivery, kind == CONTROL_TOGGLE ? (value > 0.0f ? 1.0 : 0.0) : value);
        }
    }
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
    in_run_ = true;
    if (latency_port_) *latency_port_ = static_cast<float>(latency);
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
    in_run_ = false;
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
    return respond(handle, 0, nullptr);
}

LV2_Worker_Status Plugin::work_response() {
    holding_ = false;
    return LV2_WORKER_SUCCESS;
}

void Plugin::line(bool error, std::string_view text) {
    if (log_) {
        const LV2_URID type = in_run_ ? log_trace_ : error ? log_error_ : log_note_;
        log_->printf(log_->handle, type, "%s: %.*s\n", class_name, static_cast<int>(text.size()),
                     text.data());
    } else if (!in_run_) {
        std::fprintf(stderr, "%s%s: %.*s\n", error ? "error: " : "", class_name,
                     static_cast<int>(text.size()), text.data());
    }
}

// The settings as text: the line "tamberlyn-lv2-settings 1" (the format's
// version), then one line "SYMBOL VALUE" per control but triggers, VALUE as
// printf's %.9g writes it (a float read back exactly).
LV2_State_Status Plugin::save(LV2_State_Store_Function store, LV2_State_Handle handle) {
    if (!state_key_) return LV2_STATE_ERR_NO_FEATURE;
    std::string text = std::string(settings_header) + " " + std::to_string(settings_version) + "\n";
    for (const Control &control : controls_) {
        if (control.description->kind == CONTROL_TRIGGER) continue;
        char value[32];
        std::snprintf(value, sizeof value, "%.9g", static_cast<double>(control.delivered));
        text += std::string(control.description->symbol) + " " + value + "\n";
    }
    return store(handle, state_key_, text.c_str(), text.size() + 1, state_type_,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

// Settings a saved text lacks, or names that are not controls, are left as
// they are; a text of another format or version restores nothing.
LV2_State_Status Plugin::restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle) {
    if (!state_key_) return LV2_STATE_ERR_NO_FEATURE;
    std::size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    const auto *data = static_cast<const char *>(retrieve(handle, state_key_, &size, &type, &flags));
    if (!data) return LV2_STATE_SUCCESS;
    if (type != state_type_ || size == 0 || data[size - 1] != '\0') return LV2_STATE_ERR_BAD_TYPE;
    const std::string text(data);
    const std::string header = std::string(settings_header) + " " + std::to_string(settings_version) + "\n";
    if (text.compare(0, header.size(), header) != 0) return LV2_STATE_ERR_BAD_TYPE;
    std::size_t at = header.size();
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(at, end - at);
        at = end + 1;
        const std::size_t space = entry.find(' ');
        if (space == std::string::npos) continue;
        const std::string symbol = entry.substr(0, space);
        char *parsed = nullptr;
        const float value = std::strtof(entry.c_str() + space + 1, &parsed);
        if (parsed == entry.c_str() + space + 1 || !std::isfinite(value)) continue;
        for (Control &control : controls_) {
            if (symbol != control.description->symbol || control.description->kind == CONTROL_TRIGGER)
                continue;
            control.delivered = value;
            object_->deliver(control.delivery, value);
        }
    }
    return LV2_STATE_SUCCESS;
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

const LV2_Descriptor descriptor = {
    plugin_uri.c_str(), instantiate, connect_port, activate, run, nullptr, cleanup, extension_data};

}  // namespace

}  // namespace tamberlyn::lv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(std::uint32_t index) {
    return index == 0 ? &tamberlyn::lv2::descriptor : nullptr;
}
