/*
 * Turns the text of a patch into a running graph and its sound files. PatchRun parses the patch,
 * opens the sounds it reads, settles sampling rate, vector size and length, then creates, connects
 * and schedules everything in a Runtime before it opens an output. A PatchHost then drives the
 * run; OfflineHost streams it through the files. Samples pass from the readers through numbered
 * external channels into the graph, and out through an OutputStage into each SoundWriter. The
 * steps share state in PatchRun's vectors, which run in patch order and are matched by index, so
 * both the call order and the element order matter.
 */
#include "host/cli/commands/patch_runner.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <sstream>

#include "host/builtins/builtins.h"
#include "host/cli/errors.h"
#include "host/cli/files/file_formats.h"
#include "host/cli/loading.h"
#include "host/cli/files/output_report.h"
#include "host/cli/patch/patch_parser.h"
#include "host/cli/files/stream.h"
#include "host/runtime/runtime.h"

namespace tamberlyn::cli {

namespace {

// Last resort of choose_sampling_rate, when neither the host, the patch nor an input file gives a
// rate.
constexpr int default_sampling_rate = 44100;
constexpr int default_vector_size = 64;

// An empty file gives an empty string: inserting nothing marks `text` as failed, not `file`, and
// only `file` is tested.
std::string read_text(const std::filesystem::path &path) {
    std::error_code ignored;
    // Some platforms let a directory be opened and fail only on reading, so it gets its own
    // message first. A path that cannot be examined falls through to the open below, which reports
    // the error.
    if (std::filesystem::is_directory(path, ignored))
        throw Failure("cannot read patch " + quoted(path) + ": is a directory");
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    if (!file || file.bad()) throw Failure("cannot read patch " + quoted(path) + ": " + std::strerror(errno));
    return text.str();
}

// A soundin~ or soundout~ of the patch with its file.
struct FilePort {
    // Points into patch_.objects, and create_objects finds a port by this address, so that vector
    // must not be changed once find_file_ports has run.
    const PatchObject *object;
    std::filesystem::path file;
    std::vector<Value> arguments;              // creation arguments without the level options
    std::optional<LevelSettings> levels = {};  // a soundout~'s own gain or normalize
    // Stays -1 until create_objects fills it in; routing and channel counting need the real id.
    InstanceId id = -1;
};

// The offline host: the run streams through the files as fast as it goes.
class OfflineHost final : public PatchHost {
public:
    explicit OfflineHost(HostConsole &console) : console_(console) {}
    int vector_size(std::optional<int> requested) const override {
        return requested.value_or(default_vector_size);
    }
    // Dereferences frames unchecked. choose_frames leaves it empty only for a host whose
    // needs_length() is false, so this host depends on having a length.
    void run(const PreparedPatch &patch) override {
        run_stream(patch.runtime, patch.inputs, patch.outputs, *patch.frames, console_);
    }

private:
    HostConsole &console_;
};

// Throws std::bad_variant_access on a string, so callers test is_number first.
double number_of(const Value &value) {
    if (const auto *i = std::get_if<std::int32_t>(&value)) return *i;
    return std::get<double>(value);
}

// Counts whatever is not a string as a number; a further alternative in Value would need a change
// here and in number_of.
bool is_number(const Value &value) { return !std::holds_alternative<std::string>(value); }

// soundout~ FILE [CHANNELS] [gain DB | normalize [DB]]: takes the level words
// off the arguments; returns a reason when they are malformed.
std::string take_level_options(std::vector<Value> &arguments, std::optional<LevelSettings> &levels) {
    // Element 0 is the file name, so the search for the first word starts after it and steps over
    // the channel count. For `out.wav 2 gain -6`, option becomes 2 and rest 1: gain_db is -6 and
    // the arguments shrink to `out.wav 2`.
    std::size_t option = 1;
    while (option < arguments.size() && is_number(arguments[option])) ++option;
    if (option == arguments.size()) return {};
    const std::string word = std::get<std::string>(arguments[option]);
    const std::size_t rest = arguments.size() - option - 1;
    LevelSettings settings;
    if (word == "gain" && rest == 1 && is_number(arguments[option + 1])) {
        settings.gain_db = number_of(arguments[option + 1]);
    } else if (word == "normalize" && rest <= 1 && (rest == 0 || is_number(arguments[option + 1]))) {
        // A bare `normalize` means 0 dB.
        settings.normalize_db = rest == 0 ? 0.0 : number_of(arguments[option + 1]);
    } else {
        return "soundout~ options are 'gain DB' or 'normalize [DB]': object NAME soundout~ FILE [CHANNELS] "
               "[gain DB | normalize [DB]]";
    }
    // Both output parameters are set only past this point, so a refusal leaves the caller's
    // arguments and levels as they were.
    if (std::string refused = level_refusal(settings, "soundout~ "); !refused.empty()) return refused;
    levels = settings;
    arguments.resize(option);
    return {};
}

// One run of one patch. The vectors only grow as the steps proceed, so an object serves for a
// single call of run(). The request and the host are held by reference and must outlive it.
class PatchRun {
public:
    PatchRun(const RunRequest &request, std::shared_ptr<HostConsole> console, PatchHost &host)
        : request_(request), console_(std::move(console)), host_(host) {}

