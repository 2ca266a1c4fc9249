// Tamberlyn host runtime: loads plug-ins, creates and connects instances,
// delivers messages, builds the DSP chain and runs it vector by vector from
// caller-owned input buffers into caller-owned output buffers.
//
// One Runtime is one patch with one sampling rate and vector size. Several
// Runtimes may exist in a process; plug-ins are loaded once per process and
// shared. A Runtime is driven from one thread.
#ifndef TAMBERLYN_HOST_RUNTIME_RUNTIME_H
#define TAMBERLYN_HOST_RUNTIME_RUNTIME_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/audio_api.h"
#include "host/runtime/class_info.h"
#include "host/runtime/console.h"
#include "host/runtime/message.h"

namespace tamberlyn {

// What went wrong, so that callers can tell the cases apart without looking
// again at the disk or at the text.
enum class RuntimeErrorKind {
    bad_name,          // a class name that cannot name a plug-in file
    not_found,         // no plug-in of that name on the search path
    failed_to_load,    // a plug-in file that does not load or register its class
    bad_arguments,     // creation arguments that do not fit the class's codes
    refused_creation,  // the creation routine returned null or a foreign record
    bad_message,       // a message the class does not take
    bad_port,          // no such instance, inlet, outlet or channel; a duplicate connection or channel
    graph_cycle,       // a connection that would close a signal cycle
    bad_setting,       // a sampling rate, vector size or message time out of range
    re_entry,          // a graph change called from a perform routine or while the chain is built
    broken_plugin,     // a perform routine that returned a wrong position
};

// Misuse of the API, a load failure, a refused creation or a signal cycle.
class RuntimeError : public std::runtime_error {
public:
    RuntimeError(RuntimeErrorKind kind, const std::string &what) : std::runtime_error(what), kind_(kind) {}
    RuntimeErrorKind kind() const { return kind_; }

private:
    RuntimeErrorKind kind_;
};

struct InstanceState;
struct HostContext;
class MessageSchedule;

// Handle of an instance within its Runtime.
using InstanceId = int;

struct RuntimeOptions {
    float sampling_rate = 44100.0f;  // positive
    int vector_size = 64;            // is_valid_vector_size
    // Directories searched in order for <class>.so. Empty: default_search_path().
    std::vector<std::filesystem::path> search_path = {};
    // Alias each outlet's buffer to the inlet buffer of the same index.
    bool in_place = false;
    // Receives every console line; null: lines go to standard error.
    std::shared_ptr<ConsoleSink> console = {};
};

// The build's plug-in folder (beside the executable's folder, "../plugins"),
// then every directory listed in TAMBERLYN_PATH (colon-separated).
std::vector<std::filesystem::path> default_search_path();

// The vector sizes the runtime runs: a power of two up to max_vector_size.
// Every host and command checks against this rule and names it in its errors.
inline constexpr int max_vector_size = 16384;
inline constexpr std::string_view vector_size_rule = "a power of two from 1 to 16384";
bool is_valid_vector_size(int size);

// Registers a class compiled into the host program; `entry` plays the part of
// a plug-in's `main`, `description` (may be null, else kept for the life of
// the process) its exported description. Built-in classes are found before
// the search path.
void register_builtin_class(std::string_view name, int (*entry)(void),
                            const ObjectDescription *description = nullptr);

// The first sample at or after `seconds` at `sampling_rate`: the smallest
// whole n with n >= seconds × rate. The product is formed once in double; a
// product within the double's own rounding (2^-51 relative) below a whole
// number counts as that number, so that decimal times such as 0.1 s land on
// the sample they name. Times beyond 2^62 samples give INT64_MAX (never).
// `seconds` must be finite and not negative, `sampling_rate` positive.
std::int64_t first_sample_at(double seconds, double sampling_rate);

// A list message's arguments and the atoms its handler receives, built once
// when the message is bound, so that delivering it builds and frees nothing.
// The atoms' symbols point into the values' strings: a copy builds its own
// atoms, a move keeps them (the values stay in their buffer).
class AtomList {
public:
    AtomList() = default;
    explicit AtomList(std::vector<Value> values);
    AtomList(const AtomList &other) : AtomList(other.values_) {}
    AtomList &operator=(const AtomList &other) {
        if (this != &other) *this = AtomList(other.values_);
        return *this;
    }
    AtomList(AtomList &&) noexcept = default;
    AtomList &operator=(AtomList &&) noexcept = default;

