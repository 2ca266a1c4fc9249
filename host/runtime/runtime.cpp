/*
 * Runs a graph of plug-in instances: it creates them, links their signal ports, compiles the graph
 * into a flat chain of perform steps and runs that chain one vector at a time. Graph changes edit
 * the link and route lists, then rebuild the chain if the runtime has started. Before each vector
 * process() delivers due messages; it then fills the input buffers, walks the chain and copies the
 * outputs. Two flags refuse graph changes while the chain runs or is being built, and messages
 * sent from a perform routine wait for the next vector.
 */
#include "host/runtime/runtime.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "host/runtime/class_registry.h"
#include "host/runtime/dispatch.h"
#include "host/runtime/host_context.h"
#include "host/runtime/instance_state.h"
#include "host/runtime/schedule.h"

namespace tamberlyn {

namespace {

// Host steps of the chain: they fill each inlet's buffer from its sources.
DspWord *zero_perform(DspWord *w) {
    // w[0] is the routine's own slot, so the arguments start at w[1]: buffer, then sample count.
    // The result must lie just past the last argument, here w + 3, because process() checks it.
    std::memset(reinterpret_cast<float *>(w[1]), 0, static_cast<std::size_t>(w[2]) * sizeof(float));
    return w + 3;
}

// Overwrites what the previous vector left in the inlet buffer, so further sources can be added
// without clearing it first. The words are source, destination and sample count.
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

void check_sampling_rate(float rate) {
    // NaN and values up to 0 fail the comparison; infinity passes it and is stopped by isfinite.
    if (!(rate > 0.0f) || !std::isfinite(rate))
        throw RuntimeError(RuntimeErrorKind::bad_setting,
                           "sampling rate must be positive, got " + std::to_string(rate));
}

void check_vector_size(int size) {
    if (!is_valid_vector_size(size))
        throw RuntimeError(RuntimeErrorKind::bad_setting, "vector size must be " +
                                                              std::string(vector_size_rule) + ", got " +
                                                              std::to_string(size));
}

RuntimeError bad_message(const std::string &what) {
    return RuntimeError(RuntimeErrorKind::bad_message, what);
}

// Clears a flag when the scope ends, also by an exception.
struct FlagScope {
    // A plain bool and not a counter: scopes on the same flag must not nest, or the inner one
    // would clear it too early. The refuse_reentry checks keep them apart.
    bool &flag;
    explicit FlagScope(bool &f) : flag(f) { flag = true; }
    ~FlagScope() { flag = false; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;
};

}  // namespace

bool is_valid_vector_size(int size) {
    // A power of two has one bit set, so size & (size - 1) is 0: 64 & 63 is 0, but 48 & 47 is 32.
    // Zero would pass the bit test and is excluded by size >= 1.
    return size >= 1 && size <= max_vector_size && (size & (size - 1)) == 0;
}

// One compiled graph. Step words hold raw addresses of the sample buffers, so steps and buffers
// must live and be replaced together; build_chain fills a new Chain and swaps it in whole.
struct Runtime::Chain {
    ChainBuilder steps;
    std::vector<std::vector<float>> buffers;             // every signal buffer of the chain
    // Indexed by channel number, with null for a channel that no route uses.
    std::vector<float *> input_channels;                 // external input channel buffers
    std::vector<std::pair<const float *, int>> outputs;  // outlet buffer -> output channel
    struct Signals {
        std::vector<SignalRecord> records;  // inlets, then outlets
        std::vector<SignalRecord *> pointers;
        std::vector<std::int16_t> counts;
    };
    std::vector<Signals> signals;  // per instance id

