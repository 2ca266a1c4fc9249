// `tamberlyn run`: runs a patch file (see patch_parser.h), reading the files
// of its soundin~ objects and writing those of its soundout~ objects.
#ifndef TAMBERLYN_CLI_PATCH_RUNNER_H
#define TAMBERLYN_CLI_PATCH_RUNNER_H

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/sound_file.h"

namespace tamberlyn::cli {

struct RunRequest {
    std::filesystem::path patch;
    std::filesystem::path directory = ".";  // relative sound-file names resolve against it
    std::vector<std::filesystem::path> extra_search_path;  // searched after the default path
    SampleFormat format = SampleFormat::float32;           // of every written file
};

struct RunResult {
    std::string title;                          // the patch's first comment line
    std::vector<std::filesystem::path> written; // every file written, in patch order
};

// Runs the patch; throws UsageError or Failure, each naming the patch file
// and, where there is one, the line. Written files appear only when the
// whole run succeeded.
RunResult run_patch(const RunRequest &request, const std::shared_ptr<HostConsole> &console);

}  // namespace tamberlyn::cli

#endif
