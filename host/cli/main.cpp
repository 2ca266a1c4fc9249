// tamberlyn: renders sound through plug-in classes, runs patch files (offline
// or live through JACK), plays sound files, describes classes, draws
// spectrograms, runs the demo and serves the playground page. Exit codes: 0
// success, 1 a failure while reading, loading, running or writing, 2 a usage
// error.
#include <array>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <tuple>

#include <CLI/CLI.hpp>

#include "host/builtins/builtins.h"
#include "host/cli/commands/cross.h"
#include "host/cli/commands/demo.h"
#include "host/cli/errors.h"
#include "host/cli/commands/info.h"
#include "host/cli/live/live.h"
#include "host/cli/commands/patch_runner.h"
#include "host/cli/commands/render.h"
#include "host/cli/commands/serve.h"
#include "host/cli/commands/spectrogram_command.h"
#include "host/cli/commands/stretch.h"
#include "host/cli/files/stream.h"
#include "host/runtime/runtime.h"

namespace {

using namespace tamberlyn::cli;

// Longest error line text; longer ones (echoing huge input) are cut.
constexpr std::size_t longest_report = 2000;

// One error line; control characters in it (from echoed input) are escaped.
int report(const char *message, int code) {
    // The code is handed back so that a caller can report and leave in one return statement.
    std::fprintf(stderr, "tamberlyn: error: %s\n", tamberlyn::echo(message, longest_report).c_str());
    return code;
}

// The analysis and drawing options; on render and run they need --spectrogram.
void add_spectrogram_options(CLI::App *command, SpectrogramOptions &options, CLI::Option *picture = nullptr) {
    // Without a `picture` option, as in the spectrogram command, the options stand alone. With
    // one, the parser refuses, for example, --fft given without --spectrogram.
    const auto needs_picture = [picture](CLI::Option *option) {
        if (picture != nullptr) option->needs(picture);
    };
    // The parser keeps references to the fields of `options` and writes to them while parsing, so
    // the object must still exist, at the same address, by then.
    needs_picture(
        command
            ->add_option("--fft", options.fft_size, "FFT and Hann window size, a power of two (default 2048)")
            ->type_name("SAMPLES"));
    needs_picture(command->add_flag("--log-frequency", options.log_frequency, "Logarithmic frequency axis"));
    needs_picture(command
                      ->add_option("--min-frequency", options.min_frequency,
                                   "Bottom of the frequency axis (default 0, or 20 Hz on a log axis)")
                      ->type_name("HZ"));
    needs_picture(command
                      ->add_option("--max-frequency", options.max_frequency,
                                   "Top of the frequency axis (default the Nyquist frequency)")
                      ->type_name("HZ"));
    needs_picture(
        command->add_option("--range", options.range_db, "Colour range below full scale (default 120 dB)")
            ->type_name("DB"));
}

// --name and --server, where a JACK client goes.
void add_server_options(CLI::App *command, ServerChoice &choice) {
    // The help text takes the default from client_name at this moment, so the request must already
    // hold its own name when this is called. Parsing overwrites the field only if --name is given.
    command->add_option("--name", choice.client_name, "JACK client name (default " + choice.client_name + ")")
        ->type_name("CLIENT");
    // The target is an optional that stays unset without the option, which is how the default
    // server is chosen.
    command->add_option("--server", choice.server, "JACK server name (default: JACK's default server)")
        ->type_name("NAME");
}

// What render, run, stretch and cross write: --format, --gain DB or
// --normalize [DB], and --spectrogram FILE with --spectrogram-input and the
// picture's options. apply() puts what was given into the command's request.
struct OutputOptions {
    // Empty means that --format was not given; apply() then leaves the request's own format alone.
    std::string format;
    // These option objects belong to the CLI::App. They are kept so that code running after the
    // parse can ask whether an option was given, which its value alone may not tell.
    CLI::Option *gain = nullptr;
    CLI::Option *normalize = nullptr;
    std::filesystem::path picture_target;
    PictureRequest picture;
    const CLI::Option *picture_option = nullptr;

