// A small LV2 host on liblilv for the tests: one plug-in instance, its ports
// backed by the host's own buffers, the URID map, a worker that runs each job
// on the spot (as hosts do when rendering offline) and answers after run(),
// state saved to and restored from lilv's snapshots, a log that keeps its
// lines, and a count of the heap allocations made inside run().
#ifndef TAMBERLYN_TESTS_LV2_LILV_HOST_H
#define TAMBERLYN_TESTS_LV2_LILV_HOST_H

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/realtime_counters.h"

namespace tamberlyn::testing {

// Loads one plug-in bundle and lets a test drive an instance block by block on the test's own
// thread. LilvWorldOfBundle owns the lilv world and the URI numbering; LilvTestHost keeps a
// reference to it, so the world must outlive its hosts. A job scheduled inside run() passes
// through schedule_work to the plug-in's work(), respond stores the answer, and run() delivers it
// once the block is done. The counting flag is raised only around the plug-in's run() and lowered
// again while the host logs or does a job.
class LilvWorldOfBundle {
public:
    explicit LilvWorldOfBundle(const std::string &bundle) : world_(lilv_world_new()) {
        // lilv takes a bundle as a directory URI, which has to end in a slash. Only this bundle is
        // loaded, so the plug-ins installed on the machine cannot be found.
        LilvNode *uri = lilv_new_file_uri(world_, nullptr, (bundle + "/").c_str());
        lilv_world_load_bundle(world_, uri);
        lilv_node_free(uri);
    }
    // Frees the plug-in descriptions too, so pointers from plugin() end here.
    ~LilvWorldOfBundle() { lilv_world_free(world_); }
    LilvWorldOfBundle(const LilvWorldOfBundle &) = delete;
    LilvWorldOfBundle &operator=(const LilvWorldOfBundle &) = delete;

    LilvWorld *world() const { return world_; }
    // The result belongs to the world and is not freed by the caller. An unknown URI throws, so a
    // host never starts with a null plug-in.
    const LilvPlugin *plugin(const std::string &uri) const {
        LilvNode *node = lilv_new_uri(world_, uri.c_str());
        const LilvPlugin *found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
        lilv_node_free(node);
        if (!found) throw std::runtime_error("no plug-in " + uri);
        return found;
    }

    LV2_URID_Map *map() { return &map_; }
    LV2_URID_Unmap *unmap() { return &unmap_; }

private:
    static LV2_URID map_uri(LV2_URID_Map_Handle handle, const char *uri) {
        auto &self = *static_cast<LilvWorldOfBundle *>(handle);
        // IDs are handed out from 1, since LV2 keeps 0 for "no URID". The first URI gets 1 and
        // sits at uris_[0], the second gets 2 at uris_[1]; a URI seen before keeps its ID and adds
        // nothing.
        auto [entry, added] = self.ids_.try_emplace(uri, static_cast<LV2_URID>(self.uris_.size() + 1));
        if (added) self.uris_.push_back(uri);
        return entry->second;
    }
    static const char *unmap_uri(LV2_URID_Unmap_Handle handle, LV2_URID id) {
        auto &self = *static_cast<LilvWorldOfBundle *>(handle);
        // The reverse of map_uri: ID 2 reads uris_[1], while 0 or an ID not yet handed out gives
        // null.
        return id >= 1 && id <= self.uris_.size() ? self.uris_[id - 1].c_str() : nullptr;
    }

    LilvWorld *world_;
    std::map<std::string, LV2_URID> ids_;
    std::vector<std::string> uris_;
    // Both structs carry this object's address as their handle, which is why the class cannot be
    // copied.
    LV2_URID_Map map_{this, map_uri};
    LV2_URID_Unmap unmap_{this, unmap_uri};
};

class LilvTestHost {
public:
    // The audio buffers are allocated once at this size, so the addresses connected to the plug-in
    // stay the same for every block.
    static constexpr std::uint32_t largest_block = 4096;

