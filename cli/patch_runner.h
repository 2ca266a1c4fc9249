// `tamberlyn run`: runs a patch file (see patch_parser.h), reading the files
// of its soundin~ objects and writing those of its soundout~ objects.
#ifndef TAMBERLYN_CLI_PATCH_RUNNER_H
#define TAMBERLYN_CLI_PATCH_RUNNER_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/output_stage.h"
#include "cli/sound_file.h"
#include "cli/spectrogram_command.h"

namespace tamberlyn::cli {

struct RunRequest {
    std::filesystem::path patch;
    std::filesystem::path directory = ".";  // relative sound-file names resolve against it
    bool allow_outside = false;             // let soundout~ write outside `directory`
    std::vector<std::filesystem::path> extra_search_path;  // searched after the default path
    std::optional<SampleFormat> format = {};               // of every written file; default: its format's own
    LevelSettings levels{};                                // of every written file without options of its own
    std::optional<PictureRequest> picture{};  // a spectrogram of the outputs, drawn after they are written
    std::optional<SpectrogramOptions> sound_pictures{};  // a spectrogram beside each written sound, NAME.png
};

// A written file counts as an input of the patch when every object its
// signal comes from also feeds another written file, which draws on more:
// it records material that is processed elsewhere in the patch.
struct RunResult {
    std::string title;                          // the patch's first comment line
    std::vector<std::filesystem::path> written; // every file written, in patch order
    std::vector<std::filesystem::path> inputs;  // the soundin~ files, then the written inputs, in patch order
    std::vector<std::filesystem::path> outputs; // the other written files, in patch order
    std::vector<std::filesystem::path> pictures; // with sound_pictures: one per written file, in its order
};

// Runs the patch; throws UsageError or Failure, each naming the patch file
// Runs the patch; throws UsageError or Failure, each naming the patch file
// and, where there is one, the line. A soundout~ file outside the request's
// folder (after following symbolic links) is refused unless allow_outside;
// soundin~ files may lie anywhere. A patch without a soundout~ is refused:
// a run exists to write files. Written files appear together, with the
// pictures asked for (the outputs, with the inputs above them if asked),
// and only when the whole run succeeded; then the end-of-run report
// (output_report.h) with each file's levels.
RunResult run_patch(const RunRequest &request, const std::shared_ptr<HostConsole> &console);

}  // namespace tamberlyn::cli

#endif
