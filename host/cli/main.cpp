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
#include "host/cli/commands/demo.h"
#include "host/cli/errors.h"
#include "host/cli/commands/info.h"
#include "host/cli/live/live.h"
#include "host/cli/commands/patch_runner.h"
#include "host/cli/commands/render.h"
#include "host/cli/commands/serve.h"
#include "host/cli/commands/spectrogram_command.h"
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

// --gain DB and --normalize [DB] on render and run.
void add_level_options(CLI::App *command, LevelSettings &levels) {
    CLI::Option *gain =
        command->add_option("--gain", levels.gain_db, "Gain applied to what is written, in dB")
            ->type_name("DB");
    command
        ->add_option("--normalize", levels.normalize_db,
                     "Scale what is written so that its peak is at DB dBFS (default 0)")
        ->type_name("[DB]")
        ->expected(0, 1)
        ->default_str("0")
        ->excludes(gain);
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
                     "Input sound file; its channels feed the next inlets, or INLET on with FILE@INLET, "
                     "or one channel (from 1) with FILE:CHANNEL@INLET; repeatable")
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
                     "Record FILE into quellory~'s store before time 0, so playback starts at once")
        ->type_name("FILE");
    render_command
        ->add_option("--sr", render_request.sampling_rate,
                     "Sampling rate in Hz (default: the inputs' rate, else 44100)")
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
    } catch (const std::exception &failed) {
        return report(failed.what(), exit_failure);
    }
    return 0;
}