    // Must run before apply(), which dereferences the picture_option set here. `levels` is bound
    // directly to the parser, so the gain and normalize values reach the request without passing
    // through apply().
    void add(CLI::App *command, LevelSettings &levels, const std::string &samples = "Output samples") {
        command
            ->add_option("--format", format,
                         samples + ": float, pcm16 or pcm24 (default: float, pcm24 for FLAC)")
            ->type_name("FORMAT");
        gain = command->add_option("--gain", levels.gain_db, "Gain applied to what is written, in dB")
                   ->type_name("DB");
        // expected(0, 1) makes the value optional, so --normalize may stand alone or be followed
        // by a level such as -3. excludes(gain) has the parser refuse it together with --gain, so
        // the command never has to choose between the two.
        normalize = command
                        ->add_option("--normalize", levels.normalize_db,
                                     "Scale what is written so that its peak is at DB dBFS (default 0)")
                        ->type_name("[DB]")
                        ->expected(0, 1)
                        ->default_str("0")
                        ->excludes(gain);
        CLI::Option *drawn = command
                                 ->add_option("--spectrogram", picture_target,
                                              "Also draw the output's spectrogram into a PNG file")
                                 ->type_name("FILE.png");
        // Tied to --spectrogram like the drawing options below: without a target file there is no
        // picture to stack anything in.
        command
            ->add_flag("--spectrogram-input", picture.with_inputs, "Stack the inputs' spectrograms above it")
            ->needs(drawn);
        add_spectrogram_options(command, picture.options, drawn);
        picture_option = drawn;
    }

    template <typename Request>
    void apply(Request &request) {
        // Conversion waits until the command runs, so whatever the parser of the format throws is
        // caught in run_chosen() and becomes an error line with an exit code.
        if (!format.empty()) request.format = parse_sample_format(format);
        // An option converts to true when it was given on the command line. Otherwise
        // request.picture keeps its initial state and the picture settings gathered here are
        // ignored.
        if (*picture_option) {
            picture.target = picture_target;
            request.picture = picture;
        }
    }
};

// --vs, --overlap and --winfac of stretch and cross, with their defaults.
template <typename VectorSize>
void add_size_options(CLI::App *command, VectorSize &vector_size, const std::string &vector_size_default,
                      int &overlap, int &winfac) {
    // The default comes as text because it need not be one number: stretch passes a phrase about
    // scaling with the rate, cross the number in its settings. The type is a template parameter so
    // that each command can bind its own kind of field.
    command
        ->add_option("--vs", vector_size,
                     "Vector size, the analysis hop (default " + vector_size_default + ")")
        ->type_name("SAMPLES");
    // The sizes build on each other: a vector of 256 with an overlap of 4 means an FFT of 1024
    // samples, and a winfac of 2 then means a window of 2048. The help shows the values the fields
    // hold now, before parsing changes them.
    command
        ->add_option("--overlap", overlap,
                     "FFT size over the vector size, a power of two (default " + std::to_string(overlap) +
                         ")")
        ->type_name("N");
    command
        ->add_option("--winfac", winfac,
                     "Window size over the FFT size (default " + std::to_string(winfac) + ")")
        ->type_name("N");
}

// --path of the commands that load classes: every one adds to the same list.
void add_search(CLI::App *command, std::vector<std::filesystem::path> &search) {
    // allow_extra_args(false) makes each --path take exactly one folder. Otherwise the list would
    // also swallow the words after it: in "--path plugins nimbrel~" the class name would be taken
    // for a second folder.
    command
        ->add_option("--path", search,
                     "Also search DIR for <class>.so (after the build's plug-ins "
                     "and TAMBERLYN_PATH); repeatable")
        ->type_name("DIR")
        ->allow_extra_args(false);
}

// One subcommand: its options, parsed into its own fields, and what it does
// with them once the command line is read. The fields are bound by address,
// so a subcommand stays where it was made.
struct Subcommand {
    // Only a reference is kept, so the list must outlive the subcommand. It is filled during the
    // parse, which is why the commands copy it into their requests in run() and not in their
    // constructors.
    explicit Subcommand(std::vector<std::filesystem::path> &search) : search_(search) {}
    Subcommand(const Subcommand &) = delete;
    Subcommand &operator=(const Subcommand &) = delete;
    virtual ~Subcommand() = default;
    // Returns the exit code; throws UsageError or Failure.
    virtual int run(const std::shared_ptr<HostConsole> &console) = 0;

