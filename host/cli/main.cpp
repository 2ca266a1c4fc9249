// tamberlyn: renders sound through plug-in classes, runs patch files (offline
// or live through JACK), plays sound files, describes classes, draws
// spectrograms, runs the demo and serves the playground page. Exit codes: 0
// success, 1 a failure while reading, loading, running or writing, 2 a usage
// error.
#include <cstdio>
#include <iostream>
#include <memory>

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
    std::fprintf(stderr, "tamberlyn: error: %s\n", tamberlyn::echo(message, longest_report).c_str());
    return code;
}

// The analysis and drawing options; on render and run they need --spectrogram.
void add_spectrogram_options(CLI::App *command, SpectrogramOptions &options, CLI::Option *picture = nullptr) {
    const auto needs_picture = [picture](CLI::Option *option) {
        if (picture != nullptr) option->needs(picture);
    };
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
    command->add_option("--name", choice.client_name, "JACK client name (default " + choice.client_name + ")")
        ->type_name("CLIENT");
    command->add_option("--server", choice.server, "JACK server name (default: JACK's default server)")
        ->type_name("NAME");
}

// --spectrogram FILE and --spectrogram-input on render and run; returns the first.
CLI::Option *add_picture_options(CLI::App *command, std::filesystem::path &target, PictureRequest &picture) {
    CLI::Option *option =
        command->add_option("--spectrogram", target, "Also draw the output's spectrogram into a PNG file")
            ->type_name("FILE.png");
    command->add_flag("--spectrogram-input", picture.with_inputs, "Stack the inputs' spectrograms above it")
        ->needs(option);
    add_spectrogram_options(command, picture.options, option);
    return option;
}

// --gain DB and --normalize [DB] on render, run, stretch and cross; returns both options.
std::pair<CLI::Option *, CLI::Option *> add_level_options(CLI::App *command, LevelSettings &levels) {
    CLI::Option *gain =
        command->add_option("--gain", levels.gain_db, "Gain applied to what is written, in dB")
            ->type_name("DB");
    CLI::Option *normalize =
        command
            ->add_option("--normalize", levels.normalize_db,
                         "Scale what is written so that its peak is at DB dBFS (default 0)")
            ->type_name("[DB]")
            ->expected(0, 1)
            ->default_str("0")
            ->excludes(gain);
    return {gain, normalize};
}