    // Readers come before the rate because the first file's rate may decide it, and picture
    // options are checked before the costly build. Writers open only after every object,
    // connection and message has been accepted, so a patch refused up to then has opened no
    // output.
    RunResult run() {
        read_patch();
        find_file_ports();
        open_readers();
        const int sampling_rate = choose_sampling_rate();
        RunResult result = sort_files();
        if (request_.picture) check_picture(sampling_rate, result);
        if (request_.sound_pictures) check_sound_pictures(sampling_rate, result);
        const int vector_size = patch_vector_size();
        const auto search_path = search_path_with(request_.extra_search_path);
        Runtime runtime({.sampling_rate = static_cast<float>(sampling_rate),
                         .vector_size = vector_size,
                         .search_path = search_path,
                         .console = host_.runtime_console(console_)});
        create_objects(runtime);
        connect_objects(runtime);
        const std::optional<std::int64_t> frames = choose_frames(sampling_rate);
        schedule_messages(runtime, frames, sampling_rate, vector_size);
        const std::vector<StreamInput> inputs = route_inputs(runtime);
        const std::vector<StreamOutput> outputs = open_writers(runtime, sampling_rate, frames);
        open_pictures(result);
        const PreparedPatch prepared{patch_,
                                     runtime,
                                     inputs,
                                     outputs,
                                     frames,
                                     ids_,
                                     input_channel_count(),
                                     output_channel_count(runtime)};
        // The host gets the prepared patch before the runtime starts, with all ids, routes and
        // channel counts settled.
        host_.attach(prepared);
        try {
            runtime.start();
        } catch (const RuntimeError &refused) {
            throw_refusal(refused, at(0));
        }
        host_.run(prepared);
        // Takes are put in place one by one, so that one failing file does not cost the others;
        // otherwise all files appear together. Pictures are drawn only on the second path.
        if (host_.keeps_takes())
            keep_takes(writers_, stages_, sampling_rate);
        else
            commit_outputs(result, sampling_rate);
        return result;
    }

private:
    void read_patch() {
        // Levels from the command line are checked before the patch is read, so their error
        // carries no patch name.
        if (const std::string refused = level_refusal(request_.levels, "--"); !refused.empty())
            throw UsageError(refused);
        try {
            patch_ = parse_patch(read_text(request_.patch));
        } catch (const PatchError &bad) {
            throw UsageError(at(bad.line()) + bad.what());
        }
        stop_if_interrupted();
    }

    // The patch's vector size as the host takes it (live: one that divides the period).
    int patch_vector_size() {
        try {
            return host_.vector_size(patch_.vector_size);
        } catch (const UsageError &refused) {
            throw UsageError(at(0) + refused.what());
        }
    }

    // Each soundin~'s file feeds its outlets through external channels in patch order.
    std::vector<StreamInput> route_inputs(Runtime &runtime) {
        std::vector<StreamInput> inputs;
        // Counts across all readers. A stereo file followed by a mono one takes channels 0 and 1,
        // then 2; each StreamInput records the first channel of its reader. The stored pointers
        // stay owned by readers_.
        int channel = 0;
        for (std::size_t i = 0; i < readers_.size(); ++i) {
            inputs.push_back({readers_[i].get(), channel});
            for (int c = 0; c < readers_[i]->channels(); ++c)
                runtime.route_input(channel++, sources_[i].id, c);
        }
        return inputs;
    }