    // Set by each derived constructor and owned by the CLI::App. run_chosen() dereferences it
    // without a check, so a new subcommand has to set it.
    CLI::App *command = nullptr;
    std::vector<std::filesystem::path> &search_;  // --path, shared by every subcommand
};

// `render`: one instance of a class (or one per channel) over sound files.
struct RenderCommand final : Subcommand {
    RenderRequest request;
    // Kept as typed text, and unset when --outlets is absent, so that run() can leave the
    // request's own choice of outlets in place.
    std::optional<std::string> outlets;
    bool play = false;
    OutputOptions output;

    RenderCommand(CLI::App &app, std::vector<std::filesystem::path> &search) : Subcommand(search) {
        command = app.add_subcommand("render", "Run one instance of CLASS over sound files");
        command->add_option("class", request.class_name, "Class name, e.g. nimbrel~")->required();
        // Takes any number of words after the class name, which is why the repeatable options
        // below are limited to one value each: words that follow such a value remain creation
        // arguments.
        command->add_option("arguments", request.arguments, "Creation arguments");
        command
            ->add_option("--in", request.inputs,
                         "Input sound file, resampled to the run's rate if need be; its channels feed the "
                         "signal inlets in turn (one instance per channel when they are more), or INLET on "
                         "with FILE@INLET, or one channel (from 1) with FILE:CHANNEL@INLET; repeatable")
            ->type_name("FILE[@INLET]")
            ->allow_extra_args(false);
        command
            ->add_option("--out", request.output,
                         "Output sound file (.wav .flac .ogg .aiff ...), one channel per written outlet")
            ->type_name("FILE")
            ->required();
        command
            ->add_option("--outlets", outlets,
                         "Outlets that become the output's channels, in order, e.g. 0 or 0,1 (default: all)")
            ->type_name("LIST");
        command->add_flag("--each-channel", request.each_channel,
                          "One instance per input channel, each writing its own output channels");
        command
            ->add_option("--fill-store", request.fill_store,
                         "Record FILE into quellory~'s store before time 0, so playback starts at once; "
                         "one store per channel")
            ->type_name("FILE");
        command
            ->add_option("--sr", request.sampling_rate,
                         "Sampling rate in Hz (default: the first input's rate, else 44100)")
            ->type_name("HZ");
        command->add_option("--vs", request.vector_size, "Signal vector size (default 64)")
            ->type_name("SAMPLES");
        command->add_option("--duration", request.duration, "Length in seconds (default: the longest input)")
            ->type_name("SECONDS");
        // Time and message form one shell word, hence the quotes in the help. A second message
        // needs its own --at, since each takes a single value.
        command
            ->add_option("--at", request.messages,
                         "Send a message at a time: '0.5 1:500', '1.5 bang', '2 size 2000'; repeatable")
            ->type_name("'TIME MESSAGE'")
            ->allow_extra_args(false);
        command->add_flag("--in-place", request.in_place, "Let outlets share the inlets' buffers");
        command->add_flag("--play", play, "Then play the output through JACK's default server");
        output.add(command, request.levels);
        add_search(command, search_);
    }

