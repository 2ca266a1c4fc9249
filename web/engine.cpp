// The WebAssembly module's C interface: one engine is one runtime holding one
// instance of a class, run vector by vector on buffers in the module's memory.
// The JS layer (api.js) wraps it; the AudioWorklet processor drives it live.
//
// Every call that can fail returns 0 (or null) and leaves the reason for
// tw_last_error(); none lets an exception out to JS.
#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/builtins/builtins.h"
#include "host/runtime/runtime.h"
#include "web/static_classes.h"

namespace {

using namespace tamberlyn;

std::string last_error;  // the reason for the last failed call
std::string last_text;   // the last text returned to JS (a description, console lines)

// Escapes a text for a JSON string literal.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string json_string(const char *text) { return json_string(std::string_view(text ? text : "")); }

// Splits creation arguments at spaces, each read as parse_value reads a word.
std::vector<Value> parse_words(std::string_view text) {
    std::vector<Value> values;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        std::size_t end = at;
        while (end < text.size() && text[end] != ' ') ++end;
        if (end > at) values.push_back(parse_value(text.substr(at, end - at)));
        at = end;
    }
    return values;
}

// Keeps the lines posted since the last drain in fixed storage, so that a
// post from a perform routine (on the worklet's audio thread) allocates
// nothing: up to `capacity` lines of at most `longest` bytes each; the rest
// are counted and reported as dropped.
class BoundedConsole final : public ConsoleSink {
public:
    static constexpr int capacity = 64;
    static constexpr std::size_t longest = 480;

    void write(LineKind kind, std::string_view text) override {
        if (count_ == capacity) {
            ++dropped_;
            return;
        }
        Line &line = lines_[count_++];
        line.error = kind == LineKind::error;
        line.length = std::min(text.size(), longest);
        std::copy_n(text.data(), line.length, line.text);
    }

    // The lines as a JSON array of {error, text}, then empties the store.
    std::string drain() {
        std::string json = "[";
        for (int i = 0; i < count_; ++i) {
            const Line &line = lines_[i];
            if (i) json += ',';
            json += std::string("{\"error\":") + (line.error ? "true" : "false") +
                    ",\"text\":" + json_string(std::string_view(line.text, line.length)) + "}";
        }
        if (dropped_)
            json += std::string(count_ ? "," : "") + "{\"error\":true,\"text\":" +
                    json_string(std::to_string(dropped_) + " more lines dropped") + "}";
        count_ = 0;
        dropped_ = 0;
        return json + "]";
    }

private:
    struct Line {
        bool error;
        std::size_t length;
        char text[longest];
    };
    std::array<Line, capacity> lines_;
    int count_ = 0;
    long dropped_ = 0;
};

struct Engine {
    Engine(const char *class_name, const char *arguments, float sampling_rate, int vector_size, int connected)
        : console(std::make_shared<BoundedConsole>()), runtime({.sampling_rate = sampling_rate,
                                                                .vector_size = vector_size,
                                                                .search_path = {},
                                                                .console = console}) {
        id = runtime.create(class_name, parse_words(arguments));
        inlets = runtime.inlet_count(id);
        outlets = runtime.outlet_count(id);
        if (connected < 0 || connected > inlets)
            throw std::invalid_argument(std::string(class_name) + ": " + std::to_string(connected) +
                                        " signal inputs but " + std::to_string(inlets) + " inlets");
        // Only fed inlets are connected: an unconnected one takes numbers.
        fed = connected;
        for (int c = 0; c < fed; ++c) runtime.route_input(c, id, c);
        for (int c = 0; c < outlets; ++c) runtime.route_output(id, c, c);
    }

    // Buffers of `frames` samples per channel, the span that process() runs.
    void reserve(int frames) {
        inputs.assign(static_cast<std::size_t>(fed) * frames, 0.0f);
        outputs.assign(static_cast<std::size_t>(outlets) * frames, 0.0f);
        input_pointers.clear();
        output_pointers.clear();
        for (int c = 0; c < fed; ++c) input_pointers.push_back(inputs.data() + std::size_t(c) * frames);
        for (int c = 0; c < outlets; ++c) output_pointers.push_back(outputs.data() + std::size_t(c) * frames);
        capacity = frames;
    }

    std::shared_ptr<BoundedConsole> console;
    Runtime runtime;
    InstanceId id = 0;
    int inlets = 0;
    int fed = 0;  // inlets 0 to fed - 1 take signals from the input buffers
    int outlets = 0;
    int capacity = 0;  // frames per channel of the buffers
    std::vector<float> inputs;
    std::vector<float> outputs;
    std::vector<const float *> input_pointers;
    std::vector<float *> output_pointers;
};

// Runs `call`, turning an exception into a false result and last_error.
template <typename Call>
bool guarded(Call &&call) {
    try {
        call();
        return true;
    } catch (const std::exception &failed) {
        last_error = failed.what();
    } catch (...) {
        last_error = "unknown failure";
    }
    return false;
}

void register_classes() {
    static const bool registered = [] {
        register_builtins();
        register_static_classes();
        return true;
    }();
    (void)registered;
}

}  // namespace

