/*
 * Hosts instances of signal classes: it creates them, wires their outlets to inlets and external
 * channels, delivers messages and runs audio one vector at a time. Connections and routes are kept
 * as plain lists; once the runtime is started, a change to them rebuilds the chain, a flat run of
 * words holding host steps and perform routines in signal order. process walks that chain, handing
 * over due messages before each vector and copying outputs after it. Calls into object code run
 * under a ContextScope, so that host functions called from there find the right console, chain and
 * instance.
 */
#include "runtime/runtime.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "runtime/class_registry.h"
#include "runtime/dispatch.h"
#include "runtime/host_context.h"
#include "runtime/instance_state.h"

namespace tamberlyn {

namespace {

// Host steps of the chain: they fill each inlet's buffer from its sources.
DspWord *zero_perform(DspWord *w) {
    // w[0] holds the routine itself, so arguments start at w[1], and the returned position skips
    // the routine and its two arguments. process checks that position after each step.
    std::memset(reinterpret_cast<float *>(w[1]), 0, static_cast<std::size_t>(w[2]) * sizeof(float));
    return w + 3;
}

DspWord *copy_perform(DspWord *w) {
    std::memcpy(reinterpret_cast<float *>(w[2]), reinterpret_cast<const float *>(w[1]),
                static_cast<std::size_t>(w[3]) * sizeof(float));
    return w + 4;
}

DspWord *add_perform(DspWord *w) {
    const float *from = reinterpret_cast<const float *>(w[1]);
    float *to = reinterpret_cast<float *>(w[2]);
    for (DspWord i = 0; i < w[3]; ++i) to[i] += from[i];
    return w + 4;
}

bool is_valid_vector_size(int size) {
    // Clearing the lowest set bit leaves zero for a power of two: 64 & 63 is 0, while 48 & 47 is
    // 32. Zero would pass that test too, hence the lower bound.
    return size >= 1 && size <= max_vector_size && (size & (size - 1)) == 0;
}

void check_sampling_rate(float rate) {
    // The comparison is negated so that NaN is refused along with zero and negative rates;
    // infinity needs the second test.
    if (!(rate > 0.0f) || !std::isfinite(rate))
        throw RuntimeError("sampling rate must be positive, got " + std::to_string(rate));
}

void check_vector_size(int size) {
    if (!is_valid_vector_size(size))
        throw RuntimeError("vector size must be a power of two from 1 to 16384, got " +
                           std::to_string(size));
}

// Slack for comparing a message time with a vector's start time, so that a
// time given in decimal (0.1 s) is not moved a vector later by rounding.
constexpr double time_slack = 1e-9;

}  // namespace

// The words in steps hold raw pointers into buffers, so both live and die together. A change of
// wiring makes a new Chain instead of editing this one.
struct Runtime::Chain {
    ChainBuilder steps;
    std::vector<std::vector<float>> buffers;           // every signal buffer of the chain
    std::vector<float *> input_channels;               // external input channel buffers
    std::vector<std::pair<const float *, int>> outputs;  // outlet buffer -> output channel
    struct Signals {
        std::vector<SignalRecord> records;  // inlets, then outlets
        std::vector<SignalRecord *> pointers;
        std::vector<std::int16_t> counts;
    };
    std::vector<Signals> signals;  // per instance id

