// Streaming sound-file I/O through libsndfile. Reading takes whatever
// libsndfile reads; writing makes the format that the target's extension
// names (file_formats.h). Both throw Failure with a line
// that names the file.
#ifndef TAMBERLYN_CLI_SOUND_FILE_H
#define TAMBERLYN_CLI_SOUND_FILE_H

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include <sndfile.h>

#include "cli/pending_file.h"

namespace tamberlyn::cli {

enum class SampleFormat { float32, pcm16, pcm24 };

// "float", "pcm16", "pcm24"; throws UsageError for anything else.
SampleFormat parse_sample_format(std::string_view name);

class SoundReader {
public:
    explicit SoundReader(const std::filesystem::path &path);
    ~SoundReader();
    SoundReader(const SoundReader &) = delete;
    SoundReader &operator=(const SoundReader &) = delete;

    const std::filesystem::path &path() const { return path_; }
    int channels() const { return info_.channels; }
    int sampling_rate() const { return info_.samplerate; }
    std::int64_t frames() const { return info_.frames; }

    // Reads the next `frames` frames into channels[c][0 .. frames), one
    // pointer per channel; past the end of the file the samples are 0.
    void read(std::span<float *const> channels, std::int64_t frames);

private:
    std::filesystem::path path_;
    SF_INFO info_{};
    SNDFILE *file_ = nullptr;
    std::vector<float> interleaved_;
};

// Writes into a temporary file beside the target (a PendingFile); commit()
// renames it over the target. A writer destroyed without commit() removes the
// temporary, so a failed run never leaves a file under the target's name.
class SoundWriter {
public:
    SoundWriter(const std::filesystem::path &target, int channels, int sampling_rate, SampleFormat format);
    ~SoundWriter();
    SoundWriter(const SoundWriter &) = delete;
    SoundWriter &operator=(const SoundWriter &) = delete;

    const std::filesystem::path &target() const { return pending_.target(); }
    int channels() const { return channels_; }

    // Appends `frames` frames from channels[c][0 .. frames), one pointer per channel.
    void write(std::span<const float *const> channels, std::int64_t frames);

    // Finishes the file and puts it in place under the target's name.
    void commit();

private:
    PendingFile pending_;
    int channels_;
    SNDFILE *file_ = nullptr;
    std::vector<float> interleaved_;
};

}  // namespace tamberlyn::cli

#endif