    LilvTestHost(LilvWorldOfBundle &world, const std::string &uri, double rate, bool worker = true)
        : world_(world), plugin_(world.plugin(uri)) {
        // The feature structs are members because the plug-in may keep pointers to them for as
        // long as it lives.
        schedule_ = {this, schedule_work};
        map_feature_ = {LV2_URID__map, world.map()};
        unmap_feature_ = {LV2_URID__unmap, world.unmap()};
        schedule_feature_ = {LV2_WORKER__schedule, &schedule_};
        log_ = {this, log_printf, log_vprintf};
        log_feature_ = {LV2_LOG__log, &log_};
        features_ = {&map_feature_, &unmap_feature_, &log_feature_};
        // With worker false the plug-in is not offered scheduling at all, so a test can see how it
        // behaves in a host without a worker.
        if (worker) features_.push_back(&schedule_feature_);
        // LV2 feature lists end with a null pointer. The finished list is used again by the save
        // and restore calls.
        features_.push_back(nullptr);
        instance_ = lilv_plugin_instantiate(plugin_, rate, features_.data());
        if (!instance_) throw std::runtime_error("cannot instantiate " + uri);
        // Known only once the instance exists, so schedule_work can serve jobs from here on, not
        // during instantiation.
        worker_ = static_cast<const LV2_Worker_Interface *>(
            lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
        const std::uint32_t ports = lilv_plugin_get_num_ports(plugin_);
        // Sized once, before any port is connected: the plug-in holds addresses of these elements,
        // and a later resize could move them.
        controls_.assign(ports, 0.0f);
        std::vector<float> minimum(ports), maximum(ports), defaults(ports);
        lilv_plugin_get_port_ranges_float(plugin_, minimum.data(), maximum.data(), defaults.data());
        LilvNode *audio = lilv_new_uri(world.world(), LV2_CORE__AudioPort);
        LilvNode *input = lilv_new_uri(world.world(), LV2_CORE__InputPort);
        for (std::uint32_t i = 0; i < ports; ++i) {
            const LilvPort *port = lilv_plugin_get_port_by_index(plugin_, i);
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
            symbols_[symbol] = i;
            if (lilv_port_is_a(plugin_, port, audio)) {
                auto &buffers = lilv_port_is_a(plugin_, port, input) ? inputs_ : outputs_;
                buffers.emplace_back(largest_block, 0.0f);
                // Adding more buffers may move the vector objects but not their samples, so the
                // address connected here remains valid.
                lilv_instance_connect_port(instance_, i, buffers.back().data());
            } else {
                // lilv reports NaN for a port that declares no default; such a port starts at 0.
                controls_[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
                lilv_instance_connect_port(instance_, i, &controls_[i]);
            }
        }
        lilv_node_free(audio);
        lilv_node_free(input);
        lilv_instance_activate(instance_);
    }
    ~LilvTestHost() {
        lilv_instance_deactivate(instance_);
        lilv_instance_free(instance_);
    }
    LilvTestHost(const LilvTestHost &) = delete;
    LilvTestHost &operator=(const LilvTestHost &) = delete;

    // The plug-in is connected to this very float, so a value written here is what it reads at the
    // next run(). An unknown symbol throws.
    float &control(const std::string &symbol) { return controls_.at(symbols_.at(symbol)); }
    // What the plug-in wrote to the log, one entry per call.
    const std::vector<std::string> &log_lines() const { return log_lines_; }
    // Deactivated and activated again, as a host does between two runs.
    void reactivate() {
        // Ports stay connected and control values are kept; only the plug-in's own activation
        // handling takes place.
        lilv_instance_deactivate(instance_);
        lilv_instance_activate(instance_);
    }
    std::size_t input_count() const { return inputs_.size(); }
    std::size_t output_count() const { return outputs_.size(); }
    long work_done() const { return work_done_; }

    // One run() of `frames` frames: inputs[i] from `offset` feeds audio input
    // i, and the outputs are appended to outputs[i].
    void run(const std::vector<std::vector<float>> &inputs, std::size_t offset, std::uint32_t frames,
             std::vector<std::vector<float>> &outputs) {
        if (frames > largest_block) throw std::invalid_argument("a block longer than the host's buffers");
        // Needs one vector per audio input, each at least offset + frames long. With offset 128
        // and frames 64, samples 128 to 191 are copied.
        for (std::size_t i = 0; i < inputs_.size(); ++i)
            std::memcpy(inputs_[i].data(), inputs[i].data() + offset, frames * sizeof(float));
        counting = true;
        lilv_instance_run(instance_, frames);
        counting = false;
        // The flag is cleared before the call, so if the plug-in schedules another job from
        // work_response, that job's answer waits for the next run().
        if (responded_) {
            responded_ = false;
            worker_->work_response(lilv_instance_get_handle(instance_), response_size_, response_);
        }
        // Earlier samples are kept: two runs of 64 frames into the same vectors leave 128 in each.
        outputs.resize(outputs_.size());
        for (std::size_t i = 0; i < outputs_.size(); ++i)
            outputs[i].insert(outputs[i].end(), outputs_[i].begin(), outputs_[i].begin() + frames);
    }

    // The instance's state as lilv snapshots it, port values included.
    LilvState *save() {
        // The caller owns the returned state and frees it with lilv_state_free.
        return lilv_state_new_from_instance(plugin_, instance_, world_.map(), nullptr, nullptr, nullptr,
                                            nullptr, port_value, this,
                                            LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_.data());
    }
    void restore(const LilvState *state) {
        lilv_state_restore(state, instance_, set_port_value, this, 0, features_.data());
    }

    // The plug-in's own restore, given properties (key URI -> type URI and
    // bytes) as a host would retrieve them.
    struct Property {
        // Kept as a URI rather than a number, since IDs depend on the order in which one world met
        // its URIs.
        std::string type;
        std::vector<unsigned char> bytes;
    };
    // The properties the plug-in's own save stores (key URI -> type URI and bytes).
    std::map<std::string, Property> saved_properties() {
        // The callback is a plain C function pointer and cannot capture, so what it needs travels
        // through the handle.
        struct Saved {
            LilvWorldOfBundle &world;
            std::map<std::string, Property> properties;
        } saved{world_, {}};
        const auto store = [](LV2_State_Handle handle, std::uint32_t key, const void *value, std::size_t size,
                              std::uint32_t type, std::uint32_t) -> LV2_State_Status {
            auto &self = *static_cast<Saved *>(handle);
            const auto *bytes = static_cast<const unsigned char *>(value);
            // The bytes are copied because the plug-in's value need only last for the duration of
            // the call.
            self.properties[self.world.unmap()->unmap(self.world.unmap()->handle, key)] = {
                self.world.unmap()->unmap(self.world.unmap()->handle, type), {bytes, bytes + size}};
            return LV2_STATE_SUCCESS;
        };
        const auto *state = static_cast<const LV2_State_Interface *>(
            lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
        if (state->save(lilv_instance_get_handle(instance_), store, &saved, 0, features_.data()) !=
            LV2_STATE_SUCCESS)
            throw std::runtime_error("the plug-in did not save its state");
        return saved.properties;
    }
    LV2_State_Status restore_properties(const std::map<std::string, Property> &properties) {
        struct Lookup {
            LilvWorldOfBundle &world;
            std::map<LV2_URID, const Property *> by_key;
        } lookup{world_, {}};
        // The plug-in asks by ID, so the keys are mapped first. The table points into the caller's
        // map, which outlives the restore call.
        for (const auto &[key, property] : properties)
            lookup.by_key[world_.map()->map(world_.map()->handle, key.c_str())] = &property;
        const auto retrieve = [](LV2_State_Handle handle, std::uint32_t key, std::size_t *size,
                                 std::uint32_t *type, std::uint32_t *flags) -> const void * {
            auto &self = *static_cast<Lookup *>(handle);
            const auto found = self.by_key.find(key);
            // Null tells the plug-in that the property is absent, which lets a test leave one out.
            if (found == self.by_key.end()) return nullptr;
            *size = found->second->bytes.size();
            *type = self.world.map()->map(self.world.map()->handle, found->second->type.c_str());
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
            return found->second->bytes.data();
        };
        const auto *state = static_cast<const LV2_State_Interface *>(
            lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
        return state->restore(lilv_instance_get_handle(instance_), retrieve, &lookup, 0, features_.data());
    }

private:
    static const void *port_value(const char *symbol, void *self, std::uint32_t *size, std::uint32_t *type) {
        auto &host = *static_cast<LilvTestHost *>(self);
        *size = sizeof(float);
        *type = host.world_.map()->map(host.world_.map()->handle, "http://lv2plug.in/ns/ext/atom#Float");
        return &host.controls_.at(host.symbols_.at(symbol));
    }
    static void set_port_value(const char *symbol, void *self, const void *value, std::uint32_t size,
                               std::uint32_t) {
        auto &host = *static_cast<LilvTestHost *>(self);
        // Only a value of a float's size is taken; with another size the port keeps its present
        // value.
        if (size == sizeof(float)) std::memcpy(&host.controls_.at(host.symbols_.at(symbol)), value, size);
    }
    // Kept off the count: the host's log, not the plug-in, stores the line.
    static int log_vprintf(LV2_Log_Handle self, LV2_URID, const char *format, va_list arguments) {
        auto &host = *static_cast<LilvTestHost *>(self);
        // The earlier value is put back afterwards instead of true, since the plug-in may also log
        // outside run().
        const bool was_counting = counting.exchange(false);
        char text[512];
        // A longer message is cut to 511 characters, but the returned length is that of the whole:
        // 600 characters are stored as 511 and reported as 600.
        const int length = std::vsnprintf(text, sizeof text, format, arguments);
        host.log_lines_.emplace_back(text);
        counting = was_counting;
        return length;
    }
    static int log_printf(LV2_Log_Handle self, LV2_URID type, const char *format, ...) {
        va_list arguments;
        va_start(arguments, format);
        const int length = log_vprintf(self, type, format, arguments);
        va_end(arguments);
        return length;
    }
    // The job runs at once, off the count: it stands for the worker thread.
    static LV2_Worker_Status schedule_work(LV2_Worker_Schedule_Handle self, std::uint32_t size,
                                           const void *data) {
        auto &host = *static_cast<LilvTestHost *>(self);
        const bool was_counting = counting.exchange(false);
        // respond is called from within work(), so the answer is already stored when this returns.
        const LV2_Worker_Status status =
            host.worker_->work(lilv_instance_get_handle(host.instance_), respond, self, size, data);
        // Counts jobs that were run, whatever status they returned.
        ++host.work_done_;
        counting = was_counting;
        return status;
    }
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle self, std::uint32_t size, const void *data) {
        auto &host = *static_cast<LilvTestHost *>(self);
        // The answer is held in a fixed array, so 64 bytes fit and 65 are refused.
        if (size > sizeof host.response_) return LV2_WORKER_ERR_NO_SPACE;
        // An empty answer skips the copy, as its data may be null, yet is still delivered with
        // size 0.
        if (size) std::memcpy(host.response_, data, size);
        host.response_size_ = size;
        // There is one slot: a second answer before delivery replaces the first. One given outside
        // run() stays here until the next run() ends.
        host.responded_ = true;
        return LV2_WORKER_SUCCESS;
    }

    LilvWorldOfBundle &world_;
    const LilvPlugin *plugin_;
    LilvInstance *instance_ = nullptr;
    const LV2_Worker_Interface *worker_ = nullptr;
    LV2_Worker_Schedule schedule_;
    LV2_Log_Log log_;
    LV2_Feature map_feature_, unmap_feature_, schedule_feature_, log_feature_;
    std::vector<std::string> log_lines_;
    std::vector<const LV2_Feature *> features_;
    std::map<std::string, std::uint32_t> symbols_;
    std::vector<float> controls_;  // one per port; only control ports use theirs
    std::vector<std::vector<float>> inputs_, outputs_;
    unsigned char response_[64] = {};
    std::uint32_t response_size_ = 0;
    bool responded_ = false;
    long work_done_ = 0;
};

}  // namespace tamberlyn::testing

#endif
