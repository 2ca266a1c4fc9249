// Runs a started runtime for a number of frames, block by block: sound-file
// readers feed its external input channels, its external output channels go
// to sound-file writers. File I/O happens between blocks, never inside the
// chain.
#ifndef TAMBERLYN_CLI_STREAM_H
#define TAMBERLYN_CLI_STREAM_H

#include <cstdint>
#include <span>

#include "cli/console.h"
#include "cli/output_stage.h"
#include "cli/sound_file.h"
#include "runtime/runtime.h"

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
// interrupted (see stop_on_interrupt).
void run_stream(Runtime &runtime, std::span<const StreamInput> inputs, std::span<const StreamOutput> outputs,
                std::int64_t frames, HostConsole &console);

// Makes SIGINT, SIGTERM and SIGHUP stop a running stream at the next block, so that
// its writers can remove their temporaries.
void stop_on_interrupt();

}  // namespace tamberlyn::cli

#endif
