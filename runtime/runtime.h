// Tamberlyn host runtime: loads plug-ins, creates and connects instances,
// delivers messages, builds the DSP chain and runs it vector by vector from
// caller-owned input buffers into caller-owned output buffers.
//
// One Runtime is one patch with one sampling rate and vector size. Several
// Runtimes may exist in a process; plug-ins are loaded once per process and
// shared. A Runtime is driven from one thread.
#ifndef TAMBERLYN_RUNTIME_RUNTIME_H
#define TAMBERLYN_RUNTIME_RUNTIME_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/audio_api.h"
#include "runtime/class_info.h"
#include "runtime/console.h"
#include "runtime/message.h"

namespace tamberlyn {

// Misuse of the API, a load failure, a refused creation or a signal cycle.
class RuntimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct InstanceState;
struct HostContext;

// Handle of an instance within its Runtime.
using InstanceId = int;

struct RuntimeOptions {
    float sampling_rate = 44100.0f;  // positive
    int vector_size = 64;            // power of two, 1 to 16384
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

// Largest vector size the runtime runs.
inline constexpr int max_vector_size = 16384;

// Registers a class compiled into the host program; `entry` plays the part of
// a plug-in's `main`, `description` (may be null, else kept for the life of
// the process) its exported description. Built-in classes are found before
// the search path.
void register_builtin_class(std::string_view name, int (*entry)(void),
                            const ObjectDescription *description = nullptr);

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
    // Throws for bad ids or port numbers, a duplicate connection, or (when
    // the chain is running) a connection that would close a signal cycle.
    void connect(InstanceId from, int outlet, InstanceId to, int inlet);
    void disconnect(InstanceId from, int outlet, InstanceId to, int inlet);

    // External signal channels of process(): input channel c feeds an inlet
    // (summed like a connection); an outlet feeds output channel c.
    void route_input(int channel, InstanceId to, int inlet);
    void route_output(InstanceId from, int outlet, int channel);

    // Delivers a message now (or, during a perform call, before the next
    // vector). A message the class does not bind, or whose arguments do not
    // fit its codes, gives a console error naming object and message and
    // returns false.
    bool send(InstanceId id, const Message &message);

    // Checks a message against the class's bindings without delivering it:
    // returns an empty string if it would be accepted, else the reason.
    static std::string check_message(const ClassInfo &info, const Message &message);

    // Delivers the message before the first vector that starts at or after
    // `time` seconds of processed audio (after the chain has started);
    // messages due on the same vector keep the order in which they were given.
    void schedule(double time, InstanceId id, Message message);

    void set_disabled(InstanceId id, bool disabled);

    // Builds the chain and sends every instance "dsp". Afterwards any change
    // of the graph, rate or vector size rebuilds it at once. Throws
    // RuntimeError for a signal cycle.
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
    void process(std::span<const float *const> inputs, std::span<float *const> outputs,
                 long vectors);

    // Vectors processed since construction, and the time they cover.
    long vectors_processed() const { return vector_index_; }
    double time() const;

    ConsoleSink &console() const { return *options_.console; }

private:
    struct Chain;
    struct Connection {
        InstanceId from;
        int outlet;
        InstanceId to;
        int inlet;
        bool operator==(const Connection &) const = default;
    };

    InstanceState &instance(InstanceId id) const;
    HostContext context() const;
    void check_port(InstanceId id, int port, bool outlet) const;
    bool feeds(InstanceId from, InstanceId to) const;  // a signal path leads from `from` to `to`
    void rebuild_if_started();
    void build_chain();
    bool deliver(InstanceState &target, const Message &message);
    void deliver_due_messages();
    std::vector<InstanceId> signal_order() const;

    struct Scheduled {
        double time;
        InstanceId id;
        Message message;
    };

    RuntimeOptions options_;
    std::vector<std::unique_ptr<InstanceState>> instances_;  // index = InstanceId; null once destroyed
    std::vector<Connection> connections_;
    std::vector<std::pair<int, std::pair<InstanceId, int>>> input_routes_;   // channel -> inlet
    std::vector<std::pair<std::pair<InstanceId, int>, int>> output_routes_;  // outlet -> channel
    std::unique_ptr<Chain> chain_;
    std::vector<Scheduled> scheduled_;  // by time; equal times in the order given
    std::vector<std::pair<InstanceId, Message>> deferred_;  // sent during a perform call
    long vector_index_ = 0;
    double elapsed_ = 0.0;  // seconds of audio processed
    bool started_ = false;
    bool performing_ = false;
};

}  // namespace tamberlyn

#endif