    // Adds up the same outlet counts that open_writers numbers its channels by, so the total
    // matches the channels routed there. Needs the ids from create_objects.
    int output_channel_count(Runtime &runtime) const {
        int channels = 0;
        for (const auto &sink : sinks_) channels += runtime.outlet_count(sink.id);
        return channels;
    }

    // A writer and its level stage per soundout~, fed through external
    // channels after one another in patch order.
    std::vector<StreamOutput> open_writers(Runtime &runtime, int sampling_rate,
                                           std::optional<std::int64_t> frames) {
        if (sinks_.empty() && host_.needs_output_file())
            throw UsageError(at(0) + "the patch writes no sound file: add 'object NAME soundout~ FILE' and "
                                     "connect what it should write");
        std::vector<StreamOutput> outputs;
        int channel = 0;
        for (const auto &sink : sinks_) {
            const int channels = runtime.outlet_count(sink.id);
            // Cannot be refused here for its format: check_format already made the same call while
            // the ports were collected, which is why it stands outside the try.
            const SampleFormat format = output_sample_format(sink.file, request_.format);
            try {
                writers_.push_back(std::make_unique<SoundWriter>(sink.file, channels, sampling_rate, format,
                                                                 frames, host_.keeps_takes()));
                // A soundout~'s own level settings replace the request's as a whole; the two are
                // not merged. Both objects live behind unique_ptr, so references and pointers to
                // them stay valid while the vectors grow.
                stages_.push_back(
                    std::make_unique<OutputStage>(*writers_.back(), sink.levels.value_or(request_.levels)));
            } catch (const UsageError &refused) {
                throw UsageError(at(sink.object->line) + refused.what());
            } catch (const Failure &failed) {
                throw Failure(at(sink.object->line) + failed.what());
            }
            // The stream writes into the stage, not the writer, so that the level change is
            // applied on the way.
            outputs.push_back({stages_.back().get(), channel});
            for (int c = 0; c < channels; ++c) runtime.route_output(sink.id, c, channel++);
        }
        return outputs;
    }

    // sound_pictures_ takes the order of result.pictures, which is the order of result.written;
    // commit_outputs pairs them by index.
    void open_pictures(const RunResult &result) {
        if (request_.picture) picture_.emplace(request_.picture->target);
        for (const auto &file : result.pictures)
            sound_pictures_.push_back(std::make_unique<PictureWriter>(file));
    }

    // Finishes every file, draws the pictures, puts them all in place
    // together and reports what was written.
    void commit_outputs(const RunResult &result, int sampling_rate) {
        std::vector<PendingFile *> written;
        std::vector<WrittenSound> sounds;
        std::vector<Levels> levels;
        for (std::size_t i = 0; i < writers_.size(); ++i) {
            // The stage feeds the writer, so it has to finish first; a writer closed earlier could
            // miss what the stage still has to pass on.
            stages_[i]->finish();
            writers_[i]->finish();
            written.push_back(&writers_[i]->pending());
            sounds.push_back(writers_[i]->written());
            levels.push_back(stages_[i]->levels());
        }
        if (picture_) {
            // Pictures are drawn while the sounds are still temporaries, which pictured() looks
            // up. Without with_inputs an empty list takes the place of the inputs.
            picture_sound_files(request_.picture->with_inputs ? pictured(result.inputs, writers_)
                                                              : std::vector<PicturedSound>{},
                                pictured(result.outputs, writers_), *picture_, request_.picture->options);
            written.push_back(&picture_->pending());
        }
        for (std::size_t i = 0; i < sound_pictures_.size(); ++i) {
            const std::vector<PicturedSound> sound = pictured({result.written[i]}, writers_);
            picture_sound_files({}, sound, *sound_pictures_[i], *request_.sound_pictures);
            written.push_back(&sound_pictures_[i]->pending());
        }
        // Comes after the last picture, so a failure in finishing or drawing leaves none of the
        // files in place.
        commit_together(written);
        report_written_sounds(sounds, levels, sampling_rate, std::cerr);
    }