extern "C" {

const char *tw_last_error() { return last_error.c_str(); }

// Creates an engine for one instance of `class_name` with creation arguments
// written as words ("1000 0.5"), its first `connected` inlets fed signals;
// null on failure.
Engine *tw_engine_new(const char *class_name, const char *arguments, float sampling_rate, int vector_size,
                      int connected) {
    register_classes();
    Engine *made = nullptr;
    guarded([&] { made = new Engine(class_name, arguments, sampling_rate, vector_size, connected); });
    return made;
}

void tw_engine_free(Engine *engine) { delete engine; }

int tw_engine_inlets(const Engine *engine) { return engine->inlets; }
int tw_engine_outlets(const Engine *engine) { return engine->outlets; }

// Makes the buffers hold `frames` samples per channel (a whole number of
// vectors) and starts the chain; returns 0 on failure. Call before process
// and again whenever the span changes: it allocates.
int tw_engine_prepare(Engine *engine, int frames) {
    return guarded([&] {
        const int vector_size = engine->runtime.vector_size();
        if (frames <= 0 || frames % vector_size != 0)
            throw std::invalid_argument("a span of " + std::to_string(frames) +
                                        " frames is not a whole number of vectors of " +
                                        std::to_string(vector_size));
        engine->reserve(frames);
        engine->runtime.start();
    });
}

// Where channel `c`'s samples of the span go in (inputs) and come out (outputs).
float *tw_engine_input(Engine *engine, int c) {
    return engine->inputs.data() + std::size_t(c) * engine->capacity;
}
float *tw_engine_output(Engine *engine, int c) {
    return engine->outputs.data() + std::size_t(c) * engine->capacity;
}

// Runs the span prepared. Allocates nothing; the first call after a rebuilding
// message may run that object's rebuild.
int tw_engine_process(Engine *engine) {
    return guarded([&] {
        const long vectors = engine->capacity / engine->runtime.vector_size();
        engine->runtime.process(engine->input_pointers, engine->output_pointers, vectors);
    });
}

// Delivers a message now: "SELECTOR ARG...", "INLET:NUMBER" or "INLET:bang".
int tw_engine_send(Engine *engine, const char *text) {
    return guarded([&] {
        const Message message = parse_message(text);
        engine->runtime.bind(engine->id, message);  // throws the reason for a refusal
        engine->runtime.send(engine->id, message);
    });
}

// Delivers a message at `time` seconds of processed audio, as the runtime's
// schedule does.
int tw_engine_schedule(Engine *engine, double time, const char *text) {
    return guarded([&] { engine->runtime.schedule(time, engine->id, parse_message(text)); });
}

// The console lines since the last call, as a JSON array of {error, text}.
const char *tw_engine_console(Engine *engine) {
    last_text = engine->console->drain();
    return last_text.c_str();
}

// What `info` shows of a class, as JSON: its creation codes, the described
// arguments, its inlets and outlets (with their texts, for an instance made
// from `arguments`), its bindings and which of them rebuild the buffers.
const char *tw_describe(const char *class_name, const char *arguments) {
    register_classes();
    const bool done = guarded([&] {
        Engine engine(class_name, arguments, 44100.0f, 64, 0);
        Runtime &runtime = engine.runtime;
        const ClassInfo &info = runtime.class_of(engine.id);
        std::string json = "{\"name\":" + json_string(info.name) + ",\"creation\":[";
        for (std::size_t i = 0; i < info.creation_codes.size(); ++i)
            json += (i ? "," : "") + std::to_string(info.creation_codes[i]);
        json += "],\"arguments\":[";
        if (const ObjectDescription *description = info.description)
            for (int32_t i = 0; i < description->argument_count; ++i) {
                const ArgumentDescription &a = description->arguments[i];
                json += std::string(i ? "," : "") + "{\"message\":" + json_string(a.message) +
                        ",\"name\":" + json_string(a.name) + ",\"unit\":" + json_string(a.unit) +
                        ",\"range\":" + json_string(a.range) +
                        ",\"default\":" + json_string(a.default_value) + ",\"text\":" + json_string(a.text) +
                        "}";
            }
        const auto ports = [&](int kind, int count) {
            std::string list = "[";
            for (int i = 0; i < count; ++i)
                list += (i ? "," : "") + json_string(runtime.assist(engine.id, kind, i));
            return list + "]";
        };
        json += "],\"inlets\":" + ports(ASSIST_INLET, engine.inlets) +
                ",\"outlets\":" + ports(ASSIST_OUTLET, engine.outlets) + ",\"messages\":[";
        for (std::size_t i = 0; i < info.bindings.size(); ++i) {
            const Binding &binding = info.bindings[i];
            json += std::string(i ? "," : "") + "{\"name\":" + json_string(binding.name) + ",\"codes\":[";
            for (std::size_t k = 0; k < binding.codes.size(); ++k)
                json += (k ? "," : "") + std::to_string(binding.codes[k]);
            json += std::string("],\"rebuilds\":") +
                    (rebuilds_buffers(info.description, binding.name.c_str()) ? "true" : "false") + "}";
        }
        last_text = json + "]}";
    });
    return done ? last_text.c_str() : nullptr;
}

}  // extern "C"