// --vs, --overlap and --winfac of stretch and cross, with their defaults.
template <typename VectorSize>
void add_size_options(CLI::App *command, VectorSize &vector_size, const std::string &vector_size_default,
                      int &overlap, int &winfac) {
    command
        ->add_option("--vs", vector_size,
                     "Vector size, the analysis hop (default " + vector_size_default + ")")
        ->type_name("SAMPLES");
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

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Tamberlyn command-line host: render sound through plug-in classes and run patches."};
    app.name("tamberlyn");
    app.require_subcommand(1);

    std::vector<std::filesystem::path> search;
    const auto add_search = [&](CLI::App *command) {
        command
            ->add_option("--path", search,
                         "Also search DIR for <class>.so (after the build's plug-ins "
                         "and TAMBERLYN_PATH); repeatable")
            ->type_name("DIR")
            ->allow_extra_args(false);
    };

    RenderRequest render_request;
    std::string render_format;
    std::optional<std::string> render_outlets;
    CLI::App *render_command = app.add_subcommand("render", "Run one instance of CLASS over sound files");
    render_command->add_option("class", render_request.class_name, "Class name, e.g. nimbrel~")->required();
    render_command->add_option("arguments", render_request.arguments, "Creation arguments");
    render_command
        ->add_option("--in", render_request.inputs,
                     "Input sound file, resampled to the run's rate if need be; its channels feed the "
                     "signal inlets in turn (one instance per channel when they are more), or INLET on "
                     "with FILE@INLET, or one channel (from 1) with FILE:CHANNEL@INLET; repeatable")
        ->type_name("FILE[@INLET]")
        ->allow_extra_args(false);
    render_command
        ->add_option("--out", render_request.output,
                     "Output sound file (.wav .flac .ogg .aiff ...), one channel per written outlet")
        ->type_name("FILE")
        ->required();
    render_command
        ->add_option("--outlets", render_outlets,
                     "Outlets that become the output's channels, in order, e.g. 0 or 0,1 (default: all)")
        ->type_name("LIST");
    render_command->add_flag("--each-channel", render_request.each_channel,
                             "One instance per input channel, each writing its own output channels");
    render_command
        ->add_option("--fill-store", render_request.fill_store,
                     "Record FILE into quellory~'s store before time 0, so playback starts at once; "
                     "one store per channel")
        ->type_name("FILE");
    render_command
        ->add_option("--sr", render_request.sampling_rate,
                     "Sampling rate in Hz (default: the first input's rate, else 44100)")
        ->type_name("HZ");
    render_command->add_option("--vs", render_request.vector_size, "Signal vector size (default 64)")
        ->type_name("SAMPLES");
    render_command
        ->add_option("--duration", render_request.duration, "Length in seconds (default: the longest input)")
        ->type_name("SECONDS");
    render_command
        ->add_option("--at", render_request.messages,
                     "Send a message at a time: '0.5 1:500', '1.5 bang', '2 size 2000'; repeatable")
        ->type_name("'TIME MESSAGE'")
        ->allow_extra_args(false);
    render_command
        ->add_option("--format", render_format,
                     "Output samples: float, pcm16 or pcm24 (default: float, pcm24 for FLAC)")
        ->type_name("FORMAT");
    add_level_options(render_command, render_request.levels);
    render_command->add_flag("--in-place", render_request.in_place, "Let outlets share the inlets' buffers");
    bool render_play = false;
    render_command->add_flag("--play", render_play, "Then play the output through JACK's default server");
    std::filesystem::path render_picture_target;
    PictureRequest render_picture;
    const CLI::Option *render_picture_option =
        add_picture_options(render_command, render_picture_target, render_picture);
    add_search(render_command);

    RunRequest run_request;
    std::string run_format;
    CLI::App *run_command = app.add_subcommand("run", "Run a patch file");
    run_command->add_option("patch", run_request.patch, "Patch file")->required();
    run_command
        ->add_option("--dir", run_request.directory,
                     "Folder that relative sound-file names refer to (default: the current one)")
        ->type_name("DIR");
    run_command->add_flag("--allow-outside", run_request.allow_outside,
                          "Let the patch's soundout~ files lie outside the --dir folder");
    run_command
        ->add_option("--format", run_format,
                     "Written samples: float, pcm16 or pcm24 (default: float, pcm24 for FLAC)")
        ->type_name("FORMAT");
    add_level_options(run_command, run_request.levels);
    std::filesystem::path run_picture_target;
    PictureRequest run_picture;
    const CLI::Option *run_picture_option = add_picture_options(run_command, run_picture_target, run_picture);
    add_search(run_command);

    StretchRequest stretch_request;
    std::string stretch_format;
    std::vector<double> stretch_band;
    CLI::App *stretch_command = app.add_subcommand(
        "stretch",
        "Play a whole sound file X times as long and transposed, every channel, through quellory~");
    stretch_command->add_option("input", stretch_request.input, "Sound file to stretch")->required();
    stretch_command->add_option("output", stretch_request.output, "Sound file to write (.wav .flac .ogg ...)")
        ->required();
    stretch_command
        ->add_option("-t,--time", stretch_request.settings.time,
                     "Time ratio: the output's length over the input's (default 1)")
        ->type_name("X");
    stretch_command
        ->add_option("-p,--pitch", stretch_request.settings.pitch, "Transposition in semitones (default 0)")
        ->type_name("SEMITONES");
    stretch_command->add_flag("-F,--formant", stretch_request.settings.formant,
                              "Keep the spectral envelope (formants) while transposing");
    StretchSettings &stretch_settings = stretch_request.settings;
    add_size_options(stretch_command, stretch_settings.vector_size,
                     "256 at 44.1 and 48 kHz, scaled with the rate", stretch_settings.overlap,
                     stretch_settings.winfac);
    stretch_command->add_option("--band", stretch_band, "Frequencies that sound (default 0 to half the rate)")
        ->type_name("LOW HIGH")
        ->expected(2);
    stretch_command
        ->add_option("--threshold", stretch_settings.threshold,
                     "Bins of this amplitude or less are silent (default 0)")
        ->type_name("AMPLITUDE");
    stretch_command
        ->add_option("--sr", stretch_request.sampling_rate, "Sampling rate in Hz (default: the input's)")
        ->type_name("HZ");
    stretch_command
        ->add_option("--format", stretch_format,
                     "Output samples: float, pcm16 or pcm24 (default: float, pcm24 for FLAC)")
        ->type_name("FORMAT");
    add_level_options(stretch_command, stretch_request.levels);
    std::filesystem::path stretch_picture_target;
    PictureRequest stretch_picture;
    const CLI::Option *stretch_picture_option =
        add_picture_options(stretch_command, stretch_picture_target, stretch_picture);
    add_search(stretch_command);

    CrossRequest cross_request;
    std::string cross_format;
    CLI::App *cross_command = app.add_subcommand(
        "cross",
        "Give a driver sound the spectral envelope of a filter sound through trembalk~ (talking synth)");
    cross_command->add_option("driver", cross_request.driver, "Driver sound file, e.g. a synth")->required();
    cross_command->add_option("filter", cross_request.filter, "Filter sound file, e.g. a voice")->required();
    cross_command->add_option("output", cross_request.output, "Sound file to write, as long as the driver")
        ->required();
    CrossSettings &cross_settings = cross_request.settings;
    add_size_options(cross_command, cross_settings.vector_size, std::to_string(cross_settings.vector_size),
                     cross_settings.overlap, cross_settings.winfac);
    cross_command
        ->add_option("--threshold", cross_settings.threshold,
                     "Filter amplitude a bin must exceed to be crossed; negative: every bin (default -1)")
        ->type_name("AMPLITUDE");
    cross_command
        ->add_option("--sr", cross_request.sampling_rate, "Sampling rate in Hz (default: the driver's)")
        ->type_name("HZ");
    cross_command
        ->add_option("--format", cross_format,
                     "Output samples: float, pcm16 or pcm24 (default: float, pcm24 for FLAC)")
        ->type_name("FORMAT");
    const auto [cross_gain, cross_normalize] = add_level_options(cross_command, cross_request.levels);
    cross_normalize->description("Scale what is written so that its peak is at DB dBFS (default -1)");
    std::filesystem::path cross_picture_target;
    PictureRequest cross_picture;
    const CLI::Option *cross_picture_option =
        add_picture_options(cross_command, cross_picture_target, cross_picture);
    add_search(cross_command);

    LiveRequest live_request;
    std::string live_format = "float";
    CLI::App *live_command = app.add_subcommand(
        "live", "Run a patch live through a JACK server; type 'NAME MESSAGE' lines to send messages");
    live_command->add_option("patch", live_request.run.patch, "Patch file")->required();
    live_command
        ->add_option("--dir", live_request.run.directory,
                     "Folder that relative sound-file names refer to (default: the current one)")
        ->type_name("DIR");
    live_command->add_option("--format", live_format, "Written samples: float (default), pcm16 or pcm24")
        ->type_name("FORMAT");
    live_command->add_flag("--allow-outside", live_request.run.allow_outside,
                           "Let the patch's soundout~ files lie outside the --dir folder");
    add_server_options(live_command, live_request.server);
    live_command->add_flag("--connect", live_request.server.connect,
                           "Connect adc~, dac~ and the MIDI input to the system's ports");
    std::optional<std::string> live_osc;
    live_command
        ->add_option(
            "--osc", live_osc,
            "Also take messages as OSC on this UDP port of the loopback address (0: any free one), or "
            "of HOST's address (0.0.0.0: every interface): /NAME ARG...")
        ->type_name("[HOST:]PORT");
    add_search(live_command);

    PlayRequest play_request;
    bool play_unconnected = false;
    CLI::App *play_command = app.add_subcommand("play", "Play a sound file through a JACK server");
    play_command->add_option("file", play_request.file, "Sound file")->required();
    add_server_options(play_command, play_request.server);
    play_command->add_flag("--no-connect", play_unconnected, "Leave the ports unconnected");

    InfoRequest info_request;
    CLI::App *info_command = app.add_subcommand("info", "Show a class's inlets, outlets and messages");
    info_command->add_option("class", info_request.class_name, "Class name")->required();
    info_command->add_option("arguments", info_request.arguments, "Creation arguments of the instance shown");
    add_search(info_command);

    std::filesystem::path spectrogram_input;
    std::filesystem::path spectrogram_target;
    SpectrogramOptions spectrogram_options;
    CLI::App *spectrogram_command =
        app.add_subcommand("spectrogram", "Draw a sound file's spectrogram as a PNG file");
    spectrogram_command->add_option("input", spectrogram_input, "Sound file")->required();
    spectrogram_command->add_option("picture", spectrogram_target, "PNG file to write")->required();
    add_spectrogram_options(spectrogram_command, spectrogram_options);

    DemoRequest demo_request;
    CLI::App *demo_command = app.add_subcommand("demo", "Run the example patches");
    demo_command->add_option("dir", demo_request.output, "Output folder (default: ./demo-output)");
    add_search(demo_command);

    ServeRequest serve_request;
    CLI::App *serve_command =
        app.add_subcommand("serve", "Serve a folder (the playground page) on http://127.0.0.1 until Ctrl-C");
    serve_command->add_option("dir", serve_request.folder, "Folder to serve")->required();
    serve_command->add_option("--port", serve_request.port, "TCP port (default 8000; 0: any free one)")
        ->type_name("PORT")
        ->check(CLI::Range(0, 65535));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &bad) {
        if (bad.get_exit_code() == 0) return app.exit(bad);
        std::fprintf(stderr, "tamberlyn: error: %s\nRun 'tamberlyn --help' for usage.\n",
                     tamberlyn::echo(bad.what(), longest_report).c_str());
        return exit_usage;
    }

    tamberlyn::register_builtins();
    stop_on_interrupt();
    const auto console = std::make_shared<HostConsole>();
    try {
        if (*render_command) {
            if (!render_format.empty()) render_request.format = parse_sample_format(render_format);
            if (render_outlets) render_request.outlets = parse_outlet_list(*render_outlets);
            render_request.extra_search_path = search;
            if (*render_picture_option) {
                render_picture.target = render_picture_target;
                render_request.picture = render_picture;
            }
            render(render_request, console);
            if (render_play) play_file({render_request.output});
        } else if (*stretch_command) {
            if (!stretch_format.empty()) stretch_request.format = parse_sample_format(stretch_format);
            if (!stretch_band.empty()) {
                stretch_settings.low_hz = stretch_band[0];
                stretch_settings.high_hz = stretch_band[1];
            }
            stretch_request.extra_search_path = search;
            if (*stretch_picture_option) {
                stretch_picture.target = stretch_picture_target;
                stretch_request.picture = stretch_picture;
            }
            stretch(stretch_request, console);
        } else if (*cross_command) {
            if (!cross_format.empty()) cross_request.format = parse_sample_format(cross_format);
            cross_request.levels_asked = *cross_gain || *cross_normalize;
            cross_request.extra_search_path = search;
            if (*cross_picture_option) {
                cross_picture.target = cross_picture_target;
                cross_request.picture = cross_picture;
            }
            cross(cross_request, console);
        } else if (*live_command) {
            live_request.run.format = parse_sample_format(live_format);
            live_request.run.extra_search_path = search;
            if (live_osc) live_request.osc = parse_osc_address(*live_osc);
            run_live(live_request, console);
        } else if (*play_command) {
            play_request.server.connect = !play_unconnected;
            play_file(play_request);
        } else if (*run_command) {
            if (!run_format.empty()) run_request.format = parse_sample_format(run_format);
            run_request.extra_search_path = search;
            if (*run_picture_option) {
                run_picture.target = run_picture_target;
                run_request.picture = run_picture;
            }
            run_patch(run_request, console);
        } else if (*info_command) {
            info_request.extra_search_path = search;
            print_info(info_request, console, std::cout);
        } else if (*spectrogram_command) {
            spectrogram(spectrogram_input, spectrogram_target, spectrogram_options);
        } else if (*serve_command) {
            serve(serve_request, std::cout);
        } else if (*demo_command) {
            demo_request.extra_search_path = search;
            return run_demo(demo_request, console, std::cout) ? 0 : exit_failure;
        }
    } catch (const UsageError &bad) {
        return report(bad.what(), exit_usage);
    } catch (const std::bad_alloc &) {
        return report("out of memory: the command needed more than the system would give", exit_failure);
    } catch (const std::exception &failed) {
        return report(failed.what(), exit_failure);
    }
    return 0;
}
