/*
 * Renders one scene twice, once in-process through the runtime and once by writing a Pd patch and
 * running Pd on it, and brings both results to the same form. Numbers are narrowed to 32-bit
 * floats and console lines get Pd's class-name prefix, so outputs and text can be compared
 * directly. The Pd path goes from scene to patch text, to a shell command, to a log and sound
 * files that are read back. Lines that come from loading a class are separated out on both sides,
 * since a process may print them once or not at all.
 */
#include "tests/pd/scene.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "host/runtime/runtime.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::testing {

namespace {

// A number as Pd reads it back: a 32-bit float, written with enough digits.
std::string float_text(double value) {
    char text[32];
    // Nine significant digits are enough to read back the same 32-bit float, so 0.1 is written as
    // 0.100000001.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(static_cast<float>(value)));
    return text;
}

// Integers keep their full digits here; they are not narrowed to float as in as_pd_number.
std::string value_text(const Value &value) {
    if (auto *text = std::get_if<std::string>(&value)) return *text;
    if (auto *integer = std::get_if<std::int32_t>(&value)) return std::to_string(*integer);
    return float_text(std::get<double>(value));
}

// Numbers as Pd carries them: 32-bit floats.
Value as_pd_number(const Value &value) {
    // Integers beyond 2^24 lose precision on purpose, as they would in Pd: 16777217 becomes
    // 16777216.
    if (auto *integer = std::get_if<std::int32_t>(&value))
        return static_cast<double>(static_cast<float>(*integer));
    if (auto *number = std::get_if<double>(&value)) return static_cast<double>(static_cast<float>(*number));
    return value;
}

Message as_pd_message(const Message &message) {
    Message converted = message;
    for (Value &value : converted.arguments) value = as_pd_number(value);
    // The arguments are doubles by now, so the selector has to change with them. Other selectors
    // and the inlet pass through unchanged.
    if (converted.selector == "int") converted.selector = "float";
    return converted;
}

std::string shell_quoted(const std::string &text) {
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added, and the string reopened: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The lines of one canvas of a Pd file; objects are numbered in order.
class Canvas {
public:
    int object(const std::string &text) { return add("#X obj", text); }
    int message(const std::string &text) { return add("#X msg", text); }
    void connect(int from, int outlet, int to, int inlet) {
        connections_ << "#X connect " << from << ' ' << outlet << ' ' << to << ' ' << inlet << ";\n";
    }
    // Connections come last because Pd resolves them by object number, so both ends must already
    // exist when a connect line is read.
    std::string body() const { return lines_.str() + connections_.str(); }

private:
    int add(const char *kind, const std::string &text) {
        // Boxes are laid out five to a row. Number 7 falls in column 2 of row 1, at x = 310 and y
        // = 40.
        lines_ << kind << ' ' << 10 + 150 * (count_ % 5) << ' ' << 10 + 30 * (count_ / 5) << ' ' << text
               << ";\n";
        return count_++;
    }
    std::ostringstream lines_;
    std::ostringstream connections_;
    // Pd numbers objects and messages in one sequence, so both kinds share this counter. A box
    // written without going through add would shift the numbers used by later connections.
    int count_ = 0;
};

std::vector<std::string> lines_of(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines a class posts when Pd loads it.
const std::vector<std::string> &load_lines(const std::string &class_name) {
    // Starting Pd is slow, so the result is kept per class for the life of the process. Map
    // entries do not move, which keeps returned references valid as more classes are added.
    static std::map<std::string, std::vector<std::string>> known;
    auto found = known.find(class_name);
    if (found != known.end()) return found->second;
    TempDir folder;
    const auto patch = folder / "load.pd";
    {
        // The inner scope closes the stream, so the whole patch is on disk before Pd opens it.
        std::ofstream out(patch);
        out << "#N canvas 0 0 400 300 12;\n#X obj 10 10 " << class_name << ";\n";
    }
    // The patch has nothing that quits, hence the request to quit after loading. The right-hand
    // side runs first, so if run_pd throws, no empty entry is left in the cache.
    return known[class_name] = run_pd(patch, 44100.0f, true);
}

// Pd's console without the classes' load lines and the scene's own lines.
std::vector<std::string> object_lines(const Scene &scene, std::vector<std::string> lines) {
    std::vector<std::string> seen;
    for (const Scene::Node &node : scene.nodes) {
        // Several nodes may share a class, but its load lines are taken out once, as Pd loads it
        // once.
        if (std::find(seen.begin(), seen.end(), node.class_name) != seen.end()) continue;
        seen.push_back(node.class_name);
        for (const std::string &line : load_lines(node.class_name)) {
            // One occurrence is erased per load line. If an object later prints the same text,
            // that second copy stays in the result.
            auto at = std::find(lines.begin(), lines.end(), line);
            if (at != lines.end()) lines.erase(at);
        }
    }
    std::erase_if(lines, [](const std::string &line) {
        return line.starts_with("tamberlyn-scene:") ||
               line.find(": biggest amplitude = ") != std::string::npos;
    });
    return lines;
}

}  // namespace

std::string pd_text(const Message &message) {
    // A number is shown bare, without its selector. A float or int message with no argument throws
    // std::out_of_range here.
    if (message.selector == "float" || message.selector == "int") return value_text(message.arguments.at(0));
    std::string text = message.selector;
    for (const Value &value : message.arguments) text += ' ' + value_text(value);
    return text;
}

namespace {

// Our runtime's lines as Pd prints them: an instance's own lines start with
// its class name, once.
class PdFormConsole final : public ConsoleSink {
public:
    void write(LineKind kind, std::string_view text) override { lines_.push_back({kind, std::string(text)}); }
    void write_from(int instance, LineKind kind, std::string_view text) override {
        // Used when the instance cannot be looked up yet, which happens while its constructor is
        // still posting.
        std::string name = creating;
        if (runtime) try {
                name = runtime->class_of(instance).name;
            } catch (const RuntimeError &) {
                // not yet made: the class being created speaks
            }
        const std::string prefix = name + ": ";
        // With class adder~, "hello" becomes "adder~: hello", while "adder~: hello" is kept as it
        // is.
        lines_.push_back({kind, text.starts_with(prefix) ? std::string(text) : prefix + std::string(text)});
    }
    const std::vector<ConsoleLine> &lines() const { return lines_; }
    void clear() { lines_.clear(); }

    // Not owned. It stays null until the runtime exists, because the console must be handed over
    // in the options before the runtime is built.
    const Runtime *runtime = nullptr;
    std::string creating;  // the class of the instance being created

private:
    std::vector<ConsoleLine> lines_;
};

}  // namespace

Rendering render_with_runtime(const Scene &scene) {
    auto console = std::make_shared<PdFormConsole>();
    RuntimeOptions options;
    options.sampling_rate = scene.sampling_rate;
    options.vector_size = scene.vector_size;
    options.search_path = {TAMBERLYN_PLUGIN_DIR};
    options.console = console;
    Runtime runtime(options);
    console->runtime = &runtime;
    // Classes are loaded ahead of any creation so that their load lines can be moved to the log
    // and cleared, leaving the console with what the objects print.
    for (const Scene::Node &node : scene.nodes) {
        try {
            runtime.load_class(node.class_name);
        } catch (const RuntimeError &) {
            // reported again by create below
        }
    }
    Rendering rendering;
    for (const ConsoleLine &line : console->lines())
        rendering.log.push_back(line.kind == LineKind::error ? "error: " + line.text : line.text);
    console->clear();
    std::vector<InstanceId> ids;
    for (const Scene::Node &node : scene.nodes) {
        std::vector<Value> arguments;
        for (const Value &value : node.arguments) arguments.push_back(as_pd_number(value));
        console->creating = node.class_name;
        try {
            ids.push_back(runtime.create(node.class_name, arguments));
        } catch (const RuntimeError &refused) {
            console->write(LineKind::error, refused.what());
            // The placeholder keeps ids aligned with scene.nodes. Wires, taps and messages for
            // this node are skipped below by testing for a negative id.
            ids.push_back(-1);
        }
    }
    for (const Scene::Wire &wire : scene.wires)
        if (ids.at(static_cast<std::size_t>(wire.node)) >= 0)
            runtime.route_input(wire.input, ids[static_cast<std::size_t>(wire.node)], wire.inlet);
    // Output channel j belongs to tap j even when an earlier tap was skipped.
    for (std::size_t j = 0; j < scene.taps.size(); ++j) {
        InstanceId id = ids.at(static_cast<std::size_t>(scene.taps[j].node));
        if (id >= 0) runtime.route_output(id, scene.taps[j].outlet, static_cast<int>(j));
    }
    for (const Scene::Timed &timed : scene.messages) {
        InstanceId id = ids.at(static_cast<std::size_t>(timed.node));
        if (id < 0) continue;
        // Our host refuses a message that does not bind when it is scheduled;
        // Pd, when it arrives. Both print the same line.
        try {
            // Samples become seconds: sample 4800 at 48000 Hz is scheduled at 0.1.
            runtime.schedule(static_cast<double>(timed.sample) / scene.sampling_rate, id,
                             as_pd_message(timed.message));
        } catch (const RuntimeError &refused) {
            console->write(LineKind::error, refused.what());
        }
    }
    // Filled with zeros first, so a tap on a refused node reads as silence of full length.
    rendering.taps.assign(scene.taps.size(),
                          std::vector<float>(static_cast<std::size_t>(scene.frames), 0.0f));
    std::vector<const float *> in;
    for (const auto &input : scene.inputs) in.push_back(input.data());
    std::vector<float *> out;
    for (auto &tap : rendering.taps) out.push_back(tap.data());
    // The last argument counts vectors: 44096 frames at 64 give 689. The input buffers are passed
    // as bare pointers, so they must hold the full number of frames.
    runtime.process(in, out, scene.frames / scene.vector_size);
    for (const ConsoleLine &line : console->lines())
        rendering.console.push_back(line.kind == LineKind::error ? "error: " + line.text : line.text);
    rendering.log.insert(rendering.log.end(), rendering.console.begin(), rendering.console.end());
    rendering.finished = true;
    return rendering;
}

Rendering render_with_pd(const Scene &scene, const std::filesystem::path &folder) {
    const std::string frames = std::to_string(scene.frames);
    Canvas top;
    const int loadbang = top.object("loadbang");
    // A trigger fires its outlets from right to left. Outlet 1 loads the input tables first, then
    // outlet 0 turns on DSP and starts the graph.
    const int order = top.object("t b b");
    const int reader = top.object("soundfiler");
    for (std::size_t k = 0; k < scene.inputs.size(); ++k) {
        const auto file = folder / ("in" + std::to_string(k) + ".wav");
        write_sound(file, {static_cast<int>(scene.sampling_rate), {scene.inputs[k]}});
        top.object("table tamberlyn-in" + std::to_string(k) + " " + frames);
        const int read = top.message("read " + file.string() + " tamberlyn-in" + std::to_string(k));
        top.connect(order, 1, read, 0);
        top.connect(read, 0, reader, 0);
    }
    top.connect(loadbang, 0, order, 0);
    // The backslash keeps the semicolon inside the message box instead of ending the file's
    // record. DSP is switched on before tamberlyn-go is sent.
    const int start = top.message("\\; pd dsp 1 \\; tamberlyn-go bang");
    top.connect(order, 0, start, 0);

    const int done = top.object("r tamberlyn-done");
    // Right to left again: the tables are written to disk before the quit message goes out.
    const int finish = top.object("t b b");
    const int writer = top.object("soundfiler");
    top.connect(done, 0, finish, 0);
    for (std::size_t j = 0; j < scene.taps.size(); ++j) {
        const std::string table = "tamberlyn-out" + std::to_string(j);
        top.object("table " + table + " " + frames);
        const auto file = folder / ("out" + std::to_string(j) + ".wav");
        // Four bytes per sample means 32-bit float, so the recorded values are not rounded to
        // integers.
        const int write = top.message("write -wave -bytes 4 " + file.string() + " " + table);
        top.connect(finish, 1, write, 0);
        top.connect(write, 0, writer, 0);
    }
    const int report = top.object("print tamberlyn-scene");
    // "finished" reaches the print object before Pd is told to quit. The resulting console line is
    // what marks the rendering as finished below.
    const int quit = top.message("finished \\; pd quit");
    top.connect(finish, 0, quit, 0);
    top.connect(quit, 0, report, 0);

    Canvas graph;
    const int go = graph.object("r tamberlyn-go");
    std::vector<int> players;
    for (std::size_t k = 0; k < scene.inputs.size(); ++k) {
        players.push_back(graph.object("tabplay~ tamberlyn-in" + std::to_string(k)));
        graph.connect(go, 0, players.back(), 0);
    }
    std::vector<int> nodes;
    for (const Scene::Node &node : scene.nodes) {
        std::string text = node.class_name;
        for (const Value &value : node.arguments) text += ' ' + value_text(value);
        nodes.push_back(graph.object(text));
    }
    for (const Scene::Wire &wire : scene.wires)
        graph.connect(players.at(static_cast<std::size_t>(wire.input)), 0,
                      nodes.at(static_cast<std::size_t>(wire.node)), wire.inlet);
    for (std::size_t j = 0; j < scene.taps.size(); ++j) {
        const int recorder = graph.object("tabwrite~ tamberlyn-out" + std::to_string(j));
        graph.connect(go, 0, recorder, 0);
        graph.connect(nodes.at(static_cast<std::size_t>(scene.taps[j].node)), scene.taps[j].outlet, recorder,
                      0);
    }
    for (const Scene::Timed &timed : scene.messages) {
        // The delay's unit is one sample, so the number is the scene's sample time, counted from
        // tamberlyn-go.
        const int wait = graph.object("delay " + std::to_string(timed.sample) + " 1 samp");
        const int box = graph.message(pd_text(timed.message));
        graph.connect(go, 0, wait, 0);
        graph.connect(wait, 0, box, 0);
        graph.connect(box, 0, nodes.at(static_cast<std::size_t>(timed.node)), timed.message.inlet);
    }
    // Past the last block of the graph, whatever phase a reblocked subpatch runs at.
    const long end = scene.frames + 4L * std::max(scene.vector_size, 64);
    // For 44096 frames at vector size 64 this fires at sample 44352. The extra time adds nothing
    // to the recordings, whose tables hold just the scene's frames.
    const int last = graph.object("delay " + std::to_string(end) + " 1 samp");
    const int tell = graph.object("s tamberlyn-done");
    graph.connect(go, 0, last, 0);
    graph.connect(last, 0, tell, 0);
    // 64 is Pd's own block size, so no object is needed for it.
    if (scene.vector_size != 64) graph.object("block~ " + std::to_string(scene.vector_size));

    const auto patch = folder / "scene.pd";
    {
        std::ofstream out(patch);
        // The subpatch is written after the top canvas's connections. That works because none of
        // them refers to it: the two canvases communicate through named sends and tables.
        out << "#N canvas 0 0 800 600 12;\n"
            << top.body() << "#N canvas 0 0 800 600 graph 0;\n"
            << graph.body() << "#X restore 10 400 pd graph;\n";
    }
    Rendering rendering;
    rendering.log = run_pd(patch, scene.sampling_rate);
    for (const std::string &line : rendering.log)
        if (line == "tamberlyn-scene: finished") rendering.finished = true;
    rendering.console = object_lines(scene, rendering.log);
    for (std::size_t j = 0; j < scene.taps.size(); ++j) {
        // A missing file gives an empty tap, which differs from a silent one, for instance when Pd
        // stopped before writing.
        const auto file = folder / ("out" + std::to_string(j) + ".wav");
        rendering.taps.push_back(std::filesystem::exists(file) ? read_sound(file).channels.at(0)
                                                               : std::vector<float>{});
    }
    return rendering;
}

std::vector<std::string> run_pd(const std::filesystem::path &patch, float sampling_rate,
                                bool quit_after_load) {
    const auto log = patch.parent_path() / (patch.stem().string() + ".log");
    // Leak detection is turned off along with the preload, so leak reports do not end up among the
    // console lines.
    std::string command = TAMBERLYN_PD_PRELOAD[0] ? std::string("LD_PRELOAD=") + TAMBERLYN_PD_PRELOAD +
                                                        " ASAN_OPTIONS=detect_leaks=0 "
                                                  : std::string();
    // Pd is stopped after 120 seconds, so a patch that hangs cannot block the caller for ever.
    command += "timeout 120 " + shell_quoted(TAMBERLYN_PD_EXECUTABLE) +
               " -nogui -nosound -batch -noprefs -nrt -nostdpath -r " +
               std::to_string(static_cast<int>(sampling_rate)) + " -path " + shell_quoted(TAMBERLYN_PD_DIR);
    if (quit_after_load) command += " -send 'pd quit'";
    command += " " + shell_quoted(patch.string()) + " > " + shell_quoted(log.string()) + " 2>&1";
    // This catches a failure to start the shell. Pd's own exit status is not examined; a crash or
    // timeout shows as a log without the finished line.
    if (std::system(command.c_str()) == -1) throw std::runtime_error("cannot run " + command);
    return lines_of(log);
}

}  // namespace tamberlyn::testing
