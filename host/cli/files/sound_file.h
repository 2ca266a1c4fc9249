// Streaming sound-file I/O through libsndfile. Reading takes whatever
// libsndfile reads; writing makes the format the target's extension names
// (file_formats.h), WAV as RF64 when the planned length would not fit WAV's
// 32-bit sizes. Both throw Failure with a line that
// names the file.
#ifndef TAMBERLYN_HOST_CLI_FILES_SOUND_FILE_H
#define TAMBERLYN_HOST_CLI_FILES_SOUND_FILE_H

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include <sndfile.h>

#include "host/cli/files/pending_file.h"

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

// What a writer wrote, for the end-of-run report (output_report.h).
struct WrittenSound {
    std::filesystem::path target;
    std::int64_t frames = 0;
    std::int64_t non_finite = 0;  // NaN or infinite samples written as 0 (PCM formats only)
    std::int64_t clipped = 0;     // samples beyond full scale written at full scale (PCM formats only)
};

// The most bytes of samples a plain WAV file of `channels` channels holds:
// its size fields are 32 bits, and the header comes on top (growing with the
// channel count).
std::uint64_t wav_sample_bytes_limit(int channels);

// Writes into a temporary file beside the target (a PendingFile); commit()
// renames it over the target. A writer destroyed without commit() removes the
// temporary, so a failed run never leaves a file under the target's name;
// a live take's writer keeps a temporary that holds frames instead (see
// PendingFile), and rewrites its header at each checkpoint() so that it
// reads back as what was written until then.
//
// PCM samples are converted here: NaN and infinities become 0, values beyond
// full scale (magnitude above 1) are clipped to it, and both are counted;
// float files get the samples as they are. A target that is a FIFO or a
// socket is refused (the header is completed at the end, which needs a file
// that can be rewound); a device is written directly.
class SoundWriter {
public:
    // `most_frames` is the most frames that will be written: the file is
    // RF64 if they would not fit in plain WAV.
    SoundWriter(const std::filesystem::path &target, int channels, int sampling_rate, SampleFormat format,
                std::int64_t most_frames, bool live_take = false);
    ~SoundWriter();
    SoundWriter(const SoundWriter &) = delete;
    SoundWriter &operator=(const SoundWriter &) = delete;

    const std::filesystem::path &target() const { return pending_.target(); }
    int channels() const { return channels_; }

    // Appends `frames` frames from channels[c][0 .. frames), one pointer per
    // channel. Throws Failure if they do not all go, or if a plain WAV file
    // would grow past what its size fields hold.
    void write(std::span<const float *const> channels, std::int64_t frames);

    // Writes the header for the frames written so far. Throws Failure.
    void checkpoint();

    // Completes the file under its temporary name (pending().contents()).
    void finish();
    // Finishes the file and puts it in place under the target's name.
    void commit();

    // The file being written, for putting it in place with others (commit_together).
    PendingFile &pending() { return pending_; }
    const WrittenSound &written() const { return written_; }

private:
    PendingFile pending_;
    bool live_take_;
    int channels_;
    bool pcm_;
    std::uint64_t sample_bytes_limit_ = UINT64_MAX;  // what plain WAV holds; no limit for others
    std::uint64_t bytes_per_frame_;
    SNDFILE *file_ = nullptr;
    std::vector<float> interleaved_;
    WrittenSound written_;
};

}  // namespace tamberlyn::cli

#endif
