// `tamberlyn cross`: the talking synth in one line. A driver sound takes the
// spectral envelope of a filter sound through trembalk~, at the settings that
// follow the filter's envelope closely and keep its pauses silent, leveled
// to -1 dBFS; every channel in its own instance. The plan is made apart from
// the command line, so that other front ends can make it too.
#ifndef TAMBERLYN_HOST_CLI_COMMANDS_CROSS_H
#define TAMBERLYN_HOST_CLI_COMMANDS_CROSS_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/cli/commands/spectrogram_command.h"
#include "host/cli/console.h"
#include "host/cli/files/output_stage.h"
#include "host/cli/files/sound_file.h"

namespace tamberlyn::cli {

struct CrossSettings {
    int vector_size = 64;     // the analysis hop: is_valid_vector_size
    int overlap = 4;          // FFT size = overlap x vector size, at most 16384
    int winfac = 1;           // window = winfac x FFT size, at most 65536
    double threshold = -1.0;  // filter amplitude a bin must exceed to be crossed; negative: every bin
};

// The output's level when neither a gain nor a level is asked for.
constexpr double cross_default_level_db = -1.0;

struct CrossPlan {
    std::vector<std::string> arguments;  // trembalk~'s creation arguments: overlap, winfac
    std::vector<std::string> messages;   // "TIME MESSAGE", all at time 0
    LevelSettings levels;                // the asked ones, else a peak at -1 dBFS
};

// Throws UsageError, naming the flag, for settings out of range.
CrossPlan plan_cross(const CrossSettings &settings, const LevelSettings &asked, bool levels_asked);

struct CrossRequest {
    std::filesystem::path driver;
    std::filesystem::path filter;
    std::filesystem::path output;  // as long as the driver; its format follows the extension
    CrossSettings settings{};
    std::optional<int> sampling_rate;  // default: the driver's
    std::optional<SampleFormat> format;
    LevelSettings levels{};
    bool levels_asked = false;  // --gain or --normalize given: they replace the default level
    std::optional<PictureRequest> picture{};
    std::vector<std::filesystem::path> extra_search_path;
};

// Crosses; throws UsageError or Failure, writing nothing then. Otherwise as render().
void cross(const CrossRequest &request, const std::shared_ptr<HostConsole> &console);

}  // namespace tamberlyn::cli

#endif
