/*
 * Pulls a run through the runtime in large blocks: each pass fills the input buffers from the
 * readers, processes whole vectors, and hands the output buffers to the stages. The buffers are
 * allocated once before the loop and reused for every block. A signal handler shares one flag with
 * the loop, which looks at it between blocks and leaves by throwing, so unwinding does the
 * cleanup.
 */
#include "host/cli/files/stream.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

#include <unistd.h>

#include "host/cli/errors.h"

namespace tamberlyn::cli {

namespace {

// Written by the handler and read by the loop, hence a type that a signal handler may portably
// assign.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void note_interrupt(int signal_number) {
    if (interrupted) {
        constexpr char line[] = "tamberlyn: stopped at once by a second interrupt\n";
        // A handler may only make async-signal-safe calls: write() is one, stdio is not. The - 1
        // leaves out the terminating NUL.
        [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, line, sizeof line - 1);
        // The default action must be back before the raise. The signal is blocked while its
        // handler runs, so the raised one takes effect on return and the process ends by that
        // signal.
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
        return;
    }
    interrupted = 1;
}

// Frames per block: about 32768, whole vectors. Large blocks make few, large
// writes, which cost the kernel markedly less than many small ones; a block
// (128 KB a channel) still fits the level-2 cache for a few channels.
std::int64_t block_frames(int vector_size) { return vector_size * std::max(1, 32768 / vector_size); }

}  // namespace

void stop_on_interrupt() {
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool interrupt_requested() { return interrupted != 0; }

void run_stream(Runtime &runtime, std::span<const StreamInput> inputs, std::span<const StreamOutput> outputs,
                std::int64_t frames, HostConsole &console) {
    // The highest channel reached, not a sum: a reader of 2 channels starting at 2 makes this 4,
    // even if nothing feeds 0 and 1, which then stay silent.
    int input_channels = 0;
    for (const auto &input : inputs)
        input_channels = std::max(input_channels, input.first_channel + input.reader->channels());
    int output_channels = 0;
    for (const auto &output : outputs)
        output_channels = std::max(output_channels, output.first_channel + output.stage->channels());

    const int vector_size = runtime.vector_size();
    // A multiple of the vector size, so rounding a short block up to whole vectors cannot overrun
    // the buffers.
    const std::int64_t block = block_frames(vector_size);
    std::vector<std::vector<float>> input_buffers(input_channels, std::vector<float>(block));
    std::vector<std::vector<float>> output_buffers(output_channels, std::vector<float>(block));
    std::vector<float *> input_pointers;
    for (auto &buffer : input_buffers) input_pointers.push_back(buffer.data());
    std::vector<float *> output_pointers;
    for (auto &buffer : output_buffers) output_pointers.push_back(buffer.data());
    const std::vector<const float *> process_inputs(input_pointers.begin(), input_pointers.end());

    // Ends the progress display when an exception leaves the loop, too.
    struct ProgressScope {
        HostConsole &console;
        ~ProgressScope() { console.end_progress(); }
    } scope{console};
    console.begin_progress(frames, runtime.sampling_rate());
    for (std::int64_t done = 0; done < frames;) {
        if (interrupted) throw Failure("interrupted; nothing was written");
        const std::int64_t count = std::min(block, frames - done);
        // Rounded up: 100 frames left at vector size 64 give 2 vectors, 128 frames processed.
        const std::int64_t vectors = (count + vector_size - 1) / vector_size;
        for (const auto &input : inputs) {
            const std::span<float *const> channels(input_pointers.data() + input.first_channel,
                                                   static_cast<std::size_t>(input.reader->channels()));
            input.reader->read(channels, count);
            // The last vector reaches past the file's end: it reads silence.
            for (float *channel : channels) std::fill(channel + count, channel + vectors * vector_size, 0.0f);
        }
        runtime.process(process_inputs, output_pointers, vectors);
        for (const auto &output : outputs) {
            const std::span<const float *const> channels(output_pointers.data() + output.first_channel,
                                                         static_cast<std::size_t>(output.stage->channels()));
            // Passes on count frames only, dropping what the padded last vector produced beyond
            // them.
            output.stage->write(channels, count);
        }
        done += count;
        console.progress(done);
    }
    if (const int errors = console.error_lines(); errors > 0)
        std::fprintf(stderr,
                     "tamberlyn: warning: %d error line%s above: an object reported errors, "
                     "so the output may not be what was asked for\n",
                     errors, errors == 1 ? "" : "s");
}

}  // namespace tamberlyn::cli
