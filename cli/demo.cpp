/*
 * Runs each patch of a demo folder in name order and writes the results into one output folder.
 * Problems with either folder throw before the first patch starts, whereas a patch that fails is
 * reported on standard error and the rest still run. The return value tells whether all of them
 * succeeded.
 */
#include "cli/demo.h"

#include <algorithm>
#include <cstdio>

#include "cli/errors.h"
#include "cli/loading.h"
#include "cli/patch_runner.h"

namespace tamberlyn::cli {

namespace {

std::string quoted(const std::filesystem::path &path) { return "'" + path.string() + "'"; }

std::vector<std::filesystem::path> demo_patches(const std::filesystem::path &folder) {
    std::vector<std::filesystem::path> patches;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        if (entry.path().extension() == ".tpatch") patches.push_back(entry.path());
    // A folder that cannot be opened yields an empty iteration, so this check has to precede the
    // one for no patches, which would otherwise hide the real cause.
    if (error) throw Failure("cannot read the demo folder " + quoted(folder) + ": " + error.message());
    if (patches.empty()) throw Failure("no demo patches (*.tpatch) in " + quoted(folder));
    // Directory order is unspecified; sorting keeps the numbering the same from run to run.
    std::sort(patches.begin(), patches.end());
    return patches;
}

}  // namespace

// For an executable in /opt/x/bin this gives /opt/x/patches/demo.
std::filesystem::path demo_folder() { return executable_folder().parent_path() / "patches" / "demo"; }

bool run_demo(const DemoRequest &request, const std::shared_ptr<HostConsole> &console, std::ostream &out) {
    const auto patches = demo_patches(request.patches.empty() ? demo_folder() : request.patches);
    std::error_code error;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(request.output, error);
    if (error) throw Failure("cannot make the output folder " + quoted(request.output) + ": " + error.message());

    out << "Demo: " << patches.size() << (patches.size() == 1 ? " example" : " examples") << ", written to "
        << request.output.string() << "/\n";
    bool all_ran = true;
    for (std::size_t i = 0; i < patches.size(); ++i) {
        // Flushed without a line end, so the name is visible while the patch runs and the title
        // can follow it.
        out << '[' << i + 1 << '/' << patches.size() << "] " << patches[i].filename().string() << std::flush;
        try {
            const RunResult result = run_patch(
                {.patch = patches[i], .directory = request.output, .extra_search_path = request.extra_search_path},
                console);
            out << (result.title.empty() ? "" : ": " + result.title) << '\n';
            for (const auto &file : result.written) out << "  wrote " << file.string() << '\n';
        } catch (const std::exception &failed) {
            // Ends the half-written progress line before the error goes out through the other
            // stream.
            out << '\n' << std::flush;
            std::fprintf(stderr, "tamberlyn: error: %s\n", failed.what());
            all_ran = false;
        }
    }
    return all_ran;
}

}  // namespace tamberlyn::cli
