// _tamberlyn: the compiled half of the Python module. It runs one instance of
// a class over arrays, as `tamberlyn render` runs it over sound files: the
// same runtime, vector by vector, the same timed-message rule, so the samples
// are the command line's. `stretch` and `cross` run the command line's own
// commands, through float WAV files in a temporary folder of their own, so
// that every rule of theirs (sizes, store fill, resampling, leveling) has one
// home. Errors carry the command line's texts: usage errors become
// ValueError, failures while working RuntimeError.
#include <dlfcn.h>
#include <stdlib.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/builtins/builtins.h"
#include "host/cli/commands/cross.h"
#include "host/cli/commands/render.h"
#include "host/cli/commands/stretch.h"
#include "host/cli/errors.h"
#include "host/cli/loading.h"
#include "host/runtime/runtime.h"

namespace py = pybind11;

namespace tamberlyn::python {

namespace {

using cli::Failure;
using cli::UsageError;

// One input channel: `frames` samples, read in place (numpy keeps them alive).
struct InputChannel {
    const float *samples;
    // Counted along the channel's own array, so channels of one job may differ in length; render()
    // pads a shorter one with silence.
    std::int64_t frames;
};

// Holds plain C++ values and raw sample pointers but no Python object, which is what lets render()
// use it without the interpreter lock. Whoever fills `inputs` must keep the arrays behind the
// pointers alive until render() returns.
struct RenderJob {
    std::string class_name;
    std::vector<std::string> arguments;  // creation arguments, as typed
    std::vector<InputChannel> inputs;    // channel i feeds inlet i
    int sampling_rate = 44100;
    int vector_size = 64;
    std::vector<std::pair<double, std::string>> messages;  // (seconds, "MESSAGE" as in --at)
    std::optional<double> duration;                        // default: the longest input
    // An empty optional and an empty list differ: the first selects the signal outlets in order,
    // the second is refused by render().
    std::optional<std::vector<int>> outlets;               // default: every signal outlet
    std::vector<std::filesystem::path> search_path;
};

// Writes console lines to sys.stderr; needs the interpreter lock.
void show(const std::vector<std::string> &lines) {
    // A run that printed nothing leaves here, before sys is imported or sys.stderr is looked up.
    if (lines.empty()) return;
    const py::object write = py::module_::import("sys").attr("stderr").attr("write");
    for (const auto &line : lines) write(line + "\n");
}

// A console that keeps the lines, worded as the command line words them, and
// shows them on sys.stderr when it goes, whether or not the work succeeded.
// Made and destroyed with the interpreter lock held; written to without it.
struct KeptLines {
    KeptLines() = default;
    // The console's callback captures `this`, so a copy would hold a console that still writes
    // into the original's lines. Copying is therefore ruled out.
    KeptLines(const KeptLines &) = delete;
    KeptLines &operator=(const KeptLines &) = delete;
    ~KeptLines() {
        // Python's write can raise, and pybind11 turns that into a C++ exception. One that left a
        // destructor would end the process, so it stops here.
        try {
            show(lines);
        } catch (...) {
            // sys.stderr is gone or refuses: the lines are lost, the result is not.
        }
    }

