// The end-of-run report on the sound files a render or run wrote: one
// warning line on standard error for each thing a user should know about
// an output (the run still succeeded, exit code 0).
#ifndef TAMBERLYN_CLI_OUTPUT_REPORT_H
#define TAMBERLYN_CLI_OUTPUT_REPORT_H

#include <ostream>
#include <span>

#include "cli/sound_file.h"

namespace tamberlyn::cli {

// Writes "tamberlyn: warning: 'FILE': ..." lines for each sound in turn:
// non-finite samples written as 0, samples clipped at full scale.
void report_written_sounds(std::span<const WrittenSound> sounds, std::ostream &out);

}  // namespace tamberlyn::cli

#endif
