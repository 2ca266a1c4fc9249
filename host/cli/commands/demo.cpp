/*
 * Runs every demo patch of a folder and gathers the results into one page. For each patch run_demo
 * adds a DemoExample, which run_example fills with the title, sounds, pictures and the commands
 * that repeat them; the playground is then copied beside them and the page written last. An
 * exception from one example is recorded in its entry and the next one still runs, whereas a
 * failure of the patch folder, the output folder or the playground copy ends the whole demo.
 */
#include "host/cli/commands/demo.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "host/cli/pictures/demo_page.h"
#include "host/cli/errors.h"
#include "host/cli/loading.h"
#include "host/cli/commands/patch_runner.h"
#include "host/cli/commands/spectrogram_command.h"

namespace tamberlyn::cli {

namespace {

// Sorted because a directory is listed in no particular order, and the numbering and the page
// follow this one. A folder that cannot be opened yields an empty loop, so the error is tested
// before emptiness; otherwise it would be reported as a folder without patches.
std::vector<std::filesystem::path> demo_patches(const std::filesystem::path &folder) {
    std::vector<std::filesystem::path> patches;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".tpatch") patches.push_back(entry.path());
    if (error) throw Failure("cannot read the demo folder " + quoted(folder) + ": " + error.message());
    if (patches.empty()) throw Failure("no demo patches (*.tpatch) in " + quoted(folder));
    std::sort(patches.begin(), patches.end());
    return patches;
}

// run_example gives the same options to run_patch and to option_words, so the printed command
// matches the picture that was made.
SpectrogramOptions demo_picture_options() {
    SpectrogramOptions options;
    options.log_frequency = true;
    return options;
}

// A path as typed in the current folder: relative when it lies inside it,
// else absolute.
std::string shown(const std::filesystem::path &path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
    const std::filesystem::path here = std::filesystem::current_path(error);
    const std::filesystem::path inside = absolute.lexically_relative(here);
    // From /work, /work/out/a.wav becomes out/a.wav, while /tmp/a.wav becomes ../tmp/a.wav and is
    // therefore shown absolute. The emptiness test must come before *inside.begin(), since an
    // empty path has no first element.
    const bool below = !error && !inside.empty() && *inside.begin() != "..";
    return shell_word((below ? inside : absolute).string());
}

std::string number_word(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The options of `tamberlyn spectrogram` that give these settings.
std::string option_words(const SpectrogramOptions &options) {
    // Sizes and ranges are compared with a fresh default, so only departures from it are written.
    // The two frequency limits are tested for presence, so a limit of 0 still appears. Each option
    // brings its own leading space, which lets the caller append the result directly.
    const SpectrogramOptions defaults;
    std::string words;
    if (options.fft_size != defaults.fft_size) words += " --fft " + std::to_string(options.fft_size);
    if (options.log_frequency) words += " --log-frequency";
    if (options.min_frequency) words += " --min-frequency " + number_word(*options.min_frequency);
    if (options.max_frequency) words += " --max-frequency " + number_word(*options.max_frequency);
    if (options.range_db != defaults.range_db) words += " --range " + number_word(options.range_db);
    return words;
}

// Runs one example into `example`: its sounds and their pictures appear together.
void run_example(const std::filesystem::path &patch, const DemoRequest &request,
                 const std::shared_ptr<HostConsole> &console, std::ostream &out, DemoExample &example) {
    const std::string tamberlyn = shown(executable_folder() / "tamberlyn");
    const SpectrogramOptions options = demo_picture_options();
    // Nothing is stored in the example until this returns; if it throws, the entry keeps just the
    // name set by run_demo, which then adds the error.
    const RunResult result = run_patch({.patch = patch,
                                        .directory = request.output,
                                        .extra_search_path = request.extra_search_path,
                                        .sound_pictures = options},
                                       console);
    example.title = result.title;
    if (!result.title.empty()) out << "  " << result.title << '\n';
    example.commands.push_back(tamberlyn + " run " + shown(patch) + " --dir " + shown(request.output));
    for (const auto &file : result.written) {
        out << "  wrote " << file.string() << '\n';
        // Files that the run wrote may also be its inputs; the flag tells those apart from the
        // results.
        const bool input = std::find(result.inputs.begin(), result.inputs.end(), file) != result.inputs.end();
        example.sounds.push_back({file, {}, input});
    }
    for (std::size_t i = 0; i < example.sounds.size(); ++i) {
        DemoSound &sound = example.sounds[i];
        // Sounds were added in the order of result.written, so index i pairs each with its
        // picture. This needs run_patch to return a picture for every written file, in the same
        // order.
        sound.picture = result.pictures[i];
        out << "  wrote " << sound.picture.string() << '\n';
        example.commands.push_back(tamberlyn + " spectrogram " + shown(sound.sound) + " " +
                                   shown(sound.picture) + option_words(options));
    }
}

}  // namespace

// Found from the executable's place, not the current folder: a program in /opt/t/bin looks in
// /opt/t/patches/demo. run_demo uses it when the request names no folder.
std::filesystem::path demo_folder() { return executable_folder().parent_path() / "patches" / "demo"; }

std::filesystem::path playground_folder() { return executable_folder().parent_path() / "web"; }

namespace {

// Copies the playground's files into `to`; says where the page is, or how to
// build it when `from` lacks the module. Throws Failure if a copy fails.
void copy_playground(const std::filesystem::path &from, const std::filesystem::path &to, std::ostream &out) {
    static const char *const files[] = {"play.html", "play.js", "processor.js", "tamberlyn.mjs",
                                        "tamberlyn.wasm"};
    std::error_code error;
    // All files are checked before the first is copied, so an incomplete build leaves no partial
    // playground. A missing file is a message rather than an exception, and the demo goes on to
    // its page.
    for (const char *file : files)
        if (!std::filesystem::is_regular_file(from / file, error)) {
            out << "Playground: not built (scripts/build-web.sh " << shown(from) << " builds it)\n";
            return;
        }
    for (const char *file : files)
        if (!std::filesystem::copy_file(from / file, to / file,
                                        std::filesystem::copy_options::overwrite_existing, error))
            throw Failure("cannot copy " + quoted(from / file) + " into " + quoted(to) + ": " +
                          error.message());
    out << "Playground: " << (to / "play.html").string() << "  (or: tamberlyn serve " << shown(to)
        << ", then http://127.0.0.1:8000/play.html)\n";
}

}  // namespace

bool run_demo(const DemoRequest &request, const std::shared_ptr<HostConsole> &console, std::ostream &out) {
    const auto started = std::chrono::steady_clock::now();
    const auto patches = demo_patches(request.patches.empty() ? demo_folder() : request.patches);
    std::error_code error;
    // The error code is tested, not the returned bool, which is also false when the folder already
    // exists.
    std::filesystem::create_directories(request.output, error);
    if (error)
        throw Failure("cannot make the output folder " + quoted(request.output) + ": " + error.message());

    out << "Demo: " << patches.size() << (patches.size() == 1 ? " example" : " examples") << ", written to "
        << request.output.string() << "/\n";
    bool all_ran = true;
    std::vector<DemoExample> examples;
    for (std::size_t i = 0; i < patches.size(); ++i) {
        // A whole line before the run, so that what the objects post while
        // loading (on standard error) does not land inside it.
        out << '[' << i + 1 << '/' << patches.size() << "] " << patches[i].filename().string() << '\n'
            << std::flush;
        // This reference lasts only until the next emplace_back, which may move the vector's
        // elements, so it is taken anew for each patch.
        DemoExample &example = examples.emplace_back();
        example.name = patches[i].filename().string();
        try {
            run_example(patches[i], request, console, out, example);
        } catch (const std::exception &failed) {
            // Flushed so that the lines already written to out come before the error, which goes
            // to a different stream.
            out << std::flush;
            std::fprintf(stderr, "tamberlyn: error: %s\n", failed.what());
            example.error = failed.what();
            all_ran = false;
        }
    }
    copy_playground(request.playground.empty() ? playground_folder() : request.playground, request.output,
                    out);
    // Taken before the page is written because the page receives it; the time covers the examples
    // and the playground copy, but not the page itself.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::filesystem::path page = write_demo_page(request.output, examples, seconds);
    char took[32];
    std::snprintf(took, sizeof took, "%.1f s", seconds);
    out << "Page: " << page.string() << "  (file:///" << relative_link(page, "/") << ")\n"
        << "Took " << took << ".\n";
    return all_ran;
}

}  // namespace tamberlyn::cli
