// `tamberlyn demo`: runs every example patch of the demo folder, draws the
// spectrogram of every sound it writes and makes the report page beside
// them (demo_page.h).
#ifndef TAMBERLYN_HOST_CLI_COMMANDS_DEMO_H
#define TAMBERLYN_HOST_CLI_COMMANDS_DEMO_H

#include <filesystem>
#include <memory>
#include <ostream>
#include <vector>

#include "host/cli/console.h"

namespace tamberlyn::cli {

struct DemoRequest {
    std::filesystem::path output = "demo-output";  // created if missing; the patches' --dir
    std::filesystem::path patches;                 // empty: demo_folder()
    std::filesystem::path playground;              // empty: playground_folder()
    std::vector<std::filesystem::path> extra_search_path;
};

// ../patches/demo beside the executable's folder.
std::filesystem::path demo_folder();

// ../web beside the executable's folder: the playground page and its
// WebAssembly module, once scripts/build-web.sh has built them there.
std::filesystem::path playground_folder();

// Runs each *.tpatch of the folder in name order, printing its title and the
// files it wrote; pictures each written sound as NAME.png beside it (on a
// logarithmic frequency axis, which spaces pitches evenly); writes
// index.html into the output folder and prints where it is and how long the
// demo took. Copies the playground (play.html and its module) beside it when
// it is built, else says how to build it. A failing example is reported on standard error and on the
// page, and the others still run. Returns whether all succeeded; throws
// Failure when there is nothing to run or the output folder or the page
// cannot be made.
bool run_demo(const DemoRequest &request, const std::shared_ptr<HostConsole> &console, std::ostream &out);

}  // namespace tamberlyn::cli

#endif
