// Output file formats chosen by the file name's extension, written through
// libsndfile, and the sample type within each.
//
//   .wav .w64 .rf64 .aif .aiff .caf .au   float (default), pcm16 or pcm24
//   .flac                                 pcm16 or pcm24 (default); no float
//   .ogg .oga                             Ogg Vorbis: lossy, no sample type to choose
//   no extension                          WAV, as before extensions were read
#ifndef TAMBERLYN_HOST_CLI_FILES_FILE_FORMATS_H
#define TAMBERLYN_HOST_CLI_FILES_FILE_FORMATS_H

#include <filesystem>
#include <optional>
#include <string>

#include "host/cli/files/sound_file.h"

namespace tamberlyn::cli {

// The sample type a file named `target` gets: `requested` if its container
// holds it, else the container's default. Throws UsageError for an extension
// that is not written (naming those that are) or a sample type the container
// cannot hold (naming those it can).
SampleFormat output_sample_format(const std::filesystem::path &target, std::optional<SampleFormat> requested);

// The libsndfile format word (container | encoding) for `target` with a sample
// type that output_sample_format returned; throws UsageError as it does.
int sndfile_output_format(const std::filesystem::path &target, SampleFormat format);

// The extensions that are written, ".aif .aiff ... .wav".
std::string writable_extensions();

}  // namespace tamberlyn::cli

#endif