    int run(const std::shared_ptr<HostConsole> &console) override {
        // What was gathered outside the request has to be moved into it before render() reads it:
        // format and picture here, then outlets and search path.
        output.apply(request);
        if (outlets) request.outlets = parse_outlet_list(*outlets);
        request.extra_search_path = search_;
        render(request, console);
        // Playback opens the file just written, so it must follow render(); if that throws,
        // nothing is played. Only the file is given, so the other fields of the play request keep
        // their defaults, server settings included.
        if (play) play_file({request.output});
        return 0;
    }
};

// `run`: a patch file, offline.
struct RunCommand final : Subcommand {
    RunRequest request;
    OutputOptions output;

    RunCommand(CLI::App &app, std::vector<std::filesystem::path> &search) : Subcommand(search) {
        command = app.add_subcommand("run", "Run a patch file");
        command->add_option("patch", request.patch, "Patch file")->required();
        // Bound straight to the request, as are the other options here, so run() has only the
        // output options and the search path left to add.
        command
            ->add_option("--dir", request.directory,
                         "Folder that relative sound-file names refer to (default: the current one)")
            ->type_name("DIR");
        command->add_flag("--allow-outside", request.allow_outside,
                          "Let the patch's soundout~ files lie outside the --dir folder");
        output.add(command, request.levels, "Written samples");
        add_search(command, search_);
    }

    int run(const std::shared_ptr<HostConsole> &console) override {
        // The request is completed before run_patch() is called. Errors are not handled here: they
        // pass through to run_chosen(), which picks the exit code, so 0 is returned only when
        // nothing was thrown.
        output.apply(request);
        request.extra_search_path = search_;
        run_patch(request, console);
        return 0;
    }
};

// `stretch`: a whole file made longer or shorter and transposed, through quellory~.
struct StretchCommand final : Subcommand {
    StretchRequest request;
    std::vector<double> band;
    // An alias into `request`, not a copy: values parsed into `settings` are those stretch()
    // receives. It has to be declared after `request`, because members are initialised in that
    // order.
    StretchSettings &settings = request.settings;
    OutputOptions output;

    StretchCommand(CLI::App &app, std::vector<std::filesystem::path> &search) : Subcommand(search) {
        command = app.add_subcommand(
            "stretch",
            "Play a whole sound file X times as long and transposed, every channel, through quellory~");
        // Positional arguments are filled in the order they are added, so the input must be
        // declared before the output.
        command->add_option("input", request.input, "Sound file to stretch")->required();
        command->add_option("output", request.output, "Sound file to write (.wav .flac .ogg ...)")
            ->required();
        command
            ->add_option("-t,--time", request.settings.time,
                         "Time ratio: the output's length over the input's (default 1)")
            ->type_name("X");
        command->add_option("-p,--pitch", request.settings.pitch, "Transposition in semitones (default 0)")
            ->type_name("SEMITONES");
        command->add_flag("-F,--formant", request.settings.formant,
                          "Keep the spectral envelope (formants) while transposing");
        add_size_options(command, settings.vector_size, "256 at 44.1 and 48 kHz, scaled with the rate",
                         settings.overlap, settings.winfac);
        // expected(2) has the parser refuse a single frequency, so after the parse `band` holds
        // either nothing or a low and high pair.
        command->add_option("--band", band, "Frequencies that sound (default 0 to half the rate)")
            ->type_name("LOW HIGH")
            ->expected(2);
        command
            ->add_option("--threshold", settings.threshold,
                         "Bins of this amplitude or less are silent (default 0)")
            ->type_name("AMPLITUDE");
        command->add_option("--sr", request.sampling_rate, "Sampling rate in Hz (default: the input's)")
            ->type_name("HZ");
        output.add(command, request.levels);
        add_search(command, search_);
    }

