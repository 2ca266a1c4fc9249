// The end-of-run report on the sound files a render or run wrote: one
// warning line on standard error for each thing a user should know about
// an output (the run still succeeded, exit code 0).
#ifndef TAMBERLYN_HOST_CLI_FILES_OUTPUT_REPORT_H
#define TAMBERLYN_HOST_CLI_FILES_OUTPUT_REPORT_H

#include <ostream>
#include <span>

#include "host/cli/files/output_stage.h"
#include "host/cli/files/sound_file.h"

namespace tamberlyn::cli {

// Writes "tamberlyn: warning: 'FILE': ..." lines for each sound in turn, from
// what its writer did and the levels of what it was handed (levels[i] for
// sounds[i]): samples not finite (in PCM files written as 0), samples beyond
// full scale (in PCM files clipped) with the peak in dBFS and where the first
// is, or a file that is entirely silent.
void report_written_sounds(std::span<const WrittenSound> sounds, std::span<const Levels> levels,
                           int sampling_rate, std::ostream &out);

}  // namespace tamberlyn::cli

#endif
