// `tamberlyn render`: runs one instance of a class over sound files.
#ifndef TAMBERLYN_HOST_CLI_COMMANDS_RENDER_H
#define TAMBERLYN_HOST_CLI_COMMANDS_RENDER_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/console.h"
#include "host/cli/files/output_stage.h"
#include "host/cli/files/sound_file.h"
#include "host/cli/commands/spectrogram_command.h"

namespace tamberlyn::cli {

// One --in: FILE (its channels take the next inlets by the default rule),
// FILE@INLET (its channels feed INLET, INLET + 1, ...) or FILE:CHANNEL@INLET
// (channel CHANNEL, from 1, feeds INLET). Inlets count from 0.
struct InputRoute {
    std::string text;  // as given, for error lines
    std::filesystem::path file;
    std::optional<int> channel;  // from 0; none: every channel
    std::optional<int> inlet;    // none: the default rule
};

// Reads an --in value; throws UsageError for a channel of 0. A suffix is read
// as a route only when its digits end the value, so other names pass whole.
InputRoute parse_input_route(const std::string &text);

// Reads an --outlets value, outlet numbers from 0 separated by commas ("0",
// "1,0"); throws UsageError for an empty list or item, or one that is not a number.
std::vector<int> parse_outlet_list(const std::string &text);

struct RenderRequest {
    std::string class_name;
    std::vector<std::string> arguments;  // creation arguments, as typed
    std::vector<std::string> inputs;     // --in values (see InputRoute)
    std::vector<InputRoute> routes{};    // routes made by other commands, after those of `inputs`
    std::filesystem::path output;        // its format follows the extension (file_formats.h)
    std::optional<int> sampling_rate;    // default: the inputs' rate, else 44100
    int vector_size = 64;                // is_valid_vector_size
    std::optional<double> duration;      // seconds; default: the longest input
    std::vector<std::string> messages;   // "TIME MESSAGE", e.g. "0.5 1:500"
    std::vector<std::filesystem::path> extra_search_path;  // searched after the default path
    std::optional<SampleFormat> format;                    // default: the output format's own
    LevelSettings levels{};                                // --gain, --normalize
    std::vector<int> outlets;                              // outlets written, in this order; empty: all
    bool each_channel = false;                             // one instance per input channel
    std::optional<std::filesystem::path> fill_store;       // recorded into the sampler's store before time 0
    bool in_place = false;                                 // outlets share the inlets' buffers
    std::optional<PictureRequest> picture{};  // a spectrogram of the output, drawn once it is written
};

// Renders; throws UsageError or Failure. The output file and the picture,
// if one is asked for (with the inputs above the output if asked, all on one
// time axis), appear together, only when the whole render succeeded; then
// the end-of-run report (output_report.h) follows on standard error, with
// the output's levels.
void render(const RenderRequest &request, const std::shared_ptr<HostConsole> &console);

// Checks a vector size against the runtime's rule (is_valid_vector_size);
// throws UsageError naming `what` and the rule if it breaks it.
void check_vector_size(int vector_size, const std::string &what);

}  // namespace tamberlyn::cli

#endif