    int run(const std::shared_ptr<HostConsole> &console) override {
        output.apply(request);
        // An empty list means that --band was not given, and the settings keep their default
        // limits. "--band 200 4000" sets low_hz to 200 and high_hz to 4000.
        if (!band.empty()) {
            settings.low_hz = band[0];
            settings.high_hz = band[1];
        }
        request.extra_search_path = search_;
        stretch(request, console);
        return 0;
    }
};

// `cross`: a driver sound given a filter sound's spectral envelope, through trembalk~.
struct CrossCommand final : Subcommand {
    CrossRequest request;
    // As in the stretch command, this refers to the settings inside `request`, so both names reach
    // the same values.
    CrossSettings &settings = request.settings;
    OutputOptions output;

    CrossCommand(CLI::App &app, std::vector<std::filesystem::path> &search) : Subcommand(search) {
        command = app.add_subcommand(
            "cross",
            "Give a driver sound the spectral envelope of a filter sound through trembalk~ (talking synth)");
        // The order of these three decides which file is which: the first word is the driver, the
        // second the filter and the third the output.
        command->add_option("driver", request.driver, "Driver sound file, e.g. a synth")->required();
        command->add_option("filter", request.filter, "Filter sound file, e.g. a voice")->required();
        command->add_option("output", request.output, "Sound file to write, as long as the driver")
            ->required();
        // The vector size appears twice: as the field to fill, and as text made from its default
        // before the parse can change it.
        add_size_options(command, settings.vector_size, std::to_string(settings.vector_size),
                         settings.overlap, settings.winfac);
        command
            ->add_option("--threshold", settings.threshold,
                         "Filter amplitude a bin must exceed to be crossed; negative: every bin (default -1)")
            ->type_name("AMPLITUDE");
        command->add_option("--sr", request.sampling_rate, "Sampling rate in Hz (default: the driver's)")
            ->type_name("HZ");
        output.add(command, request.levels);
        // Replaces the help text that add() gave the option, so this must come after it. It
        // changes the description only, not how a value is parsed.
        output.normalize->description("Scale what is written so that its peak is at DB dBFS (default -1)");
        add_search(command, search_);
    }

    int run(const std::shared_ptr<HostConsole> &console) override {
        output.apply(request);
        // Records whether either level option was typed, whatever its value, so that cross() can
        // tell a level asked for from one that was not. Both pointers were set by add() in the
        // constructor.
        request.levels_asked = *output.gain || *output.normalize;
        request.extra_search_path = search_;
        cross(request, console);
        return 0;
    }
};

// `live`: a patch through a JACK server, with typed and OSC messages.
struct LiveCommand final : Subcommand {
    LiveRequest request;
    // Holds a real format name from the start, so run() can parse it without the test for an empty
    // string that OutputOptions needs.
    std::string format = "float";
    std::optional<std::string> osc;

    LiveCommand(CLI::App &app, std::vector<std::filesystem::path> &search) : Subcommand(search) {
        command = app.add_subcommand(
            "live", "Run a patch live through a JACK server; type 'NAME MESSAGE' lines to send messages");
        command->add_option("patch", request.run.patch, "Patch file")->required();
        command
            ->add_option("--dir", request.run.directory,
                         "Folder that relative sound-file names refer to (default: the current one)")
            ->type_name("DIR");
        command->add_option("--format", format, "Written samples: float (default), pcm16 or pcm24")
            ->type_name("FORMAT");
        command->add_flag("--allow-outside", request.run.allow_outside,
                          "Let the patch's soundout~ files lie outside the --dir folder");
        // The server settings lie in the request itself, so --name, --server and --connect need no
        // further step in run().
        add_server_options(command, request.server);
        command->add_flag("--connect", request.server.connect,
                          "Connect adc~, dac~ and the MIDI input to the system's ports");
        command
            ->add_option(
                "--osc", osc,
                "Also take messages as OSC on this UDP port of the loopback address (0: any free one), or "
                "of HOST's address (0.0.0.0: every interface): /NAME ARG...")
            ->type_name("[HOST:]PORT");
        add_search(command, search_);
    }