    // Puts each take in place on its own, reports those that are, and throws
    // one Failure naming the others (whose temporaries are kept).
    static void keep_takes(const std::vector<std::unique_ptr<SoundWriter>> &writers,
                           const std::vector<std::unique_ptr<OutputStage>> &stages, int sampling_rate) {
        std::vector<WrittenSound> sounds;
        std::vector<Levels> levels;
        std::string failures;
        for (std::size_t i = 0; i < writers.size(); ++i) {
            try {
                stages[i]->finish();
                // The sound is listed only once its commit has succeeded, so the report below
                // names just the files that are in place.
                writers[i]->commit();
                sounds.push_back(writers[i]->written());
                levels.push_back(stages[i]->levels());
            } catch (const Failure &failed) {
                failures += (failures.empty() ? "" : "; ") + std::string(failed.what());
                // A take without frames holds nothing worth recovering, so its temporary is not
                // mentioned.
                if (writers[i]->written().frames > 0)
                    failures += " (what it holds stays in " + quoted(writers[i]->pending().contents()) + ")";
            }
        }
        // Reported before the throw, so the user learns of the takes that were kept even when
        // others failed.
        report_written_sounds(sounds, levels, sampling_rate, std::cerr);
        if (!failures.empty()) throw Failure(failures);
    }

    // "FILE:LINE: " (or "FILE: " for line 0), the start of every error line.
    std::string at(int line) const {
        return request_.patch.string() + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": ";
    }

    // The files as pictures show them, each read from where its contents are
    // now: a written file from its writer's temporary.
    static std::vector<PicturedSound> pictured(const std::vector<std::filesystem::path> &files,
                                               const std::vector<std::unique_ptr<SoundWriter>> &writers) {
        std::vector<PicturedSound> sounds;
        for (const auto &file : files) {
            // Files are matched by the path the writer was given. This also catches a written file
            // that sort_files listed among the inputs; a file with no writer is read from its own
            // place.
            const auto writer = std::find_if(writers.begin(), writers.end(), [&](const auto &candidate) {
                return candidate->target() == file;
            });
            sounds.push_back({file, writer != writers.end() ? (*writer)->pending().contents() : file});
        }
        return sounds;
    }

    // Throws UsageError unless `file` lies inside the request's folder, both
    // taken with their symbolic links followed as far as they exist.
    void check_inside_folder(const std::filesystem::path &file, int line) const {
        if (request_.allow_outside) return;
        std::error_code folder_error;
        std::error_code place_error;
        namespace fs = std::filesystem;
        // Made absolute first, because a relative path of which nothing exists yet would stay
        // relative and could not be compared with the folder. The weak form accepts a file that is
        // still to be created.
        const auto folder = fs::weakly_canonical(fs::absolute(request_.directory), folder_error);
        const auto place = fs::weakly_canonical(fs::absolute(file), place_error);
        // Compared by path element, not by text: for folder /a/out, /a/out/x/b.wav gives x/b.wav
        // and passes, while /a/out2/b.wav gives ../out2/b.wav and is refused. An empty result
        // means that the two have no relative path.
        const auto inside = place.lexically_relative(folder);
        if (!folder_error && !place_error && !inside.empty() && *inside.begin() != "..") return;
        throw UsageError(at(line) + "soundout~ " + quoted(file) + " would write outside the folder " +
                         quoted(request_.directory) + "; pass --allow-outside to let the patch write there");
    }

    // Relative names are taken from the request's folder. With an empty folder or "." the name
    // stays as the patch spells it, which keeps messages short.
    std::filesystem::path resolve(const std::string &file) const {
        const std::filesystem::path path(file);
        const auto &folder = request_.directory;
        return path.is_absolute() || folder.empty() || folder == "." ? path : folder / path;
    }

    void find_file_ports() {
        std::map<std::filesystem::path, int> written;  // file -> line of its soundout~
        for (const auto &object : patch_.objects) {
            const bool source = object.class_name == sound_reader_class;
            const bool sink = object.class_name == sound_writer_class;
            if (!source && !sink) continue;
            // A copy, since take_level_options cuts words off it; the parsed object keeps its full
            // list.
            std::vector<Value> arguments = object.arguments;
            std::optional<LevelSettings> levels;
            const bool named = !arguments.empty() && std::holds_alternative<std::string>(arguments[0]);
            if (source && (!named || arguments.size() != 1))
                throw UsageError(at(object.line) + "soundin~ takes one file name: object NAME soundin~ FILE");
            // The level words go before the count is checked below: `out.wav 2 gain -6` has four
            // arguments but passes as two.
            if (sink && named)
                if (const std::string reason = take_level_options(arguments, levels); !reason.empty())
                    throw UsageError(at(object.line) + reason);
            if (sink && (!named || arguments.size() > 2))
                throw UsageError(
                    at(object.line) +
                    "soundout~ takes a file name and a channel count: object NAME soundout~ FILE [CHANNELS]");
            FilePort port{&object, resolve(std::get<std::string>(arguments[0])), arguments, levels};
            if (sink) check_format(port);
            if (sink) {
                check_inside_folder(port.file, object.line);
                // Normalized so that a.wav and ./a.wav count as one file; two writers on the same
                // target would replace each other's result.
                const auto normal = port.file.lexically_normal();
                if (const auto earlier = written.find(normal); earlier != written.end())
                    throw UsageError(at(object.line) + quoted(port.file) + " is already written by line " +
                                     std::to_string(earlier->second));
                written.emplace(normal, object.line);
                sinks_.push_back(port);
            } else {
                sources_.push_back(port);
            }
        }
    }

