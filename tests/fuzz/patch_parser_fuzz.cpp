// Fuzzes the patch-file parser and what the runner does with a patch: any
// text is either refused with a PatchError on one of its lines or read into a
// patch whose settings are in range and whose connections and messages name
// objects it defines. A patch that reads is then built in a runtime as the
// runner builds it (sound-file ports fed and drained as external channels):
// its objects are created, connected (a connection is refused exactly when a
// port does not exist, it repeats one, or it would close a signal cycle), its
// messages scheduled, and a few vectors run. Every constant~ that is sent
// numbers must output, on each vector, the value of the last number due by
// the vector's start.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "host/builtins/builtins.h"
#include "host/cli/patch/patch_parser.h"
#include "host/runtime/runtime.h"

namespace {

using tamberlyn::InstanceId;
using tamberlyn::Message;
using tamberlyn::Runtime;
using tamberlyn::RuntimeError;
using tamberlyn::Value;
using tamberlyn::cli::Patch;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

void check_parsed(const Patch &patch, int lines) {
    if (patch.duration && !(*patch.duration > 0)) fail("duration not above 0");
    if (patch.sampling_rate && *patch.sampling_rate <= 0) fail("sampling rate not above 0");
    if (const auto size = patch.vector_size; size && (*size < 1 || *size > 16384 || (*size & (*size - 1))))
        fail("vector size not a power of two from 1 to 16384");
    for (const auto &object : patch.objects)
        if (object.name.find(':') != std::string::npos || object.line < 1 || object.line > lines)
            fail("bad object");
    for (const auto &connection : patch.connections)
        if (!patch.find(connection.from.object) || !patch.find(connection.to.object) ||
            connection.from.index < 0 || connection.to.index < 0)
            fail("connection to an unknown object or port");
    for (const auto &message : patch.messages)
        if (!patch.find(message.object) || !std::isfinite(message.time) || message.time < 0 ||
            message.message.inlet < 0)
            fail("message to an unknown object or at a time that is negative or not finite");
}

// Classes the build step creates: the built-ins and the objects whose
// creation allocates a bounded amount whatever the arguments (quellory~'s
// store follows its arguments; its own fuzzer covers it).
bool buildable(std::string_view class_name) {
    static const std::string_view classes[] = {"constant~", "ramp~",     "sine~",    "whitenoise~",
                                               "soundin~",  "soundout~", "nimbrel~", "trembalk~"};
    return std::find(std::begin(classes), std::end(classes), class_name) != std::end(classes);
}

class NullConsole final : public tamberlyn::ConsoleSink {
public:
    void write(tamberlyn::LineKind, std::string_view) override {}
};

// A constant~ whose outlet is an output channel, with the numbers sent to it.
struct WatchedConstant {
    InstanceId id;
    int channel;
    float initial;
    std::vector<std::pair<double, float>> numbers;  // (time, value), in the order given
};

bool same_value(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The number a message to inlet 0 sets a constant~ to, if it is one.
bool constant_number(const Message &message, float &value) {
    if ((message.selector != "float" && message.selector != "int") || message.inlet != 0 ||
        message.arguments.size() != 1)
        return false;
    if (const auto *i = std::get_if<std::int32_t>(&message.arguments[0]))
        value = static_cast<float>(*i);
    else if (const auto *d = std::get_if<double>(&message.arguments[0]))
        value = static_cast<float>(*d);
    else
        return false;
    return true;
}

class Build {
public:
    explicit Build(const Patch &patch) : patch_(patch) {}

    void run() {
        tamberlyn::register_builtins();
        const int rate = patch_.sampling_rate.value_or(44100);
        const int size = patch_.vector_size.value_or(64);
        Runtime runtime({.sampling_rate = static_cast<float>(rate),
                         .vector_size = size,
                         .console = std::make_shared<NullConsole>()});
        create(runtime);
        connect(runtime);
        schedule(runtime);
        runtime.start();  // every cycle was refused at connection
        // A few vectors at sizes the objects' own fuzzers do not leave to this one.
        if (size > 1024) return;
        const long vectors = std::clamp(8192L / size, 1L, 64L);
        std::vector<std::vector<float>> outputs(static_cast<std::size_t>(channels_),
                                                std::vector<float>(static_cast<std::size_t>(vectors * size)));
        std::vector<float *> out;
        for (auto &channel : outputs) out.push_back(channel.data());
        runtime.process({}, out, vectors);
        for (const WatchedConstant &watched : watched_)
            check(watched, outputs[watched.channel], rate, size, vectors);
    }

private:
    void create(Runtime &runtime) {
        for (const auto &object : patch_.objects) {
            if (!buildable(object.class_name)) continue;
            std::vector<Value> arguments = object.arguments;
            const bool source = object.class_name == tamberlyn::sound_reader_class;
            if (source) {
                if (arguments.size() != 1 || !std::holds_alternative<std::string>(arguments[0])) continue;
                arguments.emplace_back(1);  // the runner adds the file's channel count
            }
            InstanceId id;
            try {
                id = runtime.create(object.class_name, arguments);
            } catch (const RuntimeError &) {
                continue;
            }
            ids_.emplace(object.name, id);
            if (source) runtime.route_input(inputs_++, id, 0);
            if (object.class_name == tamberlyn::sound_writer_class) {
                for (int c = 0; c < runtime.outlet_count(id); ++c) runtime.route_output(id, c, channels_++);
            } else if (object.class_name == "constant~") {
                const float initial = arguments.empty() ? 0.0f
                                      : std::holds_alternative<std::int32_t>(arguments[0])
                                          ? static_cast<float>(std::get<std::int32_t>(arguments[0]))
                                          : static_cast<float>(std::get<double>(arguments[0]));
                watched_.push_back({id, channels_, initial, {}});
                runtime.route_output(id, 0, channels_++);
            }
        }
    }

    void connect(Runtime &runtime) {
        std::vector<std::pair<InstanceId, InstanceId>> edges;  // accepted connections, by instance
        std::vector<std::array<int, 4>> accepted;
        for (const auto &connection : patch_.connections) {
            const auto from = ids_.find(connection.from.object), to = ids_.find(connection.to.object);
            if (from == ids_.end() || to == ids_.end()) continue;
            const std::array<int, 4> c{from->second, connection.from.index, to->second, connection.to.index};
            const bool refusal_expected =
                c[1] >= runtime.outlet_count(c[0]) || c[3] >= runtime.inlet_count(c[2]) ||
                std::find(accepted.begin(), accepted.end(), c) != accepted.end() || path(edges, c[2], c[0]);
            bool refused = false;
            try {
                runtime.connect(c[0], c[1], c[2], c[3]);
            } catch (const RuntimeError &) {
                refused = true;
            }
            if (refused != refusal_expected)
                fail(refused ? "a connection was refused that closes no cycle and has its ports"
                             : "a connection was accepted that closes a cycle, repeats one or lacks a port");
            if (!refused) {
                accepted.push_back(c);
                edges.emplace_back(c[0], c[2]);
            }
        }
    }

    // True if a signal path leads from `from` to `to` (an object reaches itself).
    static bool path(const std::vector<std::pair<InstanceId, InstanceId>> &edges, InstanceId from,
                     InstanceId to) {
        std::vector<InstanceId> pending{from}, seen{from};
        while (!pending.empty()) {
            const InstanceId at = pending.back();
            pending.pop_back();
            if (at == to) return true;
            for (const auto &[a, b] : edges)
                if (a == at && std::find(seen.begin(), seen.end(), b) == seen.end()) {
                    seen.push_back(b);
                    pending.push_back(b);
                }
        }
        return false;
    }

    void schedule(Runtime &runtime) {
        for (const auto &message : patch_.messages) {
            const auto id = ids_.find(message.object);
            if (id == ids_.end()) continue;
            try {
                runtime.schedule(message.time, id->second, message.message);
            } catch (const RuntimeError &refused) {
                // Only a message the class does not take may be refused: the time is in range.
                if (refused.kind() != tamberlyn::RuntimeErrorKind::bad_message)
                    fail("a message at a time in range was refused");
                continue;
            }
            float value;
            for (WatchedConstant &watched : watched_)
                if (watched.id == id->second && constant_number(message.message, value))
                    watched.numbers.emplace_back(message.time, value);
        }
    }

    // Vector k starts at k × size / rate seconds; the value it carries comes
    // from the numbers due by then (stably sorted by time), allowing a
    // microsecond for how times are compared.
    static void check(const WatchedConstant &watched, const std::vector<float> &output, int rate, int size,
                      long vectors) {
        auto numbers = watched.numbers;
        std::stable_sort(numbers.begin(), numbers.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        constexpr double tolerance = 1e-6;
        for (long k = 0; k < vectors; ++k) {
            const double start = static_cast<double>(k) * size / rate;
            const float got = output[static_cast<std::size_t>(k * size)];
            // Candidates: the last number surely due, through the last number possibly due.
            long first = -1, last = -1;
            for (long j = 0; j < static_cast<long>(numbers.size()); ++j) {
                if (numbers[static_cast<std::size_t>(j)].first < start - tolerance) first = j;
                if (numbers[static_cast<std::size_t>(j)].first <= start + tolerance) last = j;
            }
            bool found = false;
            for (long j = first; j <= last && !found; ++j)
                found =
                    same_value(got, j < 0 ? watched.initial : numbers[static_cast<std::size_t>(j)].second);
            if (!found) fail("a constant~ carries a value that is not the last number due");
        }
    }

    const Patch &patch_;
    std::map<std::string, InstanceId> ids_;
    std::vector<WatchedConstant> watched_;
    int inputs_ = 0;
    int channels_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    int lines = 1;
    for (char c : text) lines += c == '\n';
    Patch patch;
    try {
        patch = tamberlyn::cli::parse_patch(text);
    } catch (const tamberlyn::cli::PatchError &refused) {
        if (refused.line() < 1 || refused.line() > lines) fail("error on a line the text does not have");
        return 0;
    }
    check_parsed(patch, lines);
    Build(patch).run();
    return 0;
}
