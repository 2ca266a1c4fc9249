// Output file formats chosen by the file name's extension, written through
// libsndfile, and the sample type within each.
//
//   .wav .w64 .rf64 .aif .aiff .caf .au   float (default), pcm16 or pcm24
//   .flac                                 pcm16 or pcm24 (default); no float
//   .ogg .oga                             Ogg Vorbis: lossy, no sample type to choose
//   no extension                          WAV, as before extensions were read
#ifndef TAMBERLYN_HOST_CLI_FILES_FILE_FORMATS_H
#define TAMBERLYN_HOST_CLI_FILES_FILE_FORMATS_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// What the container a file named `target` gets can hold.
struct ContainerLimits {
    std::string_view name;     // "AIFF", for error lines
    bool sized_in_32_bits;     // WAV and AIFF keep sizes in 32-bit fields (WAV then becomes RF64)
    std::int64_t most_frames;  // FLAC counts frames in 36 bits; the largest int64 for the others
};
ContainerLimits container_limits(const std::filesystem::path &target);

// Throws UsageError naming the limit when a file named `target` cannot store
// the rate `sampling_rate`: AIFF up to 2^30 - 1 Hz (libsndfile's conversion
// to its 80-bit field), FLAC up to 65535 Hz and multiples of 10 Hz up to
// 655350 Hz (what its frame headers hold), Ogg Vorbis up to 200000 Hz (the
// encoder's setups); the others hold any rate.
void check_output_rate(const std::filesystem::path &target, int sampling_rate);

// The extensions that are written, ".aif .aiff ... .wav".
std::string writable_extensions();

}  // namespace tamberlyn::cli

#endif
