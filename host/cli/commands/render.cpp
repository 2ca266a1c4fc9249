#include "host/cli/commands/render.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

#include "host/cli/errors.h"
#include "host/cli/files/file_formats.h"
#include "host/cli/loading.h"
#include "host/cli/files/output_report.h"
#include "host/cli/files/stream.h"
#include "host/runtime/runtime.h"

namespace tamberlyn::cli {

namespace {

// Used only when there is neither an input file nor a requested rate.
constexpr int default_sampling_rate = 44100;

// Parsing fills the text, time and message; the bound form stays empty until render() has an
// instance to bind against.
struct TimedMessage {
    std::string text;  // as given, for error lines
    double time;
    Message message;
    BoundMessage bound;  // resolved for the instance
};

// Splits at the first blank after the time, so '0.5 1:500' gives the time 0.5 and the message text
// ' 1:500'. Leading blanks are skipped. Parse errors from either half are rethrown as UsageError
// with the whole argument quoted.
TimedMessage parse_timed_message(const std::string &text) {
    const std::string prefix = "bad --at '" + echo(text) + "': ";
    const std::size_t start = text.find_first_not_of(" \t");
    const std::size_t blank = text.find_first_of(" \t", start);
    // An empty or all-blank text leaves both positions at npos, and a time with nothing after it
    // leaves the second there, so this test must come before the substr calls.
    if (start == std::string::npos || blank == std::string::npos)
        throw UsageError(prefix + "give a time in seconds and a message, e.g. '0.5 1:500'");
    Value time;
    try {
        time = parse_value(std::string_view(text).substr(start, blank - start));
    } catch (const std::invalid_argument &bad) {
        throw UsageError(prefix + bad.what());
    }
    // The -1 survives when the parsed value is neither an integer nor a double, so a word in place
    // of the time meets the same refusal as a negative number.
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

// The run's rate: the one asked for, else the first input's; every input
// at another rate is resampled to it, with a line saying so.
int run_sampling_rate(std::span<SoundReader *const> readers, std::optional<int> requested) {
    if (readers.empty()) return requested.value_or(default_sampling_rate);
    const int rate = requested.value_or(readers.front()->sampling_rate());
    for (SoundReader *reader : readers) match_sampling_rate(*reader, rate);
    return rate;
}

// The limit of six digits keeps the value at 999999 or below, so the std::stoi calls in
// parse_input_route cannot overflow. An empty text is not a number.
bool all_digits(std::string_view text) {
    return !text.empty() && text.size() <= 6 &&
           text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The inlets that take a plain signal, in order: those its description gives
// the signal role; controls (signal or number) and inlets of no stated role
// are left to --in FILE@INLET.
std::vector<int> plain_signal_inlets(Runtime &runtime, InstanceId id) {
    const ObjectDescription *description = runtime.class_of(id).description;
    std::vector<int> plain;
    for (int inlet = 0; inlet < runtime.inlet_count(id); ++inlet)
        if (port_role(description, ASSIST_INLET, inlet) == PORT_ROLE_SIGNAL) plain.push_back(inlet);
    return plain;
}

// One file's channel and the inlet it feeds, for every instance.
struct Feed {
    std::size_t reader;  // index into the readers
    int channel;         // of that file, from 0
    int inlet;
    const InputRoute *route;  // the --in it comes from, for error lines
};

std::string list_ports(const std::vector<int> &ports) {
    std::string text;
    for (int port : ports) text += (text.empty() ? "" : ",") + std::to_string(port);
    return text;
}

// A class that fills its store from inlet 0 tells when it is full on a
// record-sync outlet 1.
void check_store_fill(Runtime &runtime, InstanceId id, const std::string &class_name) {
    if (runtime.outlet_count(id) < 2 ||
        port_role(runtime.class_of(id).description, ASSIST_OUTLET, 1) != PORT_ROLE_RECORD_SYNC)
        throw UsageError("--fill-store: " + class_name +
                         " has no record-sync outlet 1 that tells when its store "
                         "is full (quellory~ has)");
}

// Records `fill` into every instance's store before the render begins: a
// bang, then the file (silence past its end) into inlet 0, vector by vector,
// until every record-sync outlet reads 1. A store of any length fills; one
// whose record sync stops moving (an object that went silent) never will,
// which ends the fill with a line. What the instances output meanwhile is
// not written. Returns the time this took, in seconds of audio.
double fill_stores(Runtime &runtime, const std::vector<InstanceId> &ids, SoundReader &fill, int input_channel,
                   int sync_channel) {
    const int vector_size = runtime.vector_size();
    const auto instances = static_cast<int>(ids.size());
    std::vector<std::vector<float>> samples(static_cast<std::size_t>(fill.channels()),
                                            std::vector<float>(vector_size));
    std::vector<std::vector<float>> sync(ids.size(), std::vector<float>(vector_size));
    std::vector<float *> reading;
    for (auto &channel : samples) reading.push_back(channel.data());
    std::vector<const float *> inputs(static_cast<std::size_t>(input_channel), nullptr);
    for (const auto &channel : samples) inputs.push_back(channel.data());
    std::vector<float *> outputs(static_cast<std::size_t>(sync_channel), nullptr);
    for (auto &channel : sync) outputs.push_back(channel.data());
    for (const InstanceId id : ids) runtime.send(id, Message::bang());
    // A recording store moves its record sync at least every few vectors
    // (its float steps are never coarser); ten seconds without a move is a stop.
    const std::int64_t stalled_after =
        std::max<std::int64_t>(4096, static_cast<std::int64_t>(10.0 * runtime.sampling_rate()) / vector_size);
    std::vector<float> last(ids.size(), -1.0f);
    for (std::int64_t still = 0;; ++still) {
        if (interrupt_requested()) throw Failure("interrupted; nothing was written");
        fill.read(reading, vector_size);
        runtime.process(inputs, outputs, 1);
        int full = 0;
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const float value = sync[k].back();
            full += value >= 1.0f ? 1 : 0;
            if (value != last[k]) still = -1;
            last[k] = value;
        }
        if (full == instances) return runtime.time();
        if (still >= stalled_after)
            throw Failure(
                "--fill-store: the store stopped filling from " + quoted(fill.path()) + " at " +
                std::to_string(static_cast<int>(100.0f * *std::min_element(last.begin(), last.end()))) +
                " % (is it muted, or out of memory?)");
    }
}

// The settings that need no file or class to check.
void check_settings(const RenderRequest &request) {
    check_vector_size(request.vector_size, "--vs");
    if (request.sampling_rate && *request.sampling_rate <= 0) throw UsageError("--sr must be above 0");
    if (request.duration && !(*request.duration > 0)) throw UsageError("--duration must be above 0 seconds");
    if (const std::string refused = level_refusal(request.levels, "--"); !refused.empty())
        throw UsageError(refused);
}

std::vector<TimedMessage> parse_timed_messages(const RenderRequest &request) {
    std::vector<TimedMessage> messages;
    for (const auto &text : request.messages) messages.push_back(parse_timed_message(text));
    return messages;
}

// The routes in order (--in values, then those of other commands) and every
// file they and the store fill read, each once, in order.
struct RenderInputs {
    std::vector<InputRoute> routes;
    std::vector<std::filesystem::path> files;
};

RenderInputs gather_inputs(const RenderRequest &request) {
    RenderInputs inputs;
    for (const auto &text : request.inputs) inputs.routes.push_back(parse_input_route(text));
    inputs.routes.insert(inputs.routes.end(), request.routes.begin(), request.routes.end());
    const auto add_file = [&inputs](const std::filesystem::path &file) {
        if (std::find(inputs.files.begin(), inputs.files.end(), file) == inputs.files.end())
            inputs.files.push_back(file);
    };
    for (const auto &route : inputs.routes) add_file(route.file);
    if (request.fill_store) add_file(*request.fill_store);
    if (request.each_channel && inputs.routes.empty()) throw UsageError("--each-channel needs an --in file");
    return inputs;
}

void check_picture_request(const RenderRequest &request, const RenderInputs &inputs) {
    if (!request.picture) return;
    check_spectrogram_options(request.picture->options);
    std::vector<std::filesystem::path> sounds = inputs.files;
    sounds.push_back(request.output);
    check_picture_target(request.picture->target, sounds, std::span(&request.output, 1));
}

// One reader per route (a file routed twice is read twice), and the store fill's.
struct OpenInputs {
    std::vector<std::unique_ptr<SoundReader>> readers;
    std::unique_ptr<SoundReader> fill;

    // The inputs in order, then the store's file: what the run's rate is chosen from.
    std::vector<SoundReader *> rated() const {
        std::vector<SoundReader *> all;
        for (const auto &reader : readers) all.push_back(reader.get());
        if (fill) all.push_back(fill.get());
        return all;
    }
    // The channels route r carries: its one channel, else all of its file's.
    int carried(const InputRoute &route, std::size_t r) const {
        return route.channel ? 1 : readers[r]->channels();
    }
};

OpenInputs open_inputs(const RenderRequest &request, const RenderInputs &inputs) {
    OpenInputs files;
    for (const auto &route : inputs.routes)
        files.readers.push_back(std::make_unique<SoundReader>(route.file));
    for (std::size_t r = 0; r < inputs.routes.size(); ++r) {
        const int channels = files.readers[r]->channels();
        if (inputs.routes[r].channel && *inputs.routes[r].channel >= channels)
            throw UsageError("bad --in '" + inputs.routes[r].text + "': the file has " +
                             std::to_string(channels) + " channel" + (channels == 1 ? "" : "s"));
    }
    if (request.fill_store) files.fill = std::make_unique<SoundReader>(*request.fill_store);
    return files;
}

// Creates instances `from` to `count` - 1 of the class; lines they post name
// the class, and with several the channel.
std::vector<InstanceId> create_instances(Runtime &runtime, HostConsole &console,
                                         const std::string &class_name, const std::vector<Value> &arguments,
                                         int count, int from = 0) {
    std::vector<InstanceId> ids;
    for (int k = from; k < count; ++k) {
        const std::string label = k == 0 ? "" : "channel " + std::to_string(k + 1);
        if (label.empty()) {
            console.introduce_next(class_name);
            ids.push_back(create_instance(runtime, class_name, arguments));
            console.name_instance(ids.back(), class_name);
        } else {
            console.introduce_next(class_name, label);
            ids.push_back(create_instance(runtime, class_name, arguments));
            console.name_instance(ids.back(), class_name, label);
        }
    }
    return ids;
}

// How many instances run: one, or one per channel.
struct InstancePlan {
    bool per_channel;
    int instances;
};

// The default rule: the channels of the inputs without an inlet take the
// plain signal inlets in turn; when they are more than those inlets, one
// instance runs per channel (as --each-channel asks), each route taking
// one inlet. A store's file of several channels fills one store per instance.
InstancePlan plan_instances(const RenderRequest &request, const RenderInputs &inputs, const OpenInputs &files,
                            const std::vector<int> &plain_inlets) {
    const auto &routes = inputs.routes;
    int default_channels = 0;
    int default_routes = 0;
    for (std::size_t r = 0; r < routes.size(); ++r)
        if (!routes[r].inlet) {
            default_channels += files.carried(routes[r], r);
            ++default_routes;
        }
    const bool per_channel = request.each_channel ||
                             default_channels > static_cast<int>(plain_inlets.size()) ||
                             (files.fill && files.fill->channels() > 1);
    int instances = 1;
    if (per_channel) {
        for (std::size_t r = 0; r < routes.size(); ++r)
            if (!routes[r].channel) instances = std::max(instances, files.readers[r]->channels());
        if (files.fill) instances = std::max(instances, files.fill->channels());
        const auto check_carried = [instances](const std::filesystem::path &file, int carried) {
            if (carried != 1 && carried != instances)
                throw UsageError(quoted(file) + " has " + std::to_string(carried) + " channels, others " +
                                 std::to_string(instances) +
                                 " (one instance runs per channel: each input needs one channel or as "
                                 "many as the others)");
        };
        for (std::size_t r = 0; r < routes.size(); ++r)
            check_carried(routes[r].file, files.carried(routes[r], r));
        if (files.fill) check_carried(files.fill->path(), files.fill->channels());
    }
    const int placed = per_channel ? default_routes : default_channels;
    if (placed > static_cast<int>(plain_inlets.size()))
        throw UsageError("the inputs take " + std::to_string(placed) + " signal inlet" +
                         (placed == 1 ? "" : "s") + " but " + request.class_name + " has " +
                         std::to_string(plain_inlets.size()) +
                         " (route channels to inlets with --in FILE:CHANNEL@INLET)");
    return {per_channel, instances};
}

// Which channel of which file feeds which inlet. With one instance per
// channel a route's channels are spread over the instances, so it takes one inlet.
// An inlet past the class's is left for the runtime to refuse when the
// channels are routed.
std::vector<Feed> plan_feeds(const RenderInputs &inputs, const OpenInputs &files, const InstancePlan &plan,
                             const std::vector<int> &plain_inlets) {
    std::vector<Feed> feeds;
    std::size_t next_plain = 0;
    for (std::size_t r = 0; r < inputs.routes.size(); ++r) {
        const InputRoute &route = inputs.routes[r];
        const int width = plan.per_channel ? 1 : files.carried(route, r);
        for (int c = 0; c < width; ++c) {
            const int inlet = route.inlet ? *route.inlet + c : plain_inlets[next_plain++];
            // -1: instance k's own channel
            const int channel = plan.per_channel ? route.channel.value_or(-1) : route.channel.value_or(c);
            feeds.push_back({r, channel, inlet, &route});
        }
    }
    return feeds;
}

// The outlets written, in order: those asked for, else every one.
std::vector<int> chosen_outlets(const RenderRequest &request, Runtime &runtime, InstanceId id) {
    const int count = runtime.outlet_count(id);
    std::vector<int> outlets = request.outlets;
    if (outlets.empty())
        for (int outlet = 0; outlet < count; ++outlet) outlets.push_back(outlet);
    if (outlets.empty()) throw UsageError(request.class_name + " has no signal outlets to write");
    for (int outlet : outlets)
        if (outlet < 0 || outlet >= count)
            throw UsageError("--outlets " + list_ports(request.outlets) + ": " + request.class_name +
                             " has " + std::to_string(count) + " outlet" + (count == 1 ? "" : "s") +
                             " (0 to " + std::to_string(count - 1) + ")");
    return outlets;
}

void bind_messages(std::vector<TimedMessage> &messages, Runtime &runtime, InstanceId id) {
    for (auto &timed : messages)
        if (const std::string reason = bind_message_for(runtime, id, timed.message, timed.bound);
            !reason.empty())
            throw UsageError("bad --at '" + echo(timed.text) + "': " + reason);
}

// Frames to render: --duration's, else the longest input's.
std::int64_t render_length(const RenderRequest &request, const OpenInputs &files, int sampling_rate) {
    if (request.duration) return frames_in(*request.duration, sampling_rate);
    if (files.readers.empty()) throw UsageError("nothing sets the length: give --duration or an --in file");
    std::int64_t frames = 0;
    for (const auto &reader : files.readers) frames = std::max(frames, reader->frames());
    return frames;
}

// The runtime's external channels: each reader's channels in turn in, the
// chosen outlets out.
struct RoutedChannels {
    std::vector<StreamInput> inputs;
    int input_channels = 0;   // the readers' channels; the store fill's follow
    int output_channels = 0;  // written; the record-sync outlets follow
};

RoutedChannels route_channels(Runtime &runtime, const std::vector<InstanceId> &ids, const OpenInputs &files,
                              const std::vector<Feed> &feeds, const std::vector<int> &outlets) {
    RoutedChannels routed;
    std::vector<int> first_channel;
    for (const auto &reader : files.readers) {
        routed.inputs.push_back({reader.get(), routed.input_channels});
        first_channel.push_back(routed.input_channels);
        routed.input_channels += reader->channels();
    }
    const auto instances = static_cast<int>(ids.size());
    for (const Feed &feed : feeds)
        for (int k = 0; k < instances; ++k) {
            const int file_channel =
                feed.channel >= 0 ? feed.channel : (files.readers[feed.reader]->channels() == 1 ? 0 : k);
            try {
                runtime.route_input(first_channel[feed.reader] + file_channel, ids[k], feed.inlet);
            } catch (const RuntimeError &refused) {
                if (refused.kind() != RuntimeErrorKind::bad_port) throw;
                throw UsageError("bad --in '" + feed.route->text + "': " + refused.what());
            }
        }
    // Outlet-major: every instance's first chosen outlet, then every instance's next one.
    routed.output_channels = static_cast<int>(outlets.size()) * instances;
    for (std::size_t o = 0; o < outlets.size(); ++o)
        for (int k = 0; k < instances; ++k)
            runtime.route_output(ids[k], outlets[o], static_cast<int>(o) * instances + k);
    return routed;
}

// The store fill's file feeds inlet 0 through channels after the inputs'; the
// record-sync outlets go to channels after the written ones.
void route_store_fill(Runtime &runtime, const std::vector<InstanceId> &ids, const std::string &class_name,
                      const SoundReader &fill, const RoutedChannels &routed) {
    check_store_fill(runtime, ids.front(), class_name);
    for (int k = 0; k < static_cast<int>(ids.size()); ++k) {
        runtime.route_input(routed.input_channels + (fill.channels() == 1 ? 0 : k), ids[k], 0);
        runtime.route_output(ids[k], 1, routed.output_channels + k);
    }
}

void warn_of_late_messages(const std::vector<TimedMessage> &messages, std::int64_t frames, int sampling_rate,
                           int vector_size) {
    const double last_start = last_vector_start(frames, sampling_rate, vector_size);
    for (const auto &timed : messages)
        if (comes_after_last_vector(timed.time, frames, sampling_rate, vector_size))
            std::fprintf(
                stderr,
                "tamberlyn: warning: --at '%s' comes after the last vector starts (%g s) and is not sent\n",
                echo(timed.text).c_str(), std::max(last_start, 0.0));
}

void open_picture(const RenderRequest &request, const RenderInputs &inputs,
                  std::optional<PictureWriter> &picture) {
    if (!request.picture) return;
    picture.emplace(request.picture->target);
    if (request.picture->with_inputs && inputs.files.empty())
        std::fprintf(stderr, "tamberlyn: warning: --spectrogram-input: there are no input files; "
                             "the picture shows the output only\n");
}

// Draws the picture, if one is asked for, and puts the outputs in place together.
void commit_outputs(const RenderRequest &request, const RenderInputs &inputs, SoundWriter &writer,
                    std::optional<PictureWriter> &picture) {
    std::vector<PendingFile *> written = {&writer.pending()};
    if (picture) {
        std::vector<PicturedSound> pictured_inputs;
        if (request.picture->with_inputs)
            for (const auto &input : inputs.files) pictured_inputs.push_back({input, input});
        const PicturedSound pictured_output{request.output, writer.pending().contents()};
        picture_sound_files(pictured_inputs, std::span(&pictured_output, 1), *picture,
                            request.picture->options);
        written.push_back(&picture->pending());
    }
    commit_together(written);
}

}  // namespace

// Reads FILE, FILE@INLET or FILE:CHANNEL@INLET from the right. In 'drum.wav:2@1' the inlet is 1,
// the channel is 2 and is stored as 1, and the file is 'drum.wav'. A channel is recognised only
// together with an inlet: 'drum.wav:2' alone is a file name.
InputRoute parse_input_route(const std::string &text) {
    InputRoute route{text, text, std::nullopt, std::nullopt};
    const std::size_t at = text.rfind('@');
    if (at == std::string::npos || at == 0 || !all_digits(std::string_view(text).substr(at + 1)))
        return route;
    route.inlet = std::stoi(text.substr(at + 1));
    std::string file = text.substr(0, at);
    const std::size_t colon = file.rfind(':');
    // A colon that starts the name or is followed by something other than digits stays part of the
    // file name.
    if (colon != std::string::npos && colon > 0 && all_digits(std::string_view(file).substr(colon + 1))) {
        const int channel = std::stoi(file.substr(colon + 1));
        if (channel < 1) throw UsageError("bad --in '" + text + "': channels count from 1");
        route.channel = channel - 1;
        file.resize(colon);
    }
    route.file = file;
    return route;
}

std::vector<int> parse_outlet_list(const std::string &text) {
    std::vector<int> outlets;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = std::string_view(text).substr(start, comma - start);
        if (!all_digits(item))
            throw UsageError("bad --outlets '" + echo(text) +
                             "': give outlet numbers from 0 separated by commas, e.g. 0 or 1,0");
        outlets.push_back(std::stoi(std::string(item)));
        if (comma == text.size()) return outlets;
        start = comma + 1;
    }
}

void check_vector_size(int vector_size, const std::string &what) {
    if (!is_valid_vector_size(vector_size))
        throw UsageError(what + " must be " + std::string(vector_size_rule));
}

void render(const RenderRequest &request, const std::shared_ptr<HostConsole> &console) {
    check_settings(request);
    const SampleFormat format = output_sample_format(request.output, request.format);
    std::vector<TimedMessage> messages = parse_timed_messages(request);
    const RenderInputs inputs = gather_inputs(request);
    check_picture_request(request, inputs);
    OpenInputs files = open_inputs(request, inputs);
    const int sampling_rate = run_sampling_rate(files.rated(), request.sampling_rate);
    if (request.picture) picture_scale(request.picture->options, sampling_rate);

    const auto search_path = search_path_with(request.extra_search_path);
    Runtime runtime({.sampling_rate = static_cast<float>(sampling_rate),
                     .vector_size = request.vector_size,
                     .search_path = search_path,
                     .in_place = request.in_place,
                     .console = console});
    load_class(runtime, request.class_name);
    const std::vector<Value> arguments = parse_arguments(request.arguments);
    const std::vector<InstanceId> first =
        create_instances(runtime, *console, request.class_name, arguments, 1);
    const std::vector<int> plain_inlets = plain_signal_inlets(runtime, first.front());
    const InstancePlan plan = plan_instances(request, inputs, files, plain_inlets);
    std::vector<InstanceId> ids = first;
    if (plan.instances > 1) {
        console->name_instance(ids.front(), request.class_name, "channel 1");
        const auto more =
            create_instances(runtime, *console, request.class_name, arguments, plan.instances, 1);
        ids.insert(ids.end(), more.begin(), more.end());
    }
    const std::vector<Feed> feeds = plan_feeds(inputs, files, plan, plain_inlets);
    const std::vector<int> outlets = chosen_outlets(request, runtime, ids.front());
    bind_messages(messages, runtime, ids.front());
    const std::int64_t frames = render_length(request, files, sampling_rate);

    const RoutedChannels routed = route_channels(runtime, ids, files, feeds, outlets);
    if (files.fill) route_store_fill(runtime, ids, request.class_name, *files.fill, routed);
    warn_of_late_messages(messages, frames, sampling_rate, request.vector_size);

    SoundWriter writer(request.output, routed.output_channels, sampling_rate, format, frames);
    OutputStage stage(writer, request.levels);
    std::optional<PictureWriter> picture;
    open_picture(request, inputs, picture);
    try {
        runtime.start();
    } catch (const RuntimeError &refused) {
        throw_refusal(refused);
    }
    // Time 0 of the render is where the store fill ends.
    const double start =
        files.fill ? fill_stores(runtime, ids, *files.fill, routed.input_channels, routed.output_channels)
                   : 0.0;
    for (auto &timed : messages)
        for (const InstanceId id : ids) runtime.schedule(start + timed.time, id, timed.bound);
    const StreamOutput output{&stage, 0};
    run_stream(runtime, routed.inputs, std::span(&output, 1), frames, *console);
    stage.finish();
    writer.finish();
    commit_outputs(request, inputs, writer, picture);
    report_written_sounds(std::span(&writer.written(), 1), std::span(&stage.levels(), 1), sampling_rate,
                          std::cerr);
}

}  // namespace tamberlyn::cli
