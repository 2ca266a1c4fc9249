// `tamberlyn render`: runs one instance of a class over sound files.
#ifndef TAMBERLYN_CLI_RENDER_H
#define TAMBERLYN_CLI_RENDER_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/sound_file.h"
#include "cli/spectrogram_command.h"

namespace tamberlyn::cli {

struct RenderRequest {
    std::string class_name;
    std::vector<std::string> arguments;            // creation arguments, as typed
    std::vector<std::filesystem::path> inputs;     // their channels feed inlets 0, 1, ... in order
    std::filesystem::path output;                  // gets every signal outlet, outlet 0 first
    std::optional<int> sampling_rate;              // default: the inputs' rate, else 44100
    int vector_size = 64;                          // power of two, 1 to 16384
    std::optional<double> duration;                // seconds; default: the longest input
    std::vector<std::string> messages;             // "TIME MESSAGE", e.g. "0.5 1:500"
    std::vector<std::filesystem::path> extra_search_path;  // searched after the default path
    SampleFormat format = SampleFormat::float32;
    bool in_place = false;                         // outlets share the inlets' buffers
    std::optional<PictureRequest> picture{};       // a spectrogram of the output, drawn once it is written
};

// Renders; throws UsageError or Failure. The output file and the picture,
// if one is asked for (with the inputs above the output if asked, all on one
// time axis), appear together, only when the whole render succeeded; then
// the end-of-run report (output_report.h) follows on standard error.
void render(const RenderRequest &request, const std::shared_ptr<HostConsole> &console);

// Checks a vector size; throws UsageError naming `what` if it is not a power
// of two from 1 to 16384.
void check_vector_size(int vector_size, const std::string &what);

}  // namespace tamberlyn::cli

#endif