    const std::vector<Value> &values() const { return values_; }
    const Atom *atoms() const { return atoms_.data(); }
    std::int32_t size() const { return static_cast<std::int32_t>(atoms_.size()); }

private:
    std::vector<Value> values_;
    std::vector<Atom> atoms_;  // one per value
};

// What a list-shaped handler receives: its selector and its atoms.
struct ListArguments {
    std::string selector;
    AtomList atoms;
};

// A message resolved against the class of its target once, when it is
// scheduled or sent: the handler that takes it and the arguments in the form
// that handler receives. Made by Runtime::bind; valid for that instance.
// Delivering or copying it allocates nothing (the copies of a list message
// share its arguments); its owner frees it. Compact, since a patch may
// schedule millions.
struct BoundMessage {
    enum class Call : std::uint8_t { number, integer, bang, numbers, list };
    Method handler = nullptr;
    double number = 0;                          // Call::number
    double numbers[MAX_NUMBER_ARGUMENTS] = {};  // Call::numbers: the first `count`
    std::shared_ptr<const ListArguments> list;  // Call::list
    int inlet = 0;
    std::int32_t integer = 0;  // Call::integer
    Call call = Call::bang;
    std::int8_t count = 0;  // Call::numbers: how many of `numbers`
};

// Calls that change the graph or run it (create, destroy, connect,
// disconnect, route_input, route_output, start, set_sampling_rate,
// set_vector_size, process) throw RuntimeError (re_entry) when made from a
// perform routine or from a "dsp" handler: the chain they would change is
// running or being built. Messages sent then wait for the next vector.
class Runtime {
public:
    explicit Runtime(RuntimeOptions options = {});
    ~Runtime();  // deletes every instance (calling its free routine)
    Runtime(const Runtime &) = delete;
    Runtime &operator=(const Runtime &) = delete;

    // Finds and loads <name>.so on the search path (once per process), or
    // returns the class already registered under that name. Throws
    // RuntimeError for a name that is not a plain file name, a missing file, a
    // missing `main`, or a `main` that registers no class.
    const ClassInfo &load_class(std::string_view name);

    // Creates an instance of the class (loading it first) from creation
    // arguments, delivered according to the class's codes. Throws RuntimeError
    // when the arguments do not fit the codes or the creation routine refuses.
    InstanceId create(std::string_view class_name, std::span<const Value> arguments = {});

    // Calls the free routine and removes the instance and its connections.
    void destroy(InstanceId id);

    const ClassInfo &class_of(InstanceId id) const;
    int inlet_count(InstanceId id) const;
    int outlet_count(InstanceId id) const;

    // The instance record, for tests that check a field.
    void *record(InstanceId id) const;

    // The text the object's "assist" writes for an inlet (ASSIST_INLET) or an
    // outlet (ASSIST_OUTLET); empty when it writes nothing or binds no assist.
    std::string assist(InstanceId id, int kind, int index);

    // Signal connections. Several connections into one inlet are summed.
    // Throws for bad ids or port numbers, a duplicate connection, or a
    // connection that would close a signal cycle. Making a connection costs
    // O(1) when `from` already runs before `to`, `to` feeds nothing or
    // `from` is fed by nothing (a chain made in any order); otherwise it
    // looks only at the instances that run between the two.
    void connect(InstanceId from, int outlet, InstanceId to, int inlet);
    void disconnect(InstanceId from, int outlet, InstanceId to, int inlet);

    // External signal channels of process(): input channel c feeds an inlet
    // (summed like a connection); an outlet feeds output channel c.
    void route_input(int channel, InstanceId to, int inlet);
    void route_output(InstanceId from, int outlet, int channel);

    // Resolves the message against the instance's class: the binding that
    // takes it, with its arguments checked and converted. Throws RuntimeError
    // (bad_message) naming object and message when the class does not bind
    // it, its arguments do not fit the codes or it names an inlet the
    // instance lacks.
    BoundMessage bind(InstanceId id, const Message &message) const;

    // Delivers a message now (or, during a perform call, before the next
    // vector). A message that does not bind gives a console error naming
    // object and message and returns false.
    bool send(InstanceId id, const Message &message);
    // Delivers a bound message without copying it (copied only when it must
    // wait for the next vector): the caller keeps and frees it.
    void send(InstanceId id, const BoundMessage &message);