    // Refuses an output format that cannot be written, before anything runs.
    void check_format(const FilePort &sink) const {
        try {
            // Called only for its exception; open_writers asks again for the value.
            output_sample_format(sink.file, request_.format);
        } catch (const UsageError &bad) {
            throw UsageError(at(sink.object->line) + bad.what());
        }
    }

    // The title and the files, sorted into inputs and outputs.
    RunResult sort_files() const {
        RunResult result{patch_.title, {}, {}, {}, {}};
        for (const auto &source : sources_) result.inputs.push_back(source.file);
        std::map<std::string, std::vector<std::string>> feeders;  // object -> objects connected into it
        for (const auto &connection : patch_.connections)
            feeders[connection.to.object].push_back(connection.from.object);
        std::vector<std::set<std::string>> upstream;
        for (const auto &sink : sinks_) upstream.push_back(upstream_of(sink.object->name, feeders));
        for (std::size_t i = 0; i < sinks_.size(); ++i) {
            result.written.push_back(sinks_[i].file);
            if (request_.sound_pictures)
                result.pictures.push_back(std::filesystem::path(sinks_[i].file).replace_extension(".png"));
            const bool input =
                std::any_of(upstream.begin(), upstream.end(), [&](const std::set<std::string> &other) {
                    // The size test makes the subset strict, so two files with equal sets both
                    // stay outputs and no file is compared away by itself. std::includes needs
                    // sorted ranges, which std::set provides.
                    return other.size() > upstream[i].size() &&
                           std::includes(other.begin(), other.end(), upstream[i].begin(), upstream[i].end());
                });
            (input ? result.inputs : result.outputs).push_back(sinks_[i].file);
        }
        return result;
    }

    // Every object with a signal path to `name`.
    static std::set<std::string> upstream_of(const std::string &name,
                                             const std::map<std::string, std::vector<std::string>> &feeders) {
        // Walks backwards with its own stack rather than by recursion, so a long chain cannot
        // exhaust the call stack. Each object is queued only when first found, which ends the walk
        // even on a cycle; cycles are not refused until connect_objects.
        std::set<std::string> found;
        std::vector<std::string> pending = {name};
        while (!pending.empty()) {
            const std::string object = pending.back();
            pending.pop_back();
            const auto fed = feeders.find(object);
            if (fed == feeders.end()) continue;
            for (const auto &from : fed->second)
                if (found.insert(from).second) pending.push_back(from);
        }
        return found;
    }

    void check_picture(int sampling_rate, const RunResult &files) const {
        const PictureRequest &picture = *request_.picture;
        check_spectrogram_options(picture.options);
        if (files.outputs.empty()) throw UsageError(at(0) + "the patch writes no sound file to picture");
        std::vector<std::filesystem::path> sounds = files.inputs;
        sounds.insert(sounds.end(), files.outputs.begin(), files.outputs.end());
        check_picture_target(picture.target, sounds, files.written);
        // The scale itself is dropped; the call is here so that options that do not suit this rate
        // are refused before the run instead of after it.
        picture_scale(picture.options, sampling_rate);
        if (picture.with_inputs && files.inputs.empty())
            std::fprintf(stderr,
                         "tamberlyn: warning: %sthe patch has no input files; the picture shows its "
                         "outputs only\n",
                         at(0).c_str());
    }

    void check_sound_pictures(int sampling_rate, const RunResult &files) const {
        check_spectrogram_options(*request_.sound_pictures);
        picture_scale(*request_.sound_pictures, sampling_rate);
        // Each derived .png name is checked against the sounds this patch writes.
        for (const auto &picture : files.pictures)
            check_picture_target(picture, files.written, files.written);
    }