    float *new_buffer(int size) {
        // Growing the outer vector moves the inner ones, but their heap storage stays where it is,
        // so pointers returned earlier remain valid for the chain's life.
        buffers.emplace_back(static_cast<std::size_t>(size), 0.0f);
        return buffers.back().data();
    }
};

std::vector<std::filesystem::path> default_search_path() {
    std::vector<std::filesystem::path> path;
    std::error_code failed;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", failed);
    // An executable at /opt/app/bin/host gives /opt/app/plugins. If the link cannot be read, the
    // entry is left out instead of an exception being thrown.
    if (!failed) path.push_back((executable.parent_path() / ".." / "plugins").lexically_normal());
    if (const char *extra = std::getenv("TAMBERLYN_PATH")) {
        std::string_view list(extra);
        while (!list.empty()) {
            auto colon = list.find(':');
            auto dir = list.substr(0, colon);
            // Empty parts are skipped, so "a::b" adds a and b. Without a further colon, substr has
            // already taken the rest of the list and the loop ends.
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

std::int64_t first_sample_at(double seconds, double sampling_rate) {
    constexpr double never = 0x1p62;
    const double product = seconds * sampling_rate;
    // Written as a negated test so that NaN, too, gives INT64_MAX. Products from 2^62 up never
    // reach the cast, where they could overflow.
    if (!(product < never)) return INT64_MAX;
    // The product is lowered by 2^-51 of itself before rounding up, so that rounding error does
    // not cost a sample. If 4410 came out as 4410.000000000001, ceil alone would give 4411; about
    // 0.000000000002 is taken off first, and the result is 4410.
    return static_cast<std::int64_t>(std::ceil(product - product * 0x1p-51));
}

Runtime::Runtime(RuntimeOptions options)
    : options_(std::move(options)), schedule_(std::make_unique<MessageSchedule>()) {
    check_sampling_rate(options_.sampling_rate);
    check_vector_size(options_.vector_size);
    if (options_.search_path.empty()) options_.search_path = default_search_path();
    // Filled in here so that later code can write to the console without testing for null.
    if (!options_.console) options_.console = std::make_shared<StderrConsole>();
}

Runtime::~Runtime() {
    // With started_ cleared, destroy does not rebuild the chain for the instances that are left.
    started_ = false;
    // Instances go last first, so each destroy finds its links at the ends
    // of its neighbours' lists.
    for (InstanceId id = static_cast<InstanceId>(instances_.size()) - 1; id >= 0; --id)
        if (instances_[static_cast<std::size_t>(id)]) destroy(id);
}

// Gives the settings as they stand now, with no class or instance named; callers fill those in
// before opening a scope. The console is borrowed from options_, not shared.
HostContext Runtime::context() const {
    HostContext context;
    context.console = options_.console.get();
    context.sampling_rate = options_.sampling_rate;
    context.vector_size = options_.vector_size;
    return context;
}

// The context names no plug-in, so the exit hook treats an exit() inside the routine as the host's
// own.
void Runtime::call_as_host(const std::function<void()> &routine) {
    HostContext host = context();
    ContextScope scope(host);
    routine();
}

const ClassInfo &Runtime::load_class(std::string_view name) {
    HostContext host = context();
    return ClassRegistry::shared().load(name, options_.search_path, host);
}

InstanceId Runtime::create(std::string_view class_name, std::span<const Value> arguments) {
    refuse_reentry("create");
    const ClassInfo &info = load_class(class_name);
    // call_create relies on arguments that passed this check. No instance exists yet, so the throw
    // has nothing to undo.
    if (auto reason = check_arguments(info.creation_codes, arguments); !reason.empty())
        throw RuntimeError(RuntimeErrorKind::bad_arguments, info.name + ": creation arguments: " + reason);
    auto state = std::make_unique<InstanceState>();
    // The id is the current end of instances_. It is set before the creation routine runs so that
    // lines the routine posts carry it.
    state->id = static_cast<InstanceId>(instances_.size());
    state->info = &info;
    // A new instance has no links, so the highest position so far suits it and differs from those
    // already given out.
    state->order = ++order_high_;
    void *made = nullptr;
    {
        HostContext host = context();
        host.creating = state.get();
        host.speaker = state->id;
        host.plugin = &info;
        host.activity = "its creation routine";
        ContextScope scope(host);
        made = call_create(info.create, info.creation_codes, arguments);
    }
    // The routine must return the very record stored in the state. On null or another pointer the
    // creation is refused and the state's record is released, since no instance will own it; free
    // does nothing if none was allocated.
    if (!made || made != state->record) {
        std::free(state->record);
        throw RuntimeError(RuntimeErrorKind::refused_creation,
                           info.name + ": could not create the object" +
                               (made ? " (its creation routine returned a foreign record)" : ""));
    }
    instances_.push_back(std::move(state));
    rebuild_if_started();
    return static_cast<InstanceId>(instances_.size()) - 1;
}

void Runtime::destroy(InstanceId id) {
    refuse_reentry("destroy");
    InstanceState &state = instance(id);
    // Its links leave the neighbours' lists; timed messages for it are
    // dropped when they come due (ids are never reused).
    for (const SignalLink &link : state.targets)
        std::erase(instances_[static_cast<std::size_t>(link.to)]->sources, link);
    // Each link is stored at both ends, so both directions are cleared; otherwise a neighbour
    // would keep naming an empty slot.
    for (const SignalLink &link : state.sources)
        std::erase(instances_[static_cast<std::size_t>(link.from)]->targets, link);
    std::erase_if(input_routes_, [id](const auto &route) { return route.second.first == id; });
    // An output route left behind would make build_chain index the empty outlet list of a removed
    // instance.
    std::erase_if(output_routes_, [id](const auto &route) { return route.first.first == id; });
    std::erase_if(deferred_, [id](const auto &d) { return d.first == id; });
    // Take the instance out of the chain before its record goes away.
    std::unique_ptr<InstanceState> owned = std::move(instances_[static_cast<std::size_t>(id)]);
    // The emptied slot keeps the other ids in place and is skipped by signal_order. `state` stays
    // valid because `owned` holds the object until the function returns.
    rebuild_if_started();
    if (state.info->free_routine) {
        HostContext host = context();
        host.speaker = id;
        host.plugin = state.info;
        host.activity = "its free routine";
        ContextScope scope(host);
        call_with_record(state.info->free_routine, state.record);
    }
    // Asked only after the free routine has run, since that is where z_dsp_free is expected. The
    // record itself is released last because the routine still works on it.
    if (state.info->takes_signals && !state.dsp_freed)
        options_.console->write(LineKind::error, state.info->name + ": free routine did not call z_dsp_free");
    std::free(state.record);
}

InstanceState &Runtime::instance(InstanceId id) const {
    // Bounds are tested before the slot is read. A destroyed instance leaves a null slot, so its
    // id is refused just like one never given out.
    if (id < 0 || static_cast<std::size_t>(id) >= instances_.size() ||
        !instances_[static_cast<std::size_t>(id)])
        throw RuntimeError(RuntimeErrorKind::bad_port, "no instance " + std::to_string(id));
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
    // Zeroed so that a handler that writes nothing yields an empty text; the last byte is set to
    // zero again after the call so that the conversion to a string stops inside the array.
    char text[ASSIST_TEXT_CAPACITY] = {};
    HostContext host = context();
    host.speaker = id;
    host.plugin = state.info;
    host.activity = "its assist method";
    ContextScope scope(host);
    call_assist(binding->handler, state.record, kind, index, text);
    text[ASSIST_TEXT_CAPACITY - 1] = '\0';
    return text;
}

void Runtime::check_port(InstanceId id, int port, bool outlet) const {
    const InstanceState &state = instance(id);
    const int count = outlet ? state.outlets : state.inlets;
    if (port >= 0 && port < count) return;
    const std::string kind = outlet ? "outlet" : "inlet";
    // Two inlets read as "2 inlets (0 to 1)". Zero ports get their own wording because the range
    // would otherwise run from 0 to -1.
    const std::string ports = count == 0 ? "no " + kind + "s"
                                         : std::to_string(count) + " " + kind + (count == 1 ? "" : "s") +
                                               " (0 to " + std::to_string(count - 1) + ")";
    throw RuntimeError(RuntimeErrorKind::bad_port, state.info->name + " (instance " + std::to_string(id) +
                                                       ") has " + ports + ", no " + kind + " " +
                                                       std::to_string(port));
}

// Graph changes ask this before touching anything. While performing, process() is walking the
// chain a rebuild would replace; while building, build_chain is walking the lists a change would
// edit. process() and start() ask too, which keeps the chain from being run or built inside
// itself.
void Runtime::refuse_reentry(const char *call) const {
    if (performing_)
        throw RuntimeError(RuntimeErrorKind::re_entry,
                           std::string(call) + " called from a perform routine: the chain is running; "
                                               "change the graph between vectors");
    if (building_)
        throw RuntimeError(RuntimeErrorKind::re_entry,
                           std::string(call) + " called from a dsp method: the chain is being built");
}

// Returns true with no position changed when `to` already leads to `from`. Otherwise it leaves an
// order that holds with the new link added, which connect then stores.
bool Runtime::closes_cycle(InstanceId from, InstanceId to) {
    // Incremental topological order: every instance runs after those feeding
    // it in `order`. A new link from -> to keeps that true when `to` already
    // comes later; otherwise only the instances between the two positions can
    // lie on a path from `to` back to `from`, and those found are moved so
    // that the ones reaching `from` come before the ones `to` reaches.
    if (from == to) return true;
    InstanceState &source = instance(from);
    InstanceState &target = instance(to);
    const std::int64_t low = target.order;
    const std::int64_t high = source.order;
    if (low > high) return false;
    // An instance that feeds nothing can go last, one fed by nothing first:
    // so a chain made in any order costs O(1) a link.
    if (target.targets.empty()) {
        // Nothing has to run after `to`, so moving it to the end breaks no link, and with no
        // targets it cannot lead back to `from`.
        target.order = ++order_high_;
        return false;
    }
    if (source.sources.empty()) {
        // The mirror case: nothing leads into `from`, so no cycle is possible and it can move to
        // the front. The low counter runs downward for this.
        source.order = --order_low_;
        return false;
    }
    // A fresh stamp makes the marks of earlier searches stale at once, so no visited field has to
    // be cleared.
    const std::uint64_t forward_stamp = ++search_stamp_;
    std::vector<InstanceState *> forward{&target};
    target.visited = forward_stamp;
    // An index loop, because the list grows while it is walked and serves as the search queue.
    for (std::size_t i = 0; i < forward.size(); ++i)
        for (const SignalLink &link : forward[i]->targets) {
            InstanceState &next = *instances_[static_cast<std::size_t>(link.to)];
            // Tested apart from the bound below, because `from` sits at `high` itself and the
            // bound would exclude it.
            if (link.to == from) return true;
            // Links run upward in `order`, so an instance beyond `high` cannot lead back to `from`
            // and need not be followed.
            if (next.visited != forward_stamp && next.order < high) {
                next.visited = forward_stamp;
                forward.push_back(&next);
            }
        }
    // Reached only when the forward search found no cycle, so the two lists share no instance.
    const std::uint64_t backward_stamp = ++search_stamp_;
    std::vector<InstanceState *> backward{&source};
    source.visited = backward_stamp;
    for (std::size_t i = 0; i < backward.size(); ++i)
        for (const SignalLink &link : backward[i]->sources) {
            InstanceState &next = *instances_[static_cast<std::size_t>(link.from)];
            if (next.visited != backward_stamp && next.order > low) {
                next.visited = backward_stamp;
                backward.push_back(&next);
            }
        }
    const auto by_order = [](const InstanceState *a, const InstanceState *b) { return a->order < b->order; };
    // Sorting by the old positions keeps the relative order within each list, and with it the
    // links inside each list.
    std::sort(forward.begin(), forward.end(), by_order);
    std::sort(backward.begin(), backward.end(), by_order);
    // Only positions these instances already hold are dealt out again, so the others keep theirs.
    // Say `to` is at 3 and feeds x at 5, while y at 4 feeds `from` at 7. The pool is 3, 4, 5, 7: y
    // gets 3, `from` 4, `to` 5 and x 7, and each link runs upward.
    std::vector<std::int64_t> positions;
    for (const auto *state : backward) positions.push_back(state->order);
    for (const auto *state : forward) positions.push_back(state->order);
    std::sort(positions.begin(), positions.end());
    std::size_t next_position = 0;
    for (auto *state : backward) state->order = positions[next_position++];
    for (auto *state : forward) state->order = positions[next_position++];
    return false;
}

void Runtime::connect(InstanceId from, int outlet, InstanceId to, int inlet) {
    refuse_reentry("connect");
    check_port(from, outlet, true);
    check_port(to, inlet, false);
    InstanceState &source = instance(from);
    InstanceState &target = instance(to);
    const SignalLink link{from, outlet, to, inlet};
    // A link is held by both of its ends, so searching the shorter list is enough to find a
    // duplicate.
    const auto &shorter = source.targets.size() < target.sources.size() ? source.targets : target.sources;
    if (std::find(shorter.begin(), shorter.end(), link) != shorter.end())
        throw RuntimeError(RuntimeErrorKind::bad_port, "already connected");
    // Asked before the link is stored, so a refused connection leaves both lists as they were.
    if (closes_cycle(from, to))
        throw RuntimeError(RuntimeErrorKind::graph_cycle, "connecting " + source.info->name + " to " +
                                                              target.info->name +
                                                              " would close a signal cycle");
    source.targets.push_back(link);
    target.sources.push_back(link);
    rebuild_if_started();
}

void Runtime::disconnect(InstanceId from, int outlet, InstanceId to, int inlet) {
    refuse_reentry("disconnect");
    const SignalLink link{from, outlet, to, inlet};
    InstanceState &source = instance(from);
    InstanceState &target = instance(to);
    // Port numbers are not range-checked here: a link with a bad port matches none and ends in the
    // same error. The stored order needs no update, since removing a link cannot break it.
    if (std::erase(source.targets, link) == 0)
        throw RuntimeError(RuntimeErrorKind::bad_port, "no such connection");
    std::erase(target.sources, link);
    rebuild_if_started();
}

void Runtime::route_input(int channel, InstanceId to, int inlet) {
    refuse_reentry("route_input");
    check_port(to, inlet, false);
    if (channel < 0) throw RuntimeError(RuntimeErrorKind::bad_port, "input channel must not be negative");
    // An inlet may have several routes besides its links; build_chain sums them.
    input_routes_.push_back({channel, {to, inlet}});
    rebuild_if_started();
}

void Runtime::route_output(InstanceId from, int outlet, int channel) {
    refuse_reentry("route_output");
    check_port(from, outlet, true);
    if (channel < 0) throw RuntimeError(RuntimeErrorKind::bad_port, "output channel must not be negative");
    // process() copies outlets to output channels and does not mix them, so a second route to one
    // channel would overwrite the first.
    for (const auto &route : output_routes_)
        if (route.second == channel)
            throw RuntimeError(RuntimeErrorKind::bad_port,
                               "output channel " + std::to_string(channel) + " is already fed");
    output_routes_.push_back({{from, outlet}, channel});
    rebuild_if_started();
}

namespace {

// Why the class refuses the message, or empty when it takes it; then `bound`
// holds the handler and the arguments in the form it receives them.
std::string resolve(const ClassInfo &info, const Message &message, BoundMessage &bound) {
    const std::string &selector = message.selector;
    // These two handlers take signal or text-buffer arguments, which a bound message has no form
    // for.
    if (selector == "dsp" || selector == "assist") return "'" + selector + "' is sent by the host only";
    bound.inlet = message.inlet;
    if (selector == "float" || selector == "int") {
        if (message.arguments.size() != 1 || std::holds_alternative<std::string>(message.arguments[0]))
            return "a number message takes one number";
        const Binding *float_binding = info.find("float");
        const Binding *int_binding = info.find("int");
        if (!float_binding && !int_binding) return "no method for numbers";
        const Value &value = message.arguments[0];
        const double number = std::holds_alternative<std::int32_t>(value) ? std::get<std::int32_t>(value)
                                                                          : std::get<double>(value);
        // An int goes to the int handler if there is one, a float to the float
        // handler if there is one; each falls back on the other.
        const bool as_int = selector == "int" ? int_binding != nullptr : float_binding == nullptr;
        if (as_int) {
            // The range is tested as a double before the cast, which also refuses NaN. The cast
            // cuts toward zero: 2.7 sent to a class with only an int handler arrives as 2.
            if (!(number >= INT32_MIN && number <= INT32_MAX)) return "number out of int range";
            bound.call = BoundMessage::Call::integer;
            bound.handler = int_binding->handler;
            bound.integer = static_cast<std::int32_t>(number);
        } else {
            bound.call = BoundMessage::Call::number;
            bound.handler = float_binding->handler;
            bound.number = number;
        }
        return {};
    }
    const Binding *binding = info.find(selector);
    if (!binding) return "no method for '" + echo(selector) + "'";
    bound.handler = binding->handler;
    if (selector == "bang") {
        // `bound` is already filled in when a bang with arguments is refused, so its contents
        // count only if the returned reason is empty.
        bound.call = BoundMessage::Call::bang;
        return message.arguments.empty() ? "" : "bang takes no arguments";
    }
    if (auto reason = check_arguments(binding->codes, message.arguments); !reason.empty())
        return "'" + selector + "' " + reason;
    if (shape_of(binding->codes) == ArgumentShape::list) {
        bound.call = BoundMessage::Call::list;
        // Copies of the bound message share this one block, so queueing a list message copies
        // neither its strings nor its atoms. The selector goes along because list handlers receive
        // it.
        bound.list =
            std::make_shared<const ListArguments>(ListArguments{selector, AtomList(message.arguments)});
    } else {
        bound.call = BoundMessage::Call::numbers;
        // The count is that of the codes, not of the arguments sent: numbers_for puts 0 for a
        // missing optional one, and the handler must get as many doubles as its signature has.
        bound.count = static_cast<std::int8_t>(binding->codes.size());
        const auto numbers = numbers_for(binding->codes, message.arguments);
        std::copy(numbers.begin(), numbers.end(), bound.numbers);
    }
    return {};
}

}  // namespace

// Needs a class but no instance, so the inlet number is not checked against a real inlet count;
// bind does that.
std::string Runtime::check_message(const ClassInfo &info, const Message &message, BoundMessage *bound) {
    BoundMessage ignored;
    return resolve(info, message, bound ? *bound : ignored);
}

BoundMessage Runtime::bind(InstanceId id, const Message &message) const {
    const InstanceState &target = instance(id);
    BoundMessage bound;
    std::string reason = resolve(*target.info, message, bound);
    // An instance without signal inlets still takes messages at inlet 0.
    const int inlets = std::max(target.inlets, 1);
    if (reason.empty() && (message.inlet < 0 || message.inlet >= inlets))
        reason = "no inlet " + std::to_string(message.inlet);
    if (!reason.empty()) throw bad_message(target.info->name + ": " + reason);
    return bound;
}

bool Runtime::send(InstanceId id, const Message &message) {
    // Outside the try, so an unknown id throws to the caller, whereas a message the class refuses
    // becomes a console line and false.
    instance(id);
    BoundMessage bound;
    try {
        bound = bind(id, message);
    } catch (const RuntimeError &refused) {
        options_.console->write(LineKind::error, refused.what());
        return false;
    }
    send(id, std::move(bound));
    return true;
}

// The atoms point into the strings of values_, so they are built from the member and not from the
// moved-from parameter. This needs values_ to be declared before atoms_, because members are
// initialized in declaration order.
AtomList::AtomList(std::vector<Value> values) : values_(std::move(values)), atoms_(atoms_of(values_)) {}

void Runtime::send(InstanceId id, const BoundMessage &message) {
    InstanceState &target = instance(id);
    // A message sent by a perform routine is copied and waits for deliver_due_messages before the
    // next vector, so its handler does not run in the middle of the chain.
    if (performing_)
        deferred_.push_back({id, message});
    else
        deliver(target, message);
}

void Runtime::deliver(InstanceState &target, const BoundMessage &message) {
    HostContext host = context();
    host.plugin = target.info;
    host.activity = "a message handler";
    host.speaker = target.id;
    ContextScope scope(host);
    // The handler is not passed the inlet, so it must be in the record before the call.
    target.record->current_inlet = message.inlet;
    void *record = target.record;
    // resolve set this tag together with the handler. The two must match, since calling a routine
    // through the wrong signature is undefined.
    switch (message.call) {
    case BoundMessage::Call::number: call_float(message.handler, record, message.number); break;
    case BoundMessage::Call::integer: call_int(message.handler, record, message.integer); break;
    case BoundMessage::Call::bang: call_with_record(message.handler, record); break;
    case BoundMessage::Call::numbers:
        call_numbers(message.handler, record, message.numbers, message.count);
        break;
    case BoundMessage::Call::list:
        call_list(message.handler, record, message.list->selector.c_str(), message.list->atoms.size(),
                  message.list->atoms.atoms());
        break;
    }
}

void Runtime::reserve_schedule(std::size_t count) { schedule_->reserve(count); }

void Runtime::schedule(double time, InstanceId id, const Message &message) {
    // Binding now reports a refused message to the caller at once and leaves only the handler call
    // for the time it comes due.
    schedule(time, id, bind(id, message));
}

void Runtime::schedule(double time, InstanceId id, BoundMessage message) {
    // Called only for its throw on an unknown id. The instance may still be destroyed before the
    // message is due, so delivery asks again.
    instance(id);
    if (!std::isfinite(time) || time < 0)
        throw RuntimeError(RuntimeErrorKind::bad_setting,
                           "message time must be a finite number of seconds from 0");
    schedule_->add({time, id, std::move(message)});
}

void Runtime::deliver_due_messages() {
    const auto exists = [this](InstanceId id) {
        return id >= 0 && static_cast<std::size_t>(id) < instances_.size() &&
               instances_[static_cast<std::size_t>(id)];
    };
    if (!deferred_.empty()) {
        // Moved to a local first: a handler may call destroy, which erases from deferred_ and
        // would disturb the range being walked. The moved-from vector is then cleared because its
        // contents are unspecified.
        auto deferred = std::move(deferred_);
        deferred_.clear();
        for (auto &[id, message] : deferred)
            if (exists(id)) deliver(*instances_[static_cast<std::size_t>(id)], message);
    }
    while (const TimedMessage *next = schedule_->next()) {
        // The loop ends at the first message not yet due, counting on the schedule to hand out the
        // earliest first.
        if (!is_due(next->time)) break;
        if (exists(next->id)) deliver(*instances_[static_cast<std::size_t>(next->id)], next->message);
        schedule_->pop();
    }
}

// A message is due at the first vector that starts at or after its time. With origin 0, 44100 Hz
// and vectors of 64, a time of 0.001 s is sample 44.1, rounded up to 45: not due at sample 0, due
// at 64. Times up to the segment's origin are due at once, which keeps negative differences out of
// first_sample_at.
bool Runtime::is_due(double time) const {
    return time <= segment_origin_ ||
           first_sample_at(time - segment_origin_, options_.sampling_rate) <= segment_samples_;
}

// Only the flag in the record changes. The chain is not rebuilt, and process() goes on calling the
// instance's routines.
void Runtime::set_disabled(InstanceId id, bool disabled) { instance(id).record->disabled = disabled ? 1 : 0; }

void Runtime::start() {
    refuse_reentry("start");
    started_ = true;
    build_chain();
    // Sorting allocates: done here, it keeps a real-time caller's process() free of it.
    schedule_->next();
}

void Runtime::rebuild_if_started() {
    if (started_) build_chain();
}

void Runtime::start_segment() {
    // Banks the time elapsed so far, which must be read before the sample count is cleared.
    segment_origin_ = time();
    segment_samples_ = 0;
}

void Runtime::set_sampling_rate(float sampling_rate) {
    refuse_reentry("set_sampling_rate");
    check_sampling_rate(sampling_rate);
    // Must come before the new rate is stored, or past samples would be counted at it. After 44100
    // samples at 44100 Hz the origin becomes 1 s; 22050 more at 22050 Hz then make 2 s.
    if (sampling_rate != options_.sampling_rate) start_segment();
    options_.sampling_rate = sampling_rate;
    rebuild_if_started();
}

void Runtime::set_vector_size(int vector_size) {
    refuse_reentry("set_vector_size");
    check_vector_size(vector_size);
    if (vector_size != options_.vector_size) start_segment();
    options_.vector_size = vector_size;
    rebuild_if_started();
}

std::vector<InstanceId> Runtime::signal_order() const {
    // Kahn's algorithm, lowest id first among the ready ones, so the order is
    // the creation order wherever the connections leave it free.
    std::vector<std::size_t> waiting(instances_.size(), 0);
    // std::greater turns the queue into a min-heap, so the top is the lowest ready id.
    std::priority_queue<InstanceId, std::vector<InstanceId>, std::greater<>> ready;
    for (std::size_t i = 0; i < instances_.size(); ++i) {
        if (!instances_[i]) continue;
        // Counts links, not distinct neighbours: two links from one instance count twice and are
        // taken off twice below. An instance in a cycle would never reach 0 and would be missing
        // from the order, which is why connect refuses cycles.
        waiting[i] = instances_[i]->sources.size();
        if (waiting[i] == 0) ready.push(static_cast<InstanceId>(i));
    }
    std::vector<InstanceId> order;
    while (!ready.empty()) {
        const InstanceId next = ready.top();
        ready.pop();
        order.push_back(next);
        for (const SignalLink &link : instances_[static_cast<std::size_t>(next)]->targets)
            if (--waiting[static_cast<std::size_t>(link.to)] == 0) ready.push(link.to);
    }
    return order;
}

// Walks the instances in signal order, so the outlet buffers a link reads from exist before the
// inlet that needs them. For each instance, host steps that fill its inlets are added first, then
// its dsp method appends its own steps. The new chain replaces the old one only at the end, so an
// exception on the way leaves the old one in place.
void Runtime::build_chain() {
    FlagScope building(building_);
    const int size = options_.vector_size;
    auto chain = std::make_unique<Chain>();
    chain->signals.resize(instances_.size());
    std::vector<std::vector<float *>> inlet_buffers(instances_.size());
    std::vector<std::vector<float *>> outlet_buffers(instances_.size());
    auto input_channel = [&](int channel) {
        auto index = static_cast<std::size_t>(channel);
        if (chain->input_channels.size() <= index) chain->input_channels.resize(index + 1, nullptr);
        // Made at first use and then shared by the inlets routed from this channel, so process()
        // copies each input once.
        if (!chain->input_channels[index]) chain->input_channels[index] = chain->new_buffer(size);
        return chain->input_channels[index];
    };
    // Input channels routed to each instance: (inlet, channel), in routing order.
    std::vector<std::vector<std::pair<int, int>>> routed(instances_.size());
    for (const auto &route : input_routes_) {
        input_channel(route.first);
        routed[static_cast<std::size_t>(route.second.first)].push_back({route.second.second, route.first});
    }

    for (InstanceId id : signal_order()) {
        InstanceState &state = *instances_[static_cast<std::size_t>(id)];
        auto &inlets = inlet_buffers[static_cast<std::size_t>(id)];
        auto &outlets = outlet_buffers[static_cast<std::size_t>(id)];
        Chain::Signals &signals = chain->signals[static_cast<std::size_t>(id)];
        // The previous instance's dsp call left its own owner here; the steps that follow belong
        // to the host.
        chain->steps.owner = -1;
        chain->steps.owner_info = nullptr;
        for (int inlet = 0; inlet < state.inlets; ++inlet) {
            float *buffer = chain->new_buffer(size);
            inlets.push_back(buffer);
            std::vector<const float *> sources;
            for (const SignalLink &link : state.sources)
                if (link.inlet == inlet)
                    sources.push_back(outlet_buffers[static_cast<std::size_t>(link.from)]
                                                    [static_cast<std::size_t>(link.outlet)]);
            for (const auto &[routed_inlet, channel] : routed[static_cast<std::size_t>(id)])
                if (routed_inlet == inlet) sources.push_back(input_channel(channel));
            if (sources.empty()) {
                // Cleared each vector and not just once, because an in-place outlet may share this
                // buffer and leave its output in it.
                DspWord words[] = {reinterpret_cast<DspWord>(buffer), size};
                chain->steps.add(zero_perform, words, 2);
            }
            for (std::size_t s = 0; s < sources.size(); ++s) {
                DspWord words[] = {reinterpret_cast<DspWord>(sources[s]), reinterpret_cast<DspWord>(buffer),
                                   size};
                // The first source is copied and the rest are added: three sources give one copy
                // step and two add steps.
                chain->steps.add(s == 0 ? copy_perform : add_perform, words, 3);
            }
            signals.counts.push_back(
                static_cast<std::int16_t>(std::min<std::size_t>(sources.size(), INT16_MAX)));
        }
        // With in_place, an outlet shares the buffer of the inlet with the same number, so a
        // perform routine may overwrite its input as it writes. Outlets beyond the inlet count get
        // buffers of their own.
        for (int outlet = 0; outlet < state.outlets; ++outlet)
            outlets.push_back(options_.in_place && outlet < state.inlets
                                  ? inlets[static_cast<std::size_t>(outlet)]
                                  : chain->new_buffer(size));
        for (float *buffer : inlets) signals.records.push_back({size, buffer, options_.sampling_rate});
        for (float *buffer : outlets) signals.records.push_back({size, buffer, options_.sampling_rate});
        // Addresses are taken only once the records are complete, since a push_back could move
        // them.
        for (auto &record : signals.records) signals.pointers.push_back(&record);
        // A class without a dsp method adds no steps; an outlet buffer of its own then keeps the
        // zeros it was made with.
        if (const Binding *dsp = state.info->find("dsp")) {
            HostContext host = context();
            host.chain = &chain->steps;
            host.speaker = id;
            host.plugin = state.info;
            host.activity = "its dsp method";
            // Entries added during the call are marked with this owner, which process() uses to
            // set the context and to name the class in an error.
            chain->steps.owner = id;
            chain->steps.owner_info = state.info;
            ContextScope scope(host);
            call_dsp(dsp->handler, state.record, signals.pointers.data(), signals.counts.data());
        }
    }
    for (const auto &route : output_routes_)
        chain->outputs.push_back({outlet_buffers[static_cast<std::size_t>(route.first.first)]
                                                [static_cast<std::size_t>(route.first.second)],
                                  route.second});
    chain_ = std::move(chain);
}

double Runtime::time() const {
    // Worked out from a whole sample count instead of summed per vector, so rounding errors do not
    // build up over a long run.
    return segment_origin_ + static_cast<double>(segment_samples_) / options_.sampling_rate;
}

void Runtime::process(std::span<const float *const> inputs, std::span<float *const> outputs, long vectors) {
    refuse_reentry("process");
    if (!started_) start();
    const auto size = static_cast<std::size_t>(options_.vector_size);
    // One context serves the whole call. The scope keeps its address, so the fields changed below
    // take effect for each step without opening a new scope.
    HostContext host = context();
    ContextScope scope(host);
    for (long v = 0; v < vectors; ++v) {
        deliver_due_messages();
        // The caller's channels hold the vectors one after another: with a size of 64 the third
        // vector starts at sample 128.
        const std::size_t offset = static_cast<std::size_t>(v) * size;
        // Fetched again for each vector, after the messages, because a handler may change the
        // graph and so replace chain_.
        Chain &chain = *chain_;
        for (std::size_t c = 0; c < chain.input_channels.size(); ++c) {
            if (!chain.input_channels[c]) continue;
            // A channel that is missing or null reads as silence. The buffer has to be cleared, or
            // it would repeat the previous vector.
            if (c < inputs.size() && inputs[c])
                std::memcpy(chain.input_channels[c], inputs[c] + offset, size * sizeof(float));
            else
                std::memset(chain.input_channels[c], 0, size * sizeof(float));
        }
        {
            FlagScope performing(performing_);
            host.activity = "its perform routine";
            for (const ChainEntry &entry : chain.steps.entries) {
                host.plugin = entry.info;
                host.speaker = entry.owner;  // the host's own steps have owner -1
                DspWord *w = &chain.steps.words[entry.offset];
                DspWord *next = reinterpret_cast<PerformRoutine>(w[0])(w);
                // A routine has to return the address just past its own words: a step at offset 10
                // with two arguments must return that of word 13. Anything else throws, which also
                // ends the performing scope.
                if (next != w + entry.count + 1)
                    throw RuntimeError(RuntimeErrorKind::broken_plugin,
                                       instance(entry.owner).info->name +
                                           ": perform routine returned a position other than past its words");
            }
            // The context stays open after the chain, so the last plug-in's name is cleared; an
            // exit() from host code would otherwise be reported as that plug-in's.
            host.plugin = nullptr;
            host.activity = nullptr;
            host.speaker = -1;
        }
        // A route to a channel the caller did not supply is dropped. Output channels without a
        // route are not written, so they keep what the caller had in them.
        for (const auto &[buffer, channel] : chain.outputs)
            if (static_cast<std::size_t>(channel) < outputs.size() &&
                outputs[static_cast<std::size_t>(channel)])
                std::memcpy(outputs[static_cast<std::size_t>(channel)] + offset, buffer,
                            size * sizeof(float));
        // Advanced after the vector, so time() read during it gives the vector's start.
        segment_samples_ += static_cast<std::int64_t>(size);
    }
}

}  // namespace tamberlyn
