// Runs a started runtime for a number of frames, block by block: sound-file
// readers feed its external input channels, its external output channels go
// to sound-file writers. File I/O happens between blocks, never inside the
// chain.
#ifndef TAMBERLYN_HOST_CLI_FILES_STREAM_H
#define TAMBERLYN_HOST_CLI_FILES_STREAM_H

#include <cstdint>
#include <span>

#include "host/cli/console.h"
#include "host/cli/files/output_stage.h"
#include "host/cli/files/sound_file.h"
#include "host/runtime/runtime.h"

namespace tamberlyn::cli {

// A reader whose channels feed the input channels from first_channel on.
struct StreamInput {
    SoundReader *reader;
    int first_channel;
};

// An output stage (and its writer) that takes the output channels from first_channel on.
struct StreamOutput {
    OutputStage *stage;
    int first_channel;
};

// Processes `frames` frames (whole vectors, the last one cut to fit in the
// files). Throws Failure when reading or writing fails or the run is
// interrupted (see stop_on_interrupt). At the end, says on standard error
// how many error lines the console had, if any: an object that reported an
// error may have written silence where sound was expected.
void run_stream(Runtime &runtime, std::span<const StreamInput> inputs, std::span<const StreamOutput> outputs,
                std::int64_t frames, HostConsole &console);

// Makes SIGINT, SIGTERM and SIGHUP stop a running stream at the next block, so that
// its writers can remove their temporaries. A second signal, while the first
// is still waiting for the block to end (a plug-in that does not return),
// ends the process at once by that signal.
void stop_on_interrupt();

// Whether one of those signals has arrived.
bool interrupt_requested();

}  // namespace tamberlyn::cli

#endif