    // The returned pointer stays valid while further buffers are added: growing the outer vector
    // moves the inner ones, which keep their heap storage. Samples start at zero, so a buffer that
    // no step writes to reads as silence.
    float *new_buffer(int size) {
        buffers.emplace_back(static_cast<std::size_t>(size), 0.0f);
        return buffers.back().data();
    }
};

std::vector<std::filesystem::path> default_search_path() {
    std::vector<std::filesystem::path> path;
    std::error_code failed;
    // An executable at /opt/app/bin/tool gives /opt/app/plugins. If the link cannot be read, the
    // error code prevents an exception and the entry is left out.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (!failed) path.push_back((executable.parent_path() / ".." / "plugins").lexically_normal());
    if (const char *extra = std::getenv("TAMBERLYN_PATH")) {
        std::string_view list(extra);
        while (!list.empty()) {
            auto colon = list.find(':');
            auto dir = list.substr(0, colon);
            // Empty entries are dropped, so "a::b" gives just a and b.
            if (!dir.empty()) path.emplace_back(dir);
            if (colon == std::string_view::npos) break;
            list.remove_prefix(colon + 1);
        }
    }
    return path;
}

void register_builtin_class(std::string_view name, int (*entry)(void), const ObjectDescription *description) {
    ClassRegistry::shared().add_builtin(name, entry, description);
}

Runtime::Runtime(RuntimeOptions options) : options_(std::move(options)) {
    check_sampling_rate(options_.sampling_rate);
    check_vector_size(options_.vector_size);
    if (options_.search_path.empty()) options_.search_path = default_search_path();
    // Filled in here because destroy and deliver write through this pointer without a null check.
    if (!options_.console) options_.console = std::make_shared<StderrConsole>();
}

Runtime::~Runtime() {
    // With started_ cleared, destroy does not rebuild the chain after each removal. Instances go
    // in reverse order of creation, and slots emptied earlier are skipped.
    started_ = false;
    for (InstanceId id = static_cast<InstanceId>(instances_.size()) - 1; id >= 0; --id)
        if (instances_[static_cast<std::size_t>(id)]) destroy(id);
}

// The result is a snapshot: a context already made does not follow later changes of rate or vector
// size, and its console pointer is borrowed from options_.
HostContext Runtime::context() const {
    HostContext context;
    context.console = options_.console.get();
    context.sampling_rate = options_.sampling_rate;
    context.vector_size = options_.vector_size;
    return context;
}

const ClassInfo &Runtime::load_class(std::string_view name) {
    HostContext host = context();
    return ClassRegistry::shared().load(name, options_.search_path, host);
}

// The new id is the current length of instances_, which grows on success alone, so a failed
// creation leaves its id to the next attempt. destroy empties a slot without removing it, so the
// ids of other instances do not shift.
InstanceId Runtime::create(std::string_view class_name, std::span<const Value> arguments) {
    const ClassInfo &info = load_class(class_name);
    if (auto reason = check_arguments(info.creation_codes, arguments); !reason.empty())
        throw RuntimeError(info.name + ": creation arguments: " + reason);
    auto state = std::make_unique<InstanceState>();
    state->id = static_cast<InstanceId>(instances_.size());
    state->info = &info;
    void *made = nullptr;
    {
        HostContext host = context();
        host.creating = state.get();
        host.speaker = state->id;
        ContextScope scope(host);
        made = call_create(info.create, info.creation_codes, arguments);
    }
    // The routine must return the very record stored in state during the call. Otherwise the
    // record is freed here without running the free routine, so a creation routine that gives up
    // must first release its own buffers, as sampler_new does.
    if (!made || made != state->record) {
        std::free(state->record);
        throw RuntimeError(info.name + ": could not create the object" +
                           (made ? " (its creation routine returned a foreign record)" : ""));
    }
    instances_.push_back(std::move(state));
    rebuild_if_started();
    return static_cast<InstanceId>(instances_.size()) - 1;
}

void Runtime::destroy(InstanceId id) {
    InstanceState &state = instance(id);
    // Connections and routes go before the rebuild, which would otherwise look up outlet buffers
    // of an instance that signal_order no longer returns.
    std::erase_if(connections_, [id](const Connection &c) { return c.from == id || c.to == id; });
    std::erase_if(input_routes_, [id](const auto &route) { return route.second.first == id; });
    std::erase_if(output_routes_, [id](const auto &route) { return route.first.first == id; });
    std::erase_if(scheduled_, [id](const Scheduled &s) { return s.id == id; });
    std::erase_if(deferred_, [id](const auto &d) { return d.first == id; });
    // Take the instance out of the chain before its record goes away.
    std::unique_ptr<InstanceState> owned = std::move(instances_[static_cast<std::size_t>(id)]);
    // The emptied slot makes signal_order skip this id, while owned keeps the object behind state
    // alive until the function ends.
    rebuild_if_started();
    if (state.info->free_routine) {
        HostContext host = context();
        host.speaker = id;
        ContextScope scope(host);
        call_with_record(state.info->free_routine, state.record);
    }
    // Tested after the free routine has had its chance to call z_dsp_free. The record itself is
    // freed last and by the host, so a free routine releases only what its object allocated.
    if (state.info->takes_signals && !state.dsp_freed)
        options_.console->write(LineKind::error,
                                state.info->name + ": free routine did not call z_dsp_free");
    std::free(state.record);
}

InstanceState &Runtime::instance(InstanceId id) const {
    if (id < 0 || static_cast<std::size_t>(id) >= instances_.size() ||
        !instances_[static_cast<std::size_t>(id)])
        throw RuntimeError("no instance " + std::to_string(id));
    return *instances_[static_cast<std::size_t>(id)];
}

const ClassInfo &Runtime::class_of(InstanceId id) const { return *instance(id).info; }
int Runtime::inlet_count(InstanceId id) const { return instance(id).inlets; }
int Runtime::outlet_count(InstanceId id) const { return instance(id).outlets; }
void *Runtime::record(InstanceId id) const { return instance(id).record; }

std::string Runtime::assist(InstanceId id, int kind, int index) {
    InstanceState &state = instance(id);
    const Binding *binding = state.info->find("assist");
    if (!binding) return {};
    // Zero-filled so that a handler that writes nothing yields empty text; the forced final zero
    // ends a text that fills the whole array.
    char text[ASSIST_TEXT_CAPACITY] = {};
    HostContext host = context();
    host.speaker = id;
    ContextScope scope(host);
    call_assist(binding->handler, state.record, kind, index, text);
    text[ASSIST_TEXT_CAPACITY - 1] = '\0';
    return text;
}

void Runtime::check_port(InstanceId id, int port, bool outlet) const {
    const InstanceState &state = instance(id);
    int count = outlet ? state.outlets : state.inlets;
    if (port < 0 || port >= count)
        throw RuntimeError(state.info->name + " (instance " + std::to_string(id) + ") has no signal " +
                           (outlet ? "outlet " : "inlet ") + std::to_string(port));
}

// Follows connections forward, depth first. connect asks about the opposite direction: with 0
// feeding 1 and 1 feeding 2, connecting 2 to 0 calls feeds(0, 2), which reaches 1, then finds 2,
// so the connection is refused. seen stops a node reached by two paths from being searched twice.
bool Runtime::feeds(InstanceId from, InstanceId to) const {
    if (from == to) return true;
    std::vector<InstanceId> pending{from};
    std::vector<bool> seen(instances_.size(), false);
    while (!pending.empty()) {
        InstanceId at = pending.back();
        pending.pop_back();
        for (const auto &c : connections_) {
            if (c.from != at || seen[static_cast<std::size_t>(c.to)]) continue;
            if (c.to == to) return true;
            seen[static_cast<std::size_t>(c.to)] = true;
            pending.push_back(c.to);
        }
    }
    return false;
}

// The checks throw before connections_ changes, so a refused connection leaves the graph and the
// running chain as they were. Cycles must be refused because signal_order would leave the
// instances on one out of the chain.
void Runtime::connect(InstanceId from, int outlet, InstanceId to, int inlet) {
    check_port(from, outlet, true);
    check_port(to, inlet, false);
    Connection connection{from, outlet, to, inlet};
    if (std::find(connections_.begin(), connections_.end(), connection) != connections_.end())
        throw RuntimeError("already connected");
    if (feeds(to, from))
        throw RuntimeError("connecting " + instance(from).info->name + " to " + instance(to).info->name +
                           " would close a signal cycle");
    connections_.push_back(connection);
    rebuild_if_started();
}

void Runtime::disconnect(InstanceId from, int outlet, InstanceId to, int inlet) {
    auto found = std::find(connections_.begin(), connections_.end(), Connection{from, outlet, to, inlet});
    if (found == connections_.end()) throw RuntimeError("no such connection");
    connections_.erase(found);
    rebuild_if_started();
}

void Runtime::route_input(int channel, InstanceId to, int inlet) {
    check_port(to, inlet, false);
    if (channel < 0) throw RuntimeError("input channel must not be negative");
    // A channel may feed several inlets, and an inlet may have several sources, which build_chain
    // sums.
    input_routes_.push_back({channel, {to, inlet}});
    rebuild_if_started();
}

void Runtime::route_output(InstanceId from, int outlet, int channel) {
    check_port(from, outlet, true);
    if (channel < 0) throw RuntimeError("output channel must not be negative");
    // process copies an outlet into its channel instead of adding, so with two outlets on one
    // channel the later copy would erase the earlier.
    for (const auto &route : output_routes_)
        if (route.second == channel)
            throw RuntimeError("output channel " + std::to_string(channel) + " is already fed");
    output_routes_.push_back({{from, outlet}, channel});
    rebuild_if_started();
}

// Returns an empty string for an acceptable message, otherwise the reason for refusing it. The
// inlet number is left to deliver. A class with just one of the two number methods accepts both
// selectors, and deliver converts the value.
std::string Runtime::check_message(const ClassInfo &info, const Message &message) {
    const std::string &selector = message.selector;
    if (selector == "dsp" || selector == "assist") return "'" + selector + "' is sent by the host only";
    if (selector == "float" || selector == "int") {
        if (message.arguments.size() != 1 || std::holds_alternative<std::string>(message.arguments[0]))
            return "a number message takes one number";
        if (!info.find("float") && !info.find("int")) return "no method for numbers";
        return {};
    }
    const Binding *binding = info.find(selector);
    if (!binding) return "no method for '" + selector + "'";
    if (selector == "bang") return message.arguments.empty() ? "" : "bang takes no arguments";
    if (auto reason = check_arguments(binding->codes, message.arguments); !reason.empty())
        return "'" + selector + "' " + reason;
    return {};
}

bool Runtime::send(InstanceId id, const Message &message) {
    InstanceState &target = instance(id);
    // While perform routines run, messages are queued so that no method runs in the middle of a
    // vector. The true returned here means queued: the message is checked when it is delivered,
    // and a refusal then shows on the console alone.
    if (performing_) {
        deferred_.push_back({id, message});
        return true;
    }
    return deliver(target, message);
}

bool Runtime::deliver(InstanceState &target, const Message &message) {
    const ClassInfo &info = *target.info;
    std::string reason = check_message(info, message);
    // An object without signal inlets still takes messages at inlet 0.
    int inlets = std::max(target.inlets, 1);
    if (reason.empty() && (message.inlet < 0 || message.inlet >= inlets))
        reason = "no inlet " + std::to_string(message.inlet);
    if (!reason.empty()) {
        options_.console->write(LineKind::error, info.name + ": " + reason);
        return false;
    }
    HostContext host = context();
    host.speaker = target.id;
    ContextScope scope(host);
    target.record->current_inlet = message.inlet;
    void *record = target.record;
    if (message.selector == "float" || message.selector == "int") {
        const Value &value = message.arguments[0];
        double number = std::holds_alternative<std::int32_t>(value) ? std::get<std::int32_t>(value)
                                                                     : std::get<double>(value);
        // The method matching the selector wins; the other kind is used when the class lacks it.
        bool as_int = message.selector == "int" ? info.find("int") != nullptr : !info.find("float");
        if (as_int) {
            // The negated test also refuses NaN and keeps the cast below within range. A 2.7 sent
            // to a class with an int method alone passes and arrives as 2.
            if (!(number >= INT32_MIN && number <= INT32_MAX)) {
                options_.console->write(LineKind::error, info.name + ": number out of int range");
                return false;
            }
            call_int(info.find("int")->handler, record, static_cast<std::int32_t>(number));
        } else {
            call_float(info.find("float")->handler, record, number);
        }
    } else if (message.selector == "bang") {
        call_with_record(info.find("bang")->handler, record);
    } else {
        const Binding *binding = info.find(message.selector);
        call_message(binding->handler, record, message.selector, binding->codes, message.arguments);
    }
    return true;
}

void Runtime::schedule(double time, InstanceId id, Message message) {
    // Called for its check: an unknown id throws before anything is queued.
    instance(id);
    if (!std::isfinite(time) || time < 0)
        throw RuntimeError("message time must be a finite number of seconds from 0");
    // Inserting behind entries of equal time keeps messages for the same moment in the order they
    // were scheduled.
    auto after = std::upper_bound(scheduled_.begin(), scheduled_.end(), time,
                                  [](double t, const Scheduled &s) { return t < s.time; });
    scheduled_.insert(after, Scheduled{time, id, std::move(message)});
}

void Runtime::deliver_due_messages() {
    // Messages held back during the last vector go out ahead of the scheduled ones. An id that no
    // longer names an instance is skipped silently.
    auto deferred = std::move(deferred_);
    deferred_.clear();
    for (auto &[id, message] : deferred)
        if (id < static_cast<InstanceId>(instances_.size()) && instances_[static_cast<std::size_t>(id)])
            deliver(*instances_[static_cast<std::size_t>(id)], message);
    // scheduled_ is sorted by time, so the due messages form its front. With 64 samples at 48000
    // Hz, a message for 0.001 s misses the vector starting at 0 and goes out before the next, at
    // about 0.00133 s.
    std::size_t due = 0;
    while (due < scheduled_.size() && scheduled_[due].time <= elapsed_ + time_slack) ++due;
    if (due == 0) return;
    std::vector<Scheduled> now(std::make_move_iterator(scheduled_.begin()),
                               std::make_move_iterator(scheduled_.begin() + static_cast<long>(due)));
    // Due messages leave the list before delivery, so a failure during delivery cannot send them
    // again.
    scheduled_.erase(scheduled_.begin(), scheduled_.begin() + static_cast<long>(due));
    for (auto &item : now) deliver(instance(item.id), item.message);
}

void Runtime::set_disabled(InstanceId id, bool disabled) { instance(id).record->disabled = disabled ? 1 : 0; }

void Runtime::start() {
    started_ = true;
    build_chain();
}

void Runtime::rebuild_if_started() {
    if (started_) build_chain();
}

void Runtime::set_sampling_rate(float sampling_rate) {
    // Checked before it is stored, so a refused rate leaves the old one in force. elapsed_ is not
    // reset; later vectors add to it at the new rate.
    check_sampling_rate(sampling_rate);
    options_.sampling_rate = sampling_rate;
    rebuild_if_started();
}

void Runtime::set_vector_size(int vector_size) {
    check_vector_size(vector_size);
    options_.vector_size = vector_size;
    rebuild_if_started();
}

std::vector<InstanceId> Runtime::signal_order() const {
    // Kahn's algorithm, lowest id first among the ready ones, so the order is
    // the creation order wherever the connections leave it free.
    std::vector<int> waiting(instances_.size(), 0);
    // Connections are counted singly: two between the same pair add two, and both are taken off
    // once the source is placed.
    for (const auto &c : connections_) ++waiting[static_cast<std::size_t>(c.to)];
    std::vector<InstanceId> order;
    std::vector<bool> done(instances_.size(), false);
    for (std::size_t placed = 0;; ++placed) {
        InstanceId next = -1;
        for (std::size_t i = 0; i < instances_.size(); ++i)
            if (instances_[i] && !done[i] && waiting[i] == 0) {
                // The scan restarts at the lowest id after each placement. With instances 0 to 2
                // and a connection from 2 to 0, the order is 1, 2, 0.
                next = static_cast<InstanceId>(i);
                break;
            }
        if (next < 0) break;
        done[static_cast<std::size_t>(next)] = true;
        order.push_back(next);
        for (const auto &c : connections_)
            if (c.from == next) --waiting[static_cast<std::size_t>(c.to)];
    }
    return order;
}

void Runtime::build_chain() {
    const int size = options_.vector_size;
    auto chain = std::make_unique<Chain>();
    chain->signals.resize(instances_.size());
    std::vector<std::vector<float *>> inlet_buffers(instances_.size());
    std::vector<std::vector<float *>> outlet_buffers(instances_.size());
    auto input_channel = [&](int channel) {
        auto index = static_cast<std::size_t>(channel);
        if (chain->input_channels.size() <= index) chain->input_channels.resize(index + 1, nullptr);
        // One buffer per channel, made at first use and shared by the inlets it feeds. Unrouted
        // channel numbers stay null, and process skips them.
        if (!chain->input_channels[index]) chain->input_channels[index] = chain->new_buffer(size);
        return chain->input_channels[index];
    };
    for (const auto &route : input_routes_) input_channel(route.first);

    // Signal order guarantees that a source's outlet buffers exist when an inlet looks them up
    // here, and that its steps run before those of its listeners.
    for (InstanceId id : signal_order()) {
        InstanceState &state = *instances_[static_cast<std::size_t>(id)];
        auto &inlets = inlet_buffers[static_cast<std::size_t>(id)];
        auto &outlets = outlet_buffers[static_cast<std::size_t>(id)];
        Chain::Signals &signals = chain->signals[static_cast<std::size_t>(id)];
        chain->steps.owner = -1;
        for (int inlet = 0; inlet < state.inlets; ++inlet) {
            // Each inlet has a private buffer, so an object that writes over its input cannot
            // alter an outlet that others read.
            float *buffer = chain->new_buffer(size);
            inlets.push_back(buffer);
            std::vector<const float *> sources;
            for (const auto &c : connections_)
                if (c.to == id && c.inlet == inlet)
                    sources.push_back(outlet_buffers[static_cast<std::size_t>(c.from)]
                                                    [static_cast<std::size_t>(c.outlet)]);
            for (const auto &route : input_routes_)
                if (route.second == std::pair{id, inlet}) sources.push_back(input_channel(route.first));
            if (sources.empty()) {
                // Cleared on every vector, not once, because a perform routine may write into this
                // buffer, as happens when outlets share it.
                DspWord words[] = {reinterpret_cast<DspWord>(buffer), size};
                chain->steps.add(zero_perform, words, 2);
            }
            for (std::size_t s = 0; s < sources.size(); ++s) {
                DspWord words[] = {reinterpret_cast<DspWord>(sources[s]), reinterpret_cast<DspWord>(buffer),
                                   size};
                // The first source replaces the previous vector's samples and the rest are added:
                // three sources give one copy and two additions.
                chain->steps.add(s == 0 ? copy_perform : add_perform, words, 3);
            }
            signals.counts.push_back(static_cast<std::int16_t>(std::min<std::size_t>(sources.size(), INT16_MAX)));
        }
        // In place, an outlet reuses the buffer of the inlet with the same index, so a perform
        // routine must read an input sample before overwriting it. Outlets beyond the last inlet
        // get their own buffers.
        for (int outlet = 0; outlet < state.outlets; ++outlet)
            outlets.push_back(options_.in_place && outlet < state.inlets
                                  ? inlets[static_cast<std::size_t>(outlet)]
                                  : chain->new_buffer(size));
        for (float *buffer : inlets) signals.records.push_back({size, buffer, options_.sampling_rate});
        for (float *buffer : outlets) signals.records.push_back({size, buffer, options_.sampling_rate});
        // Pointers are taken once the records are complete, since a later push_back could move
        // them. Inlets come first, so for an object with four inlets signals[4] is its first
        // outlet.
        for (auto &record : signals.records) signals.pointers.push_back(&record);
        if (const Binding *dsp = state.info->find("dsp")) {
            HostContext host = context();
            host.chain = &chain->steps;
            host.speaker = id;
            chain->steps.owner = id;
            ContextScope scope(host);
            call_dsp(dsp->handler, state.record, signals.pointers.data(), signals.counts.data());
        }
    }
    for (const auto &route : output_routes_)
        chain->outputs.push_back({outlet_buffers[static_cast<std::size_t>(route.first.first)]
                                                [static_cast<std::size_t>(route.first.second)],
                                  route.second});
    // The new chain takes over only here; if a dsp handler throws, the previous one stays in
    // place.
    chain_ = std::move(chain);
}

double Runtime::time() const { return elapsed_; }

// Each channel array must hold vectors times the vector size in samples; with three vectors of 64,
// the last starts at 128. A missing or null input reads as silence, and output channels without a
// route are left untouched.
void Runtime::process(std::span<const float *const> inputs, std::span<float *const> outputs, long vectors) {
    if (!started_) start();
    const auto size = static_cast<std::size_t>(options_.vector_size);
    HostContext host = context();
    ContextScope scope(host);
    for (long v = 0; v < vectors; ++v) {
        deliver_due_messages();
        const std::size_t offset = static_cast<std::size_t>(v) * size;
        Chain &chain = *chain_;
        for (std::size_t c = 0; c < chain.input_channels.size(); ++c) {
            if (!chain.input_channels[c]) continue;
            if (c < inputs.size() && inputs[c])
                std::memcpy(chain.input_channels[c], inputs[c] + offset, size * sizeof(float));
            else
                std::memset(chain.input_channels[c], 0, size * sizeof(float));
        }
        performing_ = true;
        for (const ChainEntry &entry : chain.steps.entries) {
            // The scope holds the address of host, so this assignment is enough to attribute
            // console lines to the running instance.
            host.speaker = entry.owner;  // the host's own steps have owner -1
            DspWord *w = &chain.steps.words[entry.offset];
            DspWord *next = reinterpret_cast<PerformRoutine>(w[0])(w);
            // The extra 1 is the routine's own word: the step with 8 arguments added by
            // sampler_dsp must return w + 9. The flag is cleared before throwing, or later sends
            // would go on being queued.
            if (next != w + entry.count + 1) {
                performing_ = false;
                throw RuntimeError(instance(entry.owner).info->name +
                                   ": perform routine returned a position other than past its words");
            }
        }
        performing_ = false;
        host.speaker = -1;
        for (const auto &[buffer, channel] : chain.outputs)
            if (static_cast<std::size_t>(channel) < outputs.size() && outputs[static_cast<std::size_t>(channel)])
                std::memcpy(outputs[static_cast<std::size_t>(channel)] + offset, buffer, size * sizeof(float));
        ++vector_index_;
        // Time moves on only after a complete vector, so messages delivered ahead of a vector see
        // its start time.
        elapsed_ += static_cast<double>(options_.vector_size) / options_.sampling_rate;
    }
}

}  // namespace tamberlyn
