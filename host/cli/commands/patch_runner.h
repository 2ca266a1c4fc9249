// `tamberlyn run`: runs a patch file (see patch_parser.h), reading the files
// of its soundin~ objects and writing those of its soundout~ objects.
#ifndef TAMBERLYN_HOST_CLI_COMMANDS_PATCH_RUNNER_H
#define TAMBERLYN_HOST_CLI_COMMANDS_PATCH_RUNNER_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/cli/console.h"
#include "host/cli/files/output_stage.h"
#include "host/cli/patch/patch_parser.h"
#include "host/cli/files/sound_file.h"
#include "host/cli/commands/spectrogram_command.h"
#include "host/cli/files/stream.h"
#include "host/runtime/runtime.h"

namespace tamberlyn::cli {

struct RunRequest {
    std::filesystem::path patch;
    std::filesystem::path directory = ".";                 // relative sound-file names resolve against it
    bool allow_outside = false;                            // let soundout~ write outside `directory`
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
    std::string title;                           // the patch's first comment line
    std::vector<std::filesystem::path> written;  // every file written, in patch order
    std::vector<std::filesystem::path> inputs;  // the soundin~ files, then the written inputs, in patch order
    std::vector<std::filesystem::path> outputs;   // the other written files, in patch order
    std::vector<std::filesystem::path> pictures;  // with sound_pictures: one per written file, in its order
};

// A patch ready to run: its objects created and connected, its messages
// scheduled, its soundin~ readers feeding the runtime's first input channels
// and its soundout~ writers taking the first output channels.
struct PreparedPatch {
    const Patch &patch;
    Runtime &runtime;
    std::span<const StreamInput> inputs;
    std::span<const StreamOutput> outputs;
    std::optional<std::int64_t> frames;  // the run's length; unset: until the host stops it
    const std::map<std::string, InstanceId, std::less<>> &ids;  // object name -> instance
    int input_channels;                                         // input channels in use by the readers
    int output_channels;                                        // output channels in use by the writers
};

// Where a patch runs: `run` streams it through its files as fast as it goes;
// a live host plays it in real time.
class PatchHost {
public:
    virtual ~PatchHost() = default;
    // The rate the host runs at, if it sets one: the patch and its files must agree.
    virtual std::optional<int> sampling_rate() const { return std::nullopt; }
    // The vector size for a patch that sets `requested` (or none); throws
    // UsageError for one the host cannot run.
    virtual int vector_size(std::optional<int> requested) const = 0;
    // Whether a patch must set its length (a duration or a soundin~).
    virtual bool needs_length() const { return true; }
    // Whether a patch must write a sound file (else it would do nothing).
    virtual bool needs_output_file() const { return true; }
    // Where the runtime's console lines go.
    virtual std::shared_ptr<ConsoleSink> runtime_console(const std::shared_ptr<HostConsole> &console) {
        return console;
    }
    // Schedules one of the patch's `at` lines, `bound` being `message` bound
    // to instance `id`; a host may keep some to time them itself.
    virtual void schedule(Runtime &runtime, double time, InstanceId id, const Message & /*message*/,
                          BoundMessage bound) {
        runtime.schedule(time, id, std::move(bound));
    }
    // Whether the written files are takes of a live performance, which
    // cannot be run again: each is put in place on its own as far as it got
    // (one that fails does not hold back the others), and a take's temporary
    // is recovered rather than removed should the process be killed.
    virtual bool keeps_takes() const { return false; }
    // Before the chain starts: routes the host's own channels.
    virtual void attach(const PreparedPatch &) {}
    // Runs the started patch. Returning commits the written files; throwing
    // leaves none.
    virtual void run(const PreparedPatch &patch) = 0;
};

// Runs the patch; throws UsageError or Failure, each naming the patch file
// and, where there is one, the line. A soundout~ file outside the request's
// folder (after following symbolic links) is refused unless allow_outside;
// soundin~ files may lie anywhere. A patch without a soundout~ is refused:
// a run exists to write files. Written files appear together, with the
// pictures asked for (the outputs, with the inputs above them if asked),
// and only when the whole run succeeded; then the end-of-run report
// (output_report.h) with each file's levels. A host that keeps takes gets
// each file put in place on its own; those that cannot be are named in one
// Failure thrown after the others are in place.
RunResult run_patch(const RunRequest &request, const std::shared_ptr<HostConsole> &console);
// The same in another host.
RunResult run_patch(const RunRequest &request, const std::shared_ptr<HostConsole> &console, PatchHost &host);

}  // namespace tamberlyn::cli

#endif