    int run(const std::shared_ptr<HostConsole> &console) override {
        request.run.format = parse_sample_format(format);
        request.run.extra_search_path = search_;
        if (osc) request.osc = parse_osc_address(*osc);
        run_live(request, console);
        return 0;
    }
};

// `play`: a sound file through a JACK server.
struct PlayCommand final : Subcommand {
    PlayRequest request;
    // The flag is the negative of the field it controls, because play connects its ports unless
    // told not to, whereas live connects only when asked. run() turns it round.
    bool unconnected = false;

    PlayCommand(CLI::App &app, std::vector<std::filesystem::path> &search) : Subcommand(search) {
        command = app.add_subcommand("play", "Play a sound file through a JACK server");
        command->add_option("file", request.file, "Sound file")->required();
        add_server_options(command, request.server);
        command->add_flag("--no-connect", unconnected, "Leave the ports unconnected");
    }

    int run(const std::shared_ptr<HostConsole> &) override {
        // Assigned in either case, so the default of `connect` in ServerChoice, which is false,
        // does not matter for this command.
        request.server.connect = !unconnected;
        play_file(request);
        return 0;
    }
};

// `info`: a class's inlets, outlets and messages.
struct InfoCommand final : Subcommand {
    InfoRequest request;

    InfoCommand(CLI::App &app, std::vector<std::filesystem::path> &search) : Subcommand(search) {
        command = app.add_subcommand("info", "Show a class's inlets, outlets and messages");
        command->add_option("class", request.class_name, "Class name")->required();
        // Optional words after the class name; the list stays empty if there are none.
        command->add_option("arguments", request.arguments, "Creation arguments of the instance shown");
        add_search(command, search_);
    }

    int run(const std::shared_ptr<HostConsole> &console) override {
        request.extra_search_path = search_;
        // The description goes to standard output, passed separately from the console, which
        // reaches the function as its own argument.
        print_info(request, console, std::cout);
        return 0;
    }
};

// `spectrogram`: a sound file's spectrogram as a PNG file.
struct SpectrogramCommand final : Subcommand {
    std::filesystem::path input;
    std::filesystem::path target;
    SpectrogramOptions options;

    // The shared list is passed on only because the base class needs it. No class is loaded by
    // name here, so add_search() is not called and the parser refuses --path after this
    // subcommand.
    SpectrogramCommand(CLI::App &app, std::vector<std::filesystem::path> &search) : Subcommand(search) {
        command = app.add_subcommand("spectrogram", "Draw a sound file's spectrogram as a PNG file");
        command->add_option("input", input, "Sound file")->required();
        command->add_option("picture", target, "PNG file to write")->required();
        // No picture option is passed, so --fft and the rest can be used freely: drawing is all
        // this command does.
        add_spectrogram_options(command, options);
    }

    int run(const std::shared_ptr<HostConsole> &) override {
        spectrogram(input, target, options);
        return 0;
    }
};

// `demo`: the example patches and their page.
struct DemoCommand final : Subcommand {
    DemoRequest request;

    DemoCommand(CLI::App &app, std::vector<std::filesystem::path> &search) : Subcommand(search) {
        command = app.add_subcommand("demo", "Run the example patches");
        // Not required: when it is left out, request.output keeps the value it was made with.
        command->add_option("dir", request.output, "Output folder (default: ./demo-output)");
        add_search(command, search_);
    }

    int run(const std::shared_ptr<HostConsole> &console) override {
        request.extra_search_path = search_;
        // run_demo() reports failure by returning false as well as by throwing, so its result has
        // to be turned into an exit code here: true becomes 0.
        return run_demo(request, console, std::cout) ? 0 : exit_failure;
    }
};

// `serve`: a folder over HTTP on the loopback address.
struct ServeCommand final : Subcommand {
    ServeRequest request;