    // Declared before `console`, and so destroyed after it: the vector the callback appends to
    // still exists while the struct lets go of the console.
    std::vector<std::string> lines;
    std::shared_ptr<cli::HostConsole> console =
        std::make_shared<cli::HostConsole>([this](std::string_view line) { lines.emplace_back(line); });
};

// Rebuilds the text of a message for errors and warnings, so (0.5, "freq 440") reads "0.5 freq
// 440". %g keeps six significant digits, so a time may be shown rounded; scheduling uses the
// double itself, not this text.
std::string message_text(const std::pair<double, std::string> &message) {
    char time[32];
    std::snprintf(time, sizeof time, "%g", message.first);
    return std::string(time) + " " + message.second;
}

// Frame f of row o lies at samples[o × frames + f]. render_arrays relies on this layout when it
// hands the vector to numpy as an outlets × frames array.
struct Rendered {
    std::vector<float> samples;  // outlet-major: outlets × frames
    std::int64_t frames = 0;
    int outlets = 0;
    std::vector<std::string> warnings;  // messages that come too late to be delivered
};

// Checks what can be judged from the job alone, before a runtime exists or a class is loaded.
// Channel and outlet numbers have to wait until the instance can be asked for its counts.
void check_job(const RenderJob &job) {
    cli::check_vector_size(job.vector_size, "vs");
    if (job.sampling_rate <= 0) throw UsageError("sr must be above 0");
    // Written as !(d > 0) rather than d <= 0 so that NaN is refused too, since a comparison with
    // NaN is false.
    if (job.duration && !(*job.duration > 0)) throw UsageError("duration must be above 0 seconds");
    if (!job.duration && job.inputs.empty())
        throw UsageError("nothing sets the length: give a duration or an input");
}

// Runs the job; called without the interpreter lock.
Rendered render(const RenderJob &job, KeptLines &kept) {
    const auto &console = kept.console;
    check_job(job);
    Runtime runtime({.sampling_rate = static_cast<float>(job.sampling_rate),
                     .vector_size = job.vector_size,
                     .search_path = job.search_path,
                     .console = console});
    cli::load_class(runtime, job.class_name);
    // The instance's id is known only once creation returns. The console is therefore given the
    // class name before that step and the id after it.
    console->introduce_next(job.class_name);
    const InstanceId id = cli::create_instance(runtime, job.class_name, cli::parse_arguments(job.arguments));
    console->name_instance(id, job.class_name);

    const int inlets = runtime.inlet_count(id);
    // Fewer channels than inlets is accepted: the loop below routes channel c to inlet c and
    // leaves the remaining inlets without an input. More channels than inlets is an error, as the
    // extra ones would have nowhere to go.
    if (static_cast<int>(job.inputs.size()) > inlets)
        throw UsageError("the inputs have " + std::to_string(job.inputs.size()) + " channels but " +
                         job.class_name + " has " + std::to_string(inlets) + " inlets");
    for (std::size_t c = 0; c < job.inputs.size(); ++c)
        runtime.route_input(static_cast<int>(c), id, static_cast<int>(c));

    // Asked of the created instance rather than of the class, after the creation arguments have
    // been applied.
    const int outlet_count = runtime.outlet_count(id);
    std::vector<int> outlets;
    if (job.outlets) {
        if (job.outlets->empty()) throw UsageError("outlets: give at least one outlet");
        outlets = *job.outlets;
    } else {
        for (int outlet = 0; outlet < outlet_count; ++outlet) outlets.push_back(outlet);
    }
    // Reached with an empty list only when the caller named no outlets and the instance has none,
    // since an empty list from the caller was refused above.
    if (outlets.empty()) throw UsageError(job.class_name + " has no signal outlets to write");
    for (int outlet : outlets)
        if (outlet < 0 || outlet >= outlet_count)
            throw UsageError("outlets: " + job.class_name + " has " + std::to_string(outlet_count) +
                             " outlet" + (outlet_count == 1 ? "" : "s") + " (0 to " +
                             std::to_string(outlet_count - 1) + "), not " + std::to_string(outlet));
    // Row o of the result is the o-th outlet asked for, so the caller's order is kept: outlets {2,
    // 0} put outlet 2 in row 0 and outlet 0 in row 1.
    for (std::size_t o = 0; o < outlets.size(); ++o)
        runtime.route_output(id, outlets[o], static_cast<int>(o));

    // Messages are parsed and bound before the runtime starts, so a bad one ends the job before a
    // single vector is computed. Binding needs the instance's id, which is why this comes after
    // creation.
    std::vector<std::pair<double, BoundMessage>> messages;
    for (const auto &message : job.messages) {
        const std::string prefix = "bad message '" + echo(message_text(message)) + "': ";
        if (!std::isfinite(message.first) || message.first < 0)
            throw UsageError(prefix + "the time must be a number of seconds, 0 or more");
        Message parsed;
        try {
            parsed = parse_message(message.second);
        } catch (const std::invalid_argument &bad) {
            // Rethrown as a usage error so that the text names the message at fault, through the
            // prefix, as well as the parser's reason.
            throw UsageError(prefix + bad.what());
        }
        BoundMessage bound;
        // An empty reason means that the message was bound; otherwise the string says why it was
        // not.
        if (const std::string reason = cli::bind_message_for(runtime, id, parsed, bound); !reason.empty())
            throw UsageError(prefix + reason);
        messages.emplace_back(message.first, std::move(bound));
    }

    Rendered result;
    const int vector_size = job.vector_size;
    // A given duration wins over the inputs: longer inputs are cut at that length and shorter ones
    // are followed by silence. Without one, the longest input sets the length, and inputs that are
    // all empty give zero frames, for which the block loop below never runs.
    if (job.duration) {
        result.frames = cli::frames_in(*job.duration, job.sampling_rate);
    } else {
        for (const auto &input : job.inputs) result.frames = std::max(result.frames, input.frames);
    }
    // Reads job.messages, because `messages` keeps only the bound form and not the text to quote.
    // A late message gives a warning rather than an error, and the render goes on.
    for (const auto &message : job.messages)
        if (cli::comes_after_last_vector(message.first, result.frames, job.sampling_rate, vector_size))
            result.warnings.push_back("message '" + echo(message_text(message)) +
                                      "' comes after the last vector starts and is not sent");
    result.outlets = static_cast<int>(outlets.size());
    result.samples.assign(static_cast<std::size_t>(result.outlets) * static_cast<std::size_t>(result.frames),
                          0);

    try {
        // The try covers start() alone. A RuntimeError thrown by a later call leaves this function
        // as it is and is turned into a Python error by the module's translator.
        runtime.start();
    } catch (const RuntimeError &refused) {
        cli::throw_refusal(refused);
    }
    // Scheduling is finished before the first process() call, so a message at time 0 is already
    // queued when the first vector runs. The bound messages are moved out, so `messages` must not
    // be used after this loop.
    for (auto &[time, bound] : messages) runtime.schedule(time, id, std::move(bound));

    // Block by block: an input is read where it lies while it covers the
    // block, else through a buffer padded with silence past its end.
    const std::int64_t block = vector_size * std::max(1, 4096 / vector_size);
    std::vector<std::vector<float>> padded(job.inputs.size(), std::vector<float>(block));
    std::vector<std::vector<float>> output(outlets.size(), std::vector<float>(block));
    std::vector<const float *> input_pointers(job.inputs.size());
    std::vector<float *> output_pointers;
    // The pointers are taken once and used for each block, so the vectors in `output` must not be
    // resized after this.
    for (auto &channel : output) output_pointers.push_back(channel.data());
    for (std::int64_t done = 0; done < result.frames;) {
        const std::int64_t count = std::min(block, result.frames - done);
        // Rounds up to whole vectors, the unit process() is given. With 5000 frames and vectors of
        // 64, the second block has count = 904, vectors = 967 / 64 = 15 and needed = 960. As
        // `block` is a multiple of the vector size, `needed` never exceeds the buffers.
        const std::int64_t vectors = (count + vector_size - 1) / vector_size;
        const std::int64_t needed = vectors * vector_size;
        for (std::size_t c = 0; c < job.inputs.size(); ++c) {
            const InputChannel &input = job.inputs[c];
            // Compared with `needed`, not `count`: the last vector may reach past the final frame,
            // and reading in place would then run off the end of the caller's array.
            if (input.frames >= done + needed) {
                input_pointers[c] = input.samples + done;
                continue;
            }
            // What is left of this input, from 0 once it has ended up to `needed`. An input of
            // 3000 frames in a first block of 4096 gives 3000 samples, and the fill then clears
            // the other 1096, which may hold samples of an earlier block.
            const std::int64_t have = std::clamp<std::int64_t>(input.frames - done, 0, needed);
            std::fill(std::copy_n(input.samples + done, have, padded[c].begin()), padded[c].end(), 0.0f);
            input_pointers[c] = padded[c].data();
        }
        runtime.process(input_pointers, output_pointers, vectors);
        // Copies `count` frames, not `needed`, so the surplus of a partly used last vector is
        // dropped: in the example of 5000 frames, 56 of the 960.
        for (std::size_t o = 0; o < outlets.size(); ++o)
            std::copy_n(output[o].begin(), count,
                        result.samples.begin() + static_cast<std::ptrdiff_t>(o * result.frames + done));
        done += count;
    }
    return result;
}

// Reads `inputs`: a sequence of 1-D arrays, or one 2-D array (channels ×
// frames). Float32 C-contiguous arrays are read in place; others are converted once.
std::vector<py::array_t<float, py::array::c_style>> input_arrays(const py::object &inputs) {
    std::vector<py::array_t<float, py::array::c_style>> arrays;
    if (inputs.is_none()) return arrays;
    // ensure() gives an empty array instead of raising when the object cannot be converted, so the
    // callers below test the result and raise an error that names the input.
    const auto as_floats = [](const py::handle &object) {
        return py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(object);
    };
    if (py::isinstance<py::array>(inputs) && inputs.cast<py::array>().ndim() == 2) {
        auto all = as_floats(inputs);
        if (!all) throw UsageError("inputs: a 2-D array must hold numbers (channels × frames)");
        // Each row is a view that holds a reference to the 2-D array, so the rows stay valid after
        // `all` goes out of scope. Rows of a C-contiguous array are contiguous themselves, as the
        // raw pointers taken in render_arrays require.
        for (py::ssize_t c = 0; c < all.shape(0); ++c)
            arrays.push_back(py::array_t<float, py::array::c_style>(all[py::int_(c)]));
        return arrays;
    }
    // Refused here because the loop below would take its single samples for channels and complain
    // about inputs[0], which would not tell the caller what is wrong.
    if (py::isinstance<py::array>(inputs) && inputs.cast<py::array>().ndim() == 1)
        throw UsageError(
            "inputs: give a list of 1-D arrays (one per inlet) or a 2-D array (channels × frames)");
    std::size_t index = 0;
    for (const py::handle item : inputs) {
        auto array = as_floats(item);
        if (!array || array.ndim() != 1)
            throw UsageError("inputs[" + std::to_string(index) + "]: give a 1-D array of numbers");
        arrays.push_back(array);
        ++index;
    }
    return arrays;
}

// Turns Python creation arguments into the words a user would type, for cli::parse_arguments to
// read. None gives no words, and a lone string is one word: it is not split at spaces, nor
// iterated letter by letter.
std::vector<std::string> words(const py::object &arguments) {
    std::vector<std::string> result;
    if (arguments.is_none()) return result;
    if (py::isinstance<py::str>(arguments)) return {arguments.cast<std::string>()};
    for (const py::handle item : arguments) {
        // Must come before the int test: Python's bool is a subclass of int, so True would
        // otherwise be written as "True" instead of "1".
        if (py::isinstance<py::bool_>(item)) {
            result.push_back(item.cast<bool>() ? "1" : "0");
        } else if (py::isinstance<py::int_>(item)) {
            result.push_back(py::str(item).cast<std::string>());
        } else if (py::isinstance<py::float_>(item)) {
            // Written so that the command line's reader takes it back as a float.
            const double value = item.cast<double>();
            char text[40];
            // 17 significant digits are enough for a double to be read back unchanged. The longest
            // such text, with sign, point and exponent, is 24 characters, so it fits.
            std::snprintf(text, sizeof text, "%.17g", value);
            std::string word = text;
            // %g drops the point of a whole number, so 2.0 comes out as "2" and would look like an
            // integer; it becomes "2.0". The letters in the set leave "1e+20", "inf" and "nan" as
            // they are.
            if (word.find_first_of(".eEn") == std::string::npos) word += ".0";
            result.push_back(word);
        } else {
            result.push_back(py::str(item).cast<std::string>());
        }
    }
    return result;
}

py::object render_arrays(const std::string &class_name, const py::object &arguments, const py::object &inputs,
                         int sampling_rate, int vector_size, const py::object &messages,
                         std::optional<double> duration, std::optional<std::vector<int>> outlets,
                         const std::vector<std::string> &search_path) {
    RenderJob job;
    job.class_name = class_name;
    job.arguments = words(arguments);
    // Must outlive the render() call: job.inputs holds bare pointers into these arrays, and for an
    // input that had to be converted this vector holds the only reference to the copy.
    const auto arrays = input_arrays(inputs);
    for (const auto &array : arrays) job.inputs.push_back({array.data(), array.shape(0)});
    job.sampling_rate = sampling_rate;
    job.vector_size = vector_size;
    if (!messages.is_none())
        for (const py::handle item : messages) {
            const auto pair = item.cast<py::tuple>();
            if (pair.size() != 2) throw UsageError("messages: give (time in seconds, text) pairs");
            job.messages.emplace_back(pair[0].cast<double>(), pair[1].cast<std::string>());
        }
    job.duration = duration;
    job.outlets = std::move(outlets);
    for (const auto &folder : search_path) job.search_path.emplace_back(folder);
    // Declared outside the unlocked block, so its destructor writes to sys.stderr after the lock
    // has been taken back, also when render() throws.
    KeptLines kept;
    Rendered rendered;
    {
        py::gil_scoped_release unlocked;
        rendered = render(job, kept);
    }
    // The samples move into the array without a copy.
    auto *owned = new std::vector<float>(std::move(rendered.samples));
    py::capsule free_samples(owned, [](void *samples) { delete static_cast<std::vector<float> *>(samples); });
    py::array_t<float> samples(
        {static_cast<py::ssize_t>(rendered.outlets), static_cast<py::ssize_t>(rendered.frames)},
        owned->data(), free_samples);
    return py::make_tuple(samples, rendered.warnings);
}

// A folder of its own in the system's temporary folder, removed with everything in it.
class ScratchFolder {
public:
    ScratchFolder() {
        // mkdtemp replaces the six X's in this string in place, which is why it needs a writable
        // buffer and why path_ is set only after it has succeeded.
        std::string pattern = (std::filesystem::temp_directory_path() / "tamberlyn-python-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw Failure("cannot make a temporary folder in '" +
                          std::filesystem::temp_directory_path().string() + "': " + std::strerror(errno));
        path_ = pattern;
    }
    ~ScratchFolder() {
        // The overload with an error code reports a failed removal there instead of throwing,
        // which a destructor must not do. A folder that cannot be removed is left behind.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Two copies would share one path, and the first to be destroyed would remove the folder under
    // the other.
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A sound as the commands take it: 1-D (one channel) or 2-D (channels × frames).
struct Sound {
    py::array_t<float, py::array::c_style> samples;
    bool one_dimensional = false;
    int channels() const { return one_dimensional ? 1 : static_cast<int>(samples.shape(0)); }
    // The last axis is time in both shapes: axis 0 of a 1-D array, axis 1 of a channels × frames
    // one.
    py::ssize_t frames() const { return samples.shape(samples.ndim() - 1); }
};

// Converts to contiguous float32 and checks the shape, so that write_sound can count on one or two
// dimensions with at least one channel and one frame. `what` is the parameter's name as the caller
// knows it, used to open the error text.
Sound sound_of(const py::object &object, const std::string &what) {
    auto samples = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(object);
    if (!samples || (samples.ndim() != 1 && samples.ndim() != 2))
        throw UsageError(what + ": give a 1-D array (one channel) or a 2-D array (channels × frames)");
    Sound sound{samples, samples.ndim() == 1};
    if (sound.channels() < 1 || sound.frames() < 1) throw UsageError(what + ": the array holds no sound");
    return sound;
}

// Writes a sound as a float WAV, exactly its samples; needs the interpreter lock only to read the array.
void write_sound(const Sound &sound, int sampling_rate, const std::filesystem::path &target) {
    std::vector<const float *> channels;
    // The samples are contiguous row by row, so channel c starts c × frames floats in: with 2 ×
    // 1000 samples, channel 1 starts at 1000.
    for (int c = 0; c < sound.channels(); ++c) channels.push_back(sound.samples.data() + c * sound.frames());
    cli::SoundWriter writer(target, sound.channels(), sampling_rate, cli::SampleFormat::float32,
                            sound.frames());
    writer.write(channels, sound.frames());
    writer.commit();
}

// Reads what a command wrote, as a channels × frames array.
py::array_t<float> read_sound(const std::filesystem::path &source) {
    cli::SoundReader reader(source);
    py::array_t<float> samples(
        {static_cast<py::ssize_t>(reader.channels()), static_cast<py::ssize_t>(reader.frames())});
    std::vector<float *> channels;
    // mutable_data(c) with one index on a 2-D array points at the start of row c, so the reader
    // fills the numpy array directly.
    for (int c = 0; c < reader.channels(); ++c) channels.push_back(samples.mutable_data(c));
    reader.read(channels, reader.frames());
    return samples;
}

// Tests whether the values were given, not what they are: a gain of 0 together with normalize is
// still refused. With neither, the gain is 0 dB and normalize stays unset.
cli::LevelSettings level_settings(std::optional<double> gain, std::optional<double> normalize) {
    if (gain && normalize) throw UsageError("give gain or normalize, not both");
    return {.gain_db = gain.value_or(0.0), .normalize_db = normalize};
}

// Gives a caller who passed a 1-D array a 1-D array back, as a view of row 0. If the command wrote
// several channels the result stays 2-D, so no channel is lost.
py::array shaped_like(py::array_t<float> samples, const Sound &like) {
    if (like.one_dimensional && samples.shape(0) == 1) return samples[py::int_(0)];
    return samples;
}

// Settings left as None keep the command's own defaults.
py::array stretch_sound(const py::object &input, int sampling_rate, double time, double pitch, bool formant,
                        std::optional<int> vector_size, std::optional<int> overlap, std::optional<int> winfac,
                        std::optional<std::pair<double, double>> band, std::optional<double> threshold,
                        std::optional<double> gain, std::optional<double> normalize,
                        const std::vector<std::string> &search_path) {
    const Sound sound = sound_of(input, "x");
    if (sampling_rate <= 0) throw UsageError("sr must be above 0");
    cli::StretchRequest request;
    cli::StretchSettings &settings = request.settings;
    settings.time = time;
    settings.pitch = pitch;
    settings.formant = formant;
    settings.vector_size = vector_size;
    settings.overlap = overlap.value_or(settings.overlap);
    settings.winfac = winfac.value_or(settings.winfac);
    if (band) {
        settings.low_hz = band->first;
        settings.high_hz = band->second;
    }
    settings.threshold = threshold.value_or(settings.threshold);
    request.levels = level_settings(gain, normalize);
    request.extra_search_path.assign(search_path.begin(), search_path.end());
    // Declared before `scratch` and so destroyed after it: the folder is removed first, then the
    // kept lines are shown, on success and on failure alike.
    KeptLines kept;
    const ScratchFolder scratch;
    request.input = scratch / "in.wav";
    request.output = scratch / "out.wav";
    {
        py::gil_scoped_release unlocked;
        write_sound(sound, sampling_rate, request.input);
        cli::stretch(request, kept.console);
    }
    // Runs with the lock held again, since it creates a numpy array, and before `scratch` is
    // destroyed, since the output file lies in that folder.
    return shaped_like(read_sound(request.output), sound);
}

py::array cross_sounds(const py::object &driver_input, const py::object &filter_input, int sampling_rate,
                       std::optional<int> vector_size, std::optional<int> overlap, std::optional<int> winfac,
                       std::optional<double> threshold, std::optional<double> gain,
                       std::optional<double> normalize, const std::vector<std::string> &search_path) {
    const Sound driver = sound_of(driver_input, "driver");
    const Sound filter = sound_of(filter_input, "filter");
    if (sampling_rate <= 0) throw UsageError("sr must be above 0");
    cli::CrossRequest request;
    cli::CrossSettings &settings = request.settings;
    settings.vector_size = vector_size.value_or(settings.vector_size);
    settings.overlap = overlap.value_or(settings.overlap);
    settings.winfac = winfac.value_or(settings.winfac);
    settings.threshold = threshold.value_or(settings.threshold);
    request.levels = level_settings(gain, normalize);
    // True when either value was given, even a gain of 0, so the command can tell an explicit 0 dB
    // from no request, which request.levels alone would show as the same gain.
    request.levels_asked = gain || normalize;
    request.extra_search_path.assign(search_path.begin(), search_path.end());
    KeptLines kept;
    const ScratchFolder scratch;
    request.driver = scratch / "driver.wav";
    request.filter = scratch / "filter.wav";
    request.output = scratch / "out.wav";
    {
        py::gil_scoped_release unlocked;
        write_sound(driver, sampling_rate, request.driver);
        write_sound(filter, sampling_rate, request.filter);
        cli::cross(request, kept.console);
    }
    // The driver alone decides between a 1-D and a 2-D result; the shape of the filter has no say.
    return shaped_like(read_sound(request.output), driver);
}

// The class's description: ports, messages and what their arguments mean.
py::dict describe(const std::string &class_name, const py::object &arguments,
                  const std::vector<std::string> &search_path) {
    std::vector<std::filesystem::path> folders(search_path.begin(), search_path.end());
    KeptLines kept;
    // An instance is really created, because port counts and port texts are asked of an instance.
    // Nothing is started or processed. `kept` is declared first, so it outlives the runtime that
    // writes to its console.
    Runtime runtime({.search_path = folders, .console = kept.console});
    const ClassInfo &info = cli::load_class(runtime, class_name);
    kept.console->introduce_next(class_name);
    const InstanceId id = cli::create_instance(runtime, class_name, cli::parse_arguments(words(arguments)));
    const auto ports = [&](int kind, int count) {
        py::list list;
        for (int index = 0; index < count; ++index) list.append(runtime.assist(id, kind, index));
        return list;
    };
    const ObjectDescription *description = info.description;
    const auto argument_dicts = [&](std::string_view message) {
        py::list list;
        if (description == nullptr) return list;
        for (int32_t i = 0; i < description->argument_count; ++i) {
            const ArgumentDescription &argument = description->arguments[i];
            // Creation arguments carry a null or empty message name, so argument_dicts("")
            // collects those and a message's name collects its own. The null test comes first
            // because a string_view cannot be built from a null pointer.
            if (std::string_view(argument.message ? argument.message : "") != message) continue;
            py::dict entry;
            // pybind11 turns a null C string into None, so a missing text is replaced by "" to
            // keep these entries strings.
            entry["name"] = argument.name ? argument.name : "";
            entry["unit"] = argument.unit ? argument.unit : "";
            entry["range"] = argument.range ? argument.range : "";
            entry["default"] = argument.default_value ? argument.default_value : "";
            entry["text"] = argument.text ? argument.text : "";
            list.append(entry);
        }
        return list;
    };
    py::list messages;
    for (const Binding &binding : info.bindings) {
        py::dict entry;
        entry["name"] = binding.name;
        entry["arguments"] = argument_dicts(binding.name);
        entry["rebuilds_buffers"] = rebuilds_buffers(description, binding.name.c_str()) != 0;
        messages.append(entry);
    }
    py::dict result;
    result["name"] = info.name;
    result["file"] = info.file.string();
    result["inlets"] = ports(ASSIST_INLET, runtime.inlet_count(id));
    result["outlets"] = ports(ASSIST_OUTLET, runtime.outlet_count(id));
    result["arguments"] = argument_dicts("");
    result["messages"] = messages;
    return result;
}

// Python's extension modules load with local symbols, and with them the
// runtime library; the plug-ins the runtime loads resolve the contract's
// symbols globally, so the runtime's are made global once.
void make_runtime_symbols_global() {
    Dl_info where{};
    // The function's address serves only to ask the loader which file it was loaded from; it is
    // not called.
    if (dladdr(reinterpret_cast<void *>(&first_sample_at), &where) == 0 || where.dli_fname == nullptr)
        throw std::runtime_error("tamberlyn: cannot find the runtime library");
    // RTLD_NOLOAD opens no second copy: it finds the library already in memory, and RTLD_GLOBAL
    // then widens the visibility of its symbols. The handle is not closed, so the library stays
    // loaded.
    if (dlopen(where.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL) == nullptr)
        throw std::runtime_error(std::string("tamberlyn: cannot share the runtime's symbols: ") + dlerror());
}

}  // namespace

PYBIND11_MODULE(_tamberlyn, module) {
    // Comes first, since classes loaded later look up the runtime's symbols globally. An exception
    // here makes the import fail, rather than a later call.
    make_runtime_symbols_global();
    register_builtins();
    // An exception of another type passes through the handlers and leaves the translator, upon
    // which pybind11 tries the next one. Its standard translations therefore keep working.
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const UsageError &usage) {
            PyErr_SetString(PyExc_ValueError, usage.what());
        } catch (const Failure &failure) {
            PyErr_SetString(PyExc_RuntimeError, failure.what());
        } catch (const RuntimeError &refused) {
            PyErr_SetString(PyExc_RuntimeError, refused.what());
        }
    });
    module.doc() = "The compiled half of tamberlyn: use the functions of the tamberlyn package.";
    // No argument has a default in these definitions, so a Python caller must pass them all, with
    // None for an optional one that is left out.
    module.def("render", &render_arrays, py::arg("cls"), py::arg("args"), py::arg("inputs"), py::arg("sr"),
               py::arg("vs"), py::arg("messages"), py::arg("duration"), py::arg("outlets"),
               py::arg("search_path"));
    module.def("stretch", &stretch_sound, py::arg("x"), py::arg("sr"), py::arg("time"), py::arg("pitch"),
               py::arg("formant"), py::arg("vs"), py::arg("overlap"), py::arg("winfac"), py::arg("band"),
               py::arg("threshold"), py::arg("gain"), py::arg("normalize"), py::arg("search_path"));
    module.def("cross", &cross_sounds, py::arg("driver"), py::arg("filter"), py::arg("sr"), py::arg("vs"),
               py::arg("overlap"), py::arg("winfac"), py::arg("threshold"), py::arg("gain"),
               py::arg("normalize"), py::arg("search_path"));
    module.def("info", &describe, py::arg("cls"), py::arg("args"), py::arg("search_path"));
}

}  // namespace tamberlyn::python
