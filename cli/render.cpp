/*
 * Renders one instance of a class to a sound file, offline. The request is checked from cheap to
 * costly: options and message texts first, then input files and their rate, then the class, its
 * instance and its channel counts. Only after that are the output and the optional picture opened,
 * as pending files. The stream then runs, and both files are put in place together at the end, so
 * an exception on the way leaves neither under its final name.
 */
#include "cli/render.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

#include "cli/errors.h"
#include "cli/loading.h"
#include "cli/output_report.h"
#include "cli/stream.h"
#include "runtime/runtime.h"

namespace tamberlyn::cli {

namespace {

constexpr int default_sampling_rate = 44100;

struct TimedMessage {
    std::string text;  // as given, for error lines
    double time;
    Message message;
    BoundMessage bound;  // resolved for the instance
};

// Splits the text at the first blank after the time. For "0.5 1:500" the time is "0.5" and the
// rest, " 1:500", goes to the message parser. The bound part stays empty until the instance
// exists.
TimedMessage parse_timed_message(const std::string &text) {
    const std::string prefix = "bad --at '" + echo(text) + "': ";
    const std::size_t start = text.find_first_not_of(" \t");
    const std::size_t blank = text.find_first_of(" \t", start);
    // A text of blanks only has no start, and "0.5" alone has no blank after it; both are refused
    // here, before substr could be given a bad position.
    if (start == std::string::npos || blank == std::string::npos)
        throw UsageError(prefix + "give a time in seconds and a message, e.g. '0.5 1:500'");
    Value time;
    try {
        time = parse_value(std::string_view(text).substr(start, blank - start));
    } catch (const std::invalid_argument &bad) {
        throw UsageError(prefix + bad.what());
    }
    // Stays at -1 when the value is neither an integer nor a double, so the check below refuses a
    // word as it does a negative time.
    double seconds = -1;
    if (const auto *i = std::get_if<std::int32_t>(&time)) seconds = *i;
    if (const auto *d = std::get_if<double>(&time)) seconds = *d;
    if (seconds < 0) throw UsageError(prefix + "the time must be a number of seconds, 0 or more");
    try {
        return {text, seconds, parse_message(std::string_view(text).substr(blank)), {}};
    } catch (const std::invalid_argument &bad) {
        throw UsageError(prefix + bad.what());
    }
}

std::string quoted(const std::filesystem::path &path) { return "'" + path.string() + "'"; }

// The rate all inputs share, checked against a requested one.
int common_sampling_rate(const std::vector<std::unique_ptr<SoundReader>> &readers, std::optional<int> requested) {
    // Without inputs nothing constrains the rate: the requested one is used, or else 44100.
    if (readers.empty()) return requested.value_or(default_sampling_rate);
    const SoundReader &first = *readers.front();
    // Comparing each reader with the first is enough to show that all agree, and lets the error
    // name the two files that differ.
    for (const auto &reader : readers)
        if (reader->sampling_rate() != first.sampling_rate())
            throw UsageError("inputs differ in sampling rate: " + quoted(first.path()) + " has " +
                             std::to_string(first.sampling_rate()) + " Hz, " + quoted(reader->path()) + " " +
                             std::to_string(reader->sampling_rate()) + " Hz (resample them first)");
    if (requested && *requested != first.sampling_rate())
        throw UsageError("--sr " + std::to_string(*requested) + " differs from the inputs' " +
                         std::to_string(first.sampling_rate()) + " Hz (inputs are not resampled)");
    return first.sampling_rate();
}

}  // namespace

void check_vector_size(int vector_size, const std::string &what) {
    // A power of two shares no bit with the number below it: 64 & 63 is 0, but 48 & 47 is 32. The
    // lower bound is needed as well, since 0 would pass the bit test.
    if (vector_size < 1 || vector_size > max_vector_size || (vector_size & (vector_size - 1)) != 0)
        throw UsageError(what + " must be a power of two from 1 to " + std::to_string(max_vector_size));
}

void render(const RenderRequest &request, const std::shared_ptr<HostConsole> &console) {
    check_vector_size(request.vector_size, "--vs");
    if (request.sampling_rate && *request.sampling_rate <= 0) throw UsageError("--sr must be above 0");
    // The negated form also refuses NaN, which a plain test for 0 or less would let through.
    if (request.duration && !(*request.duration > 0)) throw UsageError("--duration must be above 0 seconds");
    std::vector<TimedMessage> messages;
    for (const auto &text : request.messages) messages.push_back(parse_timed_message(text));
    // The picture's options and target are checked against the inputs and the output before any
    // rendering, so a bad choice does not cost a full run.
    if (request.picture) {
        check_spectrogram_options(request.picture->options);
        std::vector<std::filesystem::path> sounds = request.inputs;
        sounds.push_back(request.output);
        check_picture_target(request.picture->target, sounds, std::span(&request.output, 1));
    }

    // Held through pointers, because the stream inputs below keep the readers' addresses until the
    // run is over.
    std::vector<std::unique_ptr<SoundReader>> readers;
    for (const auto &input : request.inputs) readers.push_back(std::make_unique<SoundReader>(input));
    const int sampling_rate = common_sampling_rate(readers, request.sampling_rate);
    if (request.picture) picture_scale(request.picture->options, sampling_rate);

    const auto search_path = search_path_with(request.extra_search_path);
    Runtime runtime({.sampling_rate = static_cast<float>(sampling_rate),
                     .vector_size = request.vector_size,
                     .search_path = search_path,
                     .in_place = request.in_place,
                     .console = console});
    load_class(runtime, request.class_name);
    const std::vector<Value> arguments = parse_arguments(request.arguments);
    const InstanceId id = create_instance(runtime, request.class_name, arguments);

    int input_channels = 0;
    for (const auto &reader : readers) input_channels += reader->channels();
    // Fewer channels than inlets is allowed, and the remaining inlets then get no route.
    if (input_channels > runtime.inlet_count(id))
        throw UsageError("the inputs have " + std::to_string(input_channels) + " channels but " +
                         request.class_name + " has " + std::to_string(runtime.inlet_count(id)) + " inlets");
    if (runtime.outlet_count(id) == 0) throw UsageError(request.class_name + " has no signal outlets to write");
    // Binding needs the instance, so it comes later than parsing, yet still before any output is
    // opened.
    for (auto &timed : messages)
        if (const std::string reason = bind_message_for(runtime, id, timed.message, timed.bound); !reason.empty())
            throw UsageError("bad --at '" + echo(timed.text) + "': " + reason);

    // A given duration wins over the files; without one the longest input sets the length. Files
    // of 1000 and 3000 frames give 3000.
    std::int64_t frames = 0;
    if (request.duration) {
        frames = frames_in(*request.duration, sampling_rate);
    } else if (readers.empty()) {
        throw UsageError("nothing sets the length: give --duration or an --in file");
    } else {
        for (const auto &reader : readers) frames = std::max(frames, reader->frames());
    }

    std::vector<StreamInput> inputs;
    int channel = 0;
    // The channels of all files are numbered in one sequence, each going to the inlet of the same
    // number. A stereo file followed by a mono one fills inlets 0 and 1, then 2.
    for (const auto &reader : readers) {
        inputs.push_back({reader.get(), channel});
        for (int c = 0; c < reader->channels(); ++c, ++channel) runtime.route_input(channel, id, channel);
    }
    for (int outlet = 0; outlet < runtime.outlet_count(id); ++outlet) runtime.route_output(id, outlet, outlet);
    const double last_start = last_vector_start(frames, sampling_rate, request.vector_size);
    // A late message only draws a warning and is scheduled all the same. Its bound form is moved
    // out here, so this has to be its last use. An empty run has a negative last start, which the
    // warning shows as 0.
    for (auto &timed : messages) {
        if (comes_after_last_vector(timed.time, frames, sampling_rate, request.vector_size))
            std::fprintf(stderr, "tamberlyn: warning: --at '%s' comes after the last vector starts (%g s) and is not sent\n",
                         echo(timed.text).c_str(), std::max(last_start, 0.0));
        runtime.schedule(timed.time, id, std::move(timed.bound));
    }

    // From here on temporaries may exist on disk. They belong to the writer and the picture, whose
    // destruction removes what was not committed.
    SoundWriter writer(request.output, runtime.outlet_count(id), sampling_rate, request.format, frames);
    std::optional<PictureWriter> picture;
    if (request.picture) {
        picture.emplace(request.picture->target);
        if (request.picture->with_inputs && request.inputs.empty())
            std::fprintf(stderr, "tamberlyn: warning: --spectrogram-input: there are no input files; "
                                 "the picture shows the output only\n");
    }
    try {
        runtime.start();
    } catch (const RuntimeError &refused) {
        throw_refusal(refused);
    }
    const StreamOutput output{&writer, 0};
    run_stream(runtime, inputs, std::span(&output, 1), frames, *console);
    // The sound has to be complete before the picture reads it back and before the commit.
    writer.finish();
    std::vector<PendingFile *> written = {&writer.pending()};
    if (picture) {
        std::vector<PicturedSound> pictured_inputs;
        if (request.picture->with_inputs)
            for (const auto &input : request.inputs) pictured_inputs.push_back({input, input});
        // The output is still pending, so the picture is given its contents separately from the
        // name it will have; the inputs are read from their own paths.
        const PicturedSound pictured_output{request.output, writer.pending().contents()};
        picture_sound_files(pictured_inputs, std::span(&pictured_output, 1), *picture, request.picture->options);
        written.push_back(&picture->pending());
    }
    // Nothing appears under a final name until both the sound and the picture are finished. The
    // report follows, so its warnings concern a file that is in place.
    commit_together(written);
    report_written_sounds(std::span(&writer.written(), 1), std::cerr);
}

}  // namespace tamberlyn::cli