    ServeCommand(CLI::App &app, std::vector<std::filesystem::path> &search) : Subcommand(search) {
        command = app.add_subcommand("serve",
                                     "Serve a folder (the playground page) on http://127.0.0.1 until Ctrl-C");
        command->add_option("dir", request.folder, "Folder to serve")->required();
        // The range is checked during the parse, so a port such as 70000 is reported as a usage
        // error before anything is served.
        command->add_option("--port", request.port, "TCP port (default 8000; 0: any free one)")
            ->type_name("PORT")
            ->check(CLI::Range(0, 65535));
    }

    int run(const std::shared_ptr<HostConsole> &) override {
        serve(request, std::cout);
        return 0;
    }
};

// Parses the command line; an exit code when it is done with (help asked, or
// a usage error reported), else nothing.
std::optional<int> parse_command_line(CLI::App &app, int argc, char **argv) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &bad) {
        // CLI11 also uses an exception to leave the parse for --help, with exit code 0; app.exit()
        // then prints the help. Any other code is a real mistake and gets this program's own error
        // line and exit code instead of the library's.
        if (bad.get_exit_code() == 0) return app.exit(bad);
        std::fprintf(stderr, "tamberlyn: error: %s\nRun 'tamberlyn --help' for usage.\n",
                     tamberlyn::echo(bad.what(), longest_report).c_str());
        return exit_usage;
    }
    return std::nullopt;
}

// Runs the subcommand the command line chose; its error becomes one line and an exit code.
int run_chosen(std::span<Subcommand *const> commands, const std::shared_ptr<HostConsole> &console) {
    try {
        // The parser accepts exactly one subcommand, so at most one entry converts to true and the
        // order of the list has no effect on which one runs.
        for (Subcommand *command : commands)
            if (*command->command) return command->run(console);
    } catch (const UsageError &bad) {
        // The handlers are tried from top to bottom, so the specific ones must stay above
        // std::exception, which would also catch std::bad_alloc and so hide its message.
        return report(bad.what(), exit_usage);
    } catch (const std::bad_alloc &) {
        // A fixed text is used because what() of std::bad_alloc says little to a user.
        return report("out of memory: the command needed more than the system would give", exit_failure);
    } catch (const std::exception &failed) {
        return report(failed.what(), exit_failure);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Tamberlyn command-line host: render sound through plug-in classes and run patches."};
    app.name("tamberlyn");
    // Exactly one subcommand is required: none, or a second one, is a usage error.
    app.require_subcommand(1);
    // Declared before the subcommands, which hold references to it, so it is also destroyed after
    // them.
    std::vector<std::filesystem::path> search;
    // Constructing a subcommand registers it with `app`, so all of them must exist before the
    // command line is parsed. They are plain locals that stay in place until main() returns, as
    // the parser writes into their fields by address.
    RenderCommand render_command(app, search);
    RunCommand run_command(app, search);
    StretchCommand stretch_command(app, search);
    CrossCommand cross_command(app, search);
    LiveCommand live_command(app, search);
    PlayCommand play_command(app, search);
    InfoCommand info_command(app, search);
    SpectrogramCommand spectrogram_command(app, search);
    DemoCommand demo_command(app, search);
    ServeCommand serve_command(app, search);
    // A new subcommand has to be added here as well, with the array's size raised. One that is
    // constructed but left out would parse normally, yet run_chosen() would not find it and would
    // return 0 without doing anything.
    const std::array<Subcommand *, 10> commands = {
        &render_command, &run_command,  &stretch_command,     &cross_command, &live_command,
        &play_command,   &info_command, &spectrogram_command, &demo_command,  &serve_command};
    // Parsing comes first, so a request for help or a usage error ends the program before any
    // class is registered or the interrupt handling is set up.
    if (const std::optional<int> done = parse_command_line(app, argc, argv)) return *done;
    // The built-in classes are registered before the chosen command runs, so that they are there
    // when it comes to load classes.
    tamberlyn::register_builtins();
    stop_on_interrupt();
    return run_chosen(commands, std::make_shared<HostConsole>());
}