    // Opens in the order of sources_, so readers_[i] belongs to sources_[i] everywhere else.
    void open_readers() {
        for (const auto &source : sources_) {
            try {
                readers_.push_back(std::make_unique<SoundReader>(source.file));
            } catch (const Failure &failed) {
                throw Failure(at(source.object->line) + failed.what());
            }
        }
    }

    int input_channel_count() const {
        int channels = 0;
        for (const auto &reader : readers_) channels += reader->channels();
        return channels;
    }

    // The host's fixed rate comes first, then the patch's, then the first input file's, then the
    // default. With files at 48000 and 44100 Hz and no rate asked for, the run is at 48000 Hz and
    // the second file is resampled.
    int choose_sampling_rate() const {
        if (const std::optional<int> fixed = host_.sampling_rate()) {
            // A patch that names another rate than the host's is refused rather than run at a rate
            // it did not ask for.
            if (patch_.sampling_rate && *patch_.sampling_rate != *fixed)
                throw UsageError(at(0) + "the patch asks for " + std::to_string(*patch_.sampling_rate) +
                                 " Hz, the sound server runs at " + std::to_string(*fixed) + " Hz");
        }
        const std::optional<int> asked = host_.sampling_rate() ? host_.sampling_rate() : patch_.sampling_rate;
        if (readers_.empty()) return asked.value_or(default_sampling_rate);
        // Files at another rate than the run's are resampled to it.
        const int rate = asked.value_or(readers_.front()->sampling_rate());
        for (std::size_t i = 0; i < readers_.size(); ++i)
            match_sampling_rate(*readers_[i], rate, at(sources_[i].object->line));
        return rate;
    }

    void create_objects(Runtime &runtime) {
        std::size_t next_source = 0;
        for (const auto &object : patch_.objects) {
            std::vector<Value> arguments = object.arguments;
            // Matched by address: the class gets the list without its level words, which it would
            // otherwise receive as arguments.
            for (const auto &sink : sinks_)
                if (sink.object == &object) arguments = sink.arguments;
            // A soundin~ has as many channels as its file.
            const bool source = object.class_name == sound_reader_class;
            // soundin~ with a stereo in.wav is created with `in.wav 2`. next_source works as an
            // index because sources_ was filled from the same objects in the same order.
            if (source) arguments.emplace_back(readers_[next_source]->channels());
            InstanceId id;
            try {
                load_class(runtime, object.class_name);
                // The name is announced before creation, when there is no id yet, and tied to the
                // id afterwards.
                console_->introduce_next(object.class_name, object.name);
                id = create_instance(runtime, object.class_name, arguments);
                console_->name_instance(id, object.class_name, object.name);
            } catch (const UsageError &bad) {
                throw UsageError(at(object.line) + bad.what());
            } catch (const Failure &failed) {
                throw Failure(at(object.line) + failed.what());
            }
            ids_.emplace(object.name, id);
            if (source) sources_[next_source++].id = id;
            for (auto &sink : sinks_)
                if (sink.object == &object) sink.id = id;
            stop_if_interrupted();
        }
    }

    // Looks both ends up in ids_, so it must follow create_objects. Port numbers are checked
    // before connecting, so that the error can give the object's name and its real count.
    void connect_objects(Runtime &runtime) const {
        for (const auto &connection : patch_.connections) {
            const InstanceId from = ids_.at(connection.from.object);
            const InstanceId to = ids_.at(connection.to.object);
            check_port(connection.line, connection.from, runtime.outlet_count(from), "outlet");
            check_port(connection.line, connection.to, runtime.inlet_count(to), "inlet");
            try {
                runtime.connect(from, connection.from.index, to, connection.to.index);
            } catch (const RuntimeError &refused) {
                // The runtime names classes; the patch's reader knows the objects by name.
                if (refused.kind() == RuntimeErrorKind::graph_cycle)
                    throw UsageError(at(connection.line) + "connecting " + connection.from.object + " to " +
                                     connection.to.object + " would close a signal cycle");
                throw_refusal(refused, at(connection.line));
            }
            stop_if_interrupted();
        }
    }

    // A patch of millions of lines takes seconds to build: the first interrupt
    // ends the build as it ends a run, before anything is written.
    static void stop_if_interrupted() {
        // Its calls all come before open_writers, which is what makes the message true; a later
        // call would need other words.
        if (interrupt_requested()) throw Failure("interrupted; nothing was written");
    }