    // Checks a message against the class's bindings without delivering it:
    // returns an empty string if it would be accepted (and then, if `bound`
    // is given, resolves it there as bind does, without the inlet check),
    // else the reason.
    static std::string check_message(const ClassInfo &info, const Message &message,
                                     BoundMessage *bound = nullptr);

    // Delivers the message before the first vector whose start sample is at
    // or after first_sample_at(time, rate), time counted in seconds of
    // processed audio (after the chain has started); messages due on the same
    // vector keep the order in which they were given. Messages are collected
    // and sorted once, when the next vector runs. Throws RuntimeError for a
    // time that is not finite or negative, or (bad_message) a message that
    // does not bind.
    void schedule(double time, InstanceId id, const Message &message);
    void schedule(double time, InstanceId id, BoundMessage message);
    // Makes room for `count` more timed messages at once, for a caller that
    // knows how many it will schedule.
    void reserve_schedule(std::size_t count);
    // Whether a message for `time` is due before the next vector, as a
    // scheduled one would be. For a host that times some messages itself.
    bool is_due(double time) const;

    void set_disabled(InstanceId id, bool disabled);

    // Builds the chain and sends every instance "dsp". Afterwards any change
    // of the graph, rate or vector size rebuilds it at once. Throws
    // RuntimeError for a signal cycle. Messages scheduled until then are
    // sorted here, so that process() delivers them without allocating.
    void start();
    bool started() const { return started_; }
    void set_sampling_rate(float sampling_rate);
    void set_vector_size(int vector_size);
    float sampling_rate() const { return options_.sampling_rate; }
    int vector_size() const { return options_.vector_size; }

    // Runs `vectors` vectors (starting the chain first if needed). inputs[c]
    // holds vectors × vector_size() samples for input channel c; outputs[c]
    // receives as many for output channel c. Channels not given read as zero
    // or are dropped.
    void process(std::span<const float *const> inputs, std::span<float *const> outputs, long vectors);

    // Seconds processed since construction.
    double time() const;
    // Samples processed since the last change of rate or vector size (or
    // since construction): the clock that timed messages are due by.
    std::int64_t samples_since_change() const { return segment_samples_; }

    ConsoleSink &console() const { return *options_.console; }

    // Calls `routine` as the runtime calls plug-in code: the contract's
    // functions it reaches (post, error, sys_getsr, …) act on this runtime's
    // console and settings. For tests that call an object's routines directly.
    void call_as_host(const std::function<void()> &routine);

private:
    struct Chain;

    InstanceState &instance(InstanceId id) const;
    HostContext context() const;
    void check_port(InstanceId id, int port, bool outlet) const;
    void refuse_reentry(const char *call) const;
    // Whether a connection from `from` to `to` would close a signal cycle;
    // when not, reorders the instances so that `from` comes before `to`.
    bool closes_cycle(InstanceId from, InstanceId to);
    void rebuild_if_started();
    void build_chain();
    void deliver(InstanceState &target, const BoundMessage &message);
    void deliver_due_messages();
    void start_segment();
    std::vector<InstanceId> signal_order() const;

    RuntimeOptions options_;
    std::vector<std::unique_ptr<InstanceState>> instances_;  // index = InstanceId; null once destroyed
    std::vector<std::pair<int, std::pair<InstanceId, int>>> input_routes_;   // channel -> inlet
    std::vector<std::pair<std::pair<InstanceId, int>, int>> output_routes_;  // outlet -> channel
    std::unique_ptr<Chain> chain_;
    std::unique_ptr<MessageSchedule> schedule_;                  // timed messages
    std::vector<std::pair<InstanceId, BoundMessage>> deferred_;  // sent during a perform call
    double segment_origin_ = 0.0;       // seconds processed before the last change of rate or vector size
    std::int64_t segment_samples_ = 0;  // samples processed since then
    std::uint64_t search_stamp_ = 0;    // last stamp used by closes_cycle
    std::int64_t order_low_ = 0;        // lowest and highest InstanceState::order given so far
    std::int64_t order_high_ = 0;
    bool started_ = false;
    bool performing_ = false;  // a perform routine may be running
    bool building_ = false;    // "dsp" messages are being sent
};

}  // namespace tamberlyn

#endif