    void check_port(int line, const PatchPort &port, int count, const char *kind) const {
        // Ports count from 0: an object with one outlet accepts index 0, and index 1 gives "has 1
        // outlet, no outlet 1".
        if (port.index < count) return;
        throw UsageError(at(line) + port.object + " has " + std::to_string(count) + " " + kind +
                         (count == 1 ? "" : "s") + ", no " + kind + " " + std::to_string(port.index));
    }

    // A duration in the patch wins even over longer files. Otherwise a host that needs no length
    // gets none, and any other runs to the end of the longest input: readers of 1000 and 2500
    // frames give 2500.
    std::optional<std::int64_t> choose_frames(int sampling_rate) const {
        if (patch_.duration) return frames_in(*patch_.duration, sampling_rate);
        if (!host_.needs_length()) return std::nullopt;
        if (readers_.empty())
            throw UsageError(at(0) + "nothing sets the length: add 'duration SECONDS' or a soundin~");
        std::int64_t frames = 0;
        for (const auto &reader : readers_) frames = std::max(frames, reader->frames());
        return frames;
    }

    void schedule_messages(Runtime &runtime, std::optional<std::int64_t> frames, int sampling_rate,
                           int vector_size) {
        runtime.reserve_schedule(patch_.messages.size());
        for (auto &timed : patch_.messages) {
            const InstanceId id = ids_.at(timed.object);
            BoundMessage bound;
            // An empty reason means the message fits the object and `bound` is filled; the first
            // that does not fit ends the build.
            if (const std::string reason = bind_message_for(runtime, id, timed.message, bound);
                !reason.empty())
                throw UsageError(at(timed.line) + timed.object + ": " + reason);
            // Only a warning: the message is still handed to the host below. Without a set length
            // there is no last vector, so nothing is tested.
            if (frames && comes_after_last_vector(timed.time, *frames, sampling_rate, vector_size))
                std::fprintf(
                    stderr,
                    "tamberlyn: warning: %sthe message at %g s comes after the last vector starts (%g s) "
                    "and is not sent\n",
                    at(timed.line).c_str(), timed.time,
                    std::max(last_vector_start(*frames, sampling_rate, vector_size), 0.0));
            // `bound` is moved from here, and the message's own arguments are released right after
            // the call returns.
            host_.schedule(runtime, timed.time, id, timed.message, std::move(bound));
            // Bound, its arguments are not needed again: freed as it goes, a
            // patch of millions of messages never holds them twice.
            std::vector<Value>().swap(timed.message.arguments);
            stop_if_interrupted();
        }
        // Bound and scheduled, the parsed messages are not needed again.
        std::vector<PatchMessage>().swap(patch_.messages);
    }

    // Held by reference: the caller's request must live as long as the run.
    const RunRequest &request_;
    std::shared_ptr<HostConsole> console_;
    Patch patch_;
    std::vector<FilePort> sources_;                      // soundin~ objects, in patch order
    std::vector<FilePort> sinks_;                        // soundout~ objects, in patch order
    std::vector<std::unique_ptr<SoundReader>> readers_;  // one per source
    std::map<std::string, InstanceId, std::less<>> ids_;
    // Declared before stages_, so that on destruction the stages go first, while the writers they
    // were built on still exist.
    std::vector<std::unique_ptr<SoundWriter>> writers_;           // one per sink
    std::vector<std::unique_ptr<OutputStage>> stages_;            // one per writer
    std::optional<PictureWriter> picture_;                        // --spectrogram's
    std::vector<std::unique_ptr<PictureWriter>> sound_pictures_;  // one per written sound asked for
    PatchHost &host_;
};

}  // namespace

// The host is a local, which is enough because run() has finished before the return. The console
// is dereferenced and must not be null.
RunResult run_patch(const RunRequest &request, const std::shared_ptr<HostConsole> &console) {
    OfflineHost host(*console);
    return PatchRun(request, console, host).run();
}

// For a host of the caller's own, which decides on rate, vector size, length and how finished
// files are kept.
RunResult run_patch(const RunRequest &request, const std::shared_ptr<HostConsole> &console, PatchHost &host) {
    return PatchRun(request, console, host).run();
}

}  // namespace tamberlyn::cli
