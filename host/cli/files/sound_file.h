// Streaming sound-file I/O through libsndfile. Reading takes whatever
// libsndfile reads, resampled through libsoxr when the run's rate differs;
// writing makes the format the target's extension names
// (file_formats.h), WAV as RF64 when the planned length would not fit WAV's
// 32-bit sizes. Both throw Failure with a line that names the file.
#ifndef TAMBERLYN_HOST_CLI_FILES_SOUND_FILE_H
#define TAMBERLYN_HOST_CLI_FILES_SOUND_FILE_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sndfile.h>
#include <soxr.h>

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
    // The rate read() delivers: the file's own, or the one given to resample_to.
    int sampling_rate() const { return rate_; }
    int file_sampling_rate() const { return info_.samplerate; }
    // Frames read() delivers before its silence, at sampling_rate(). A file that
    // does not say its length (a FLAC of no frames, an AU stream of open size) is
    // counted through once when opened; one that cannot be read again from the
    // start (a FIFO, a pipe) is held in memory as it is counted.
    std::int64_t frames() const { return frames_; }
    bool resampled() const { return resampler_ != nullptr; }

    // Delivers the file at `rate` Hz from here on, resampled by libsoxr at
    // its very-high quality (the filter's delay removed, so the sound keeps
    // its place in time). Call before the first read; nothing changes when
    // `rate` is the file's own. Throws Failure if libsoxr refuses.
    void resample_to(int rate);

    // Reads the next `frames` frames into channels[c][0 .. frames), one
    // pointer per channel; past the end of the file the samples are 0.
    void read(std::span<float *const> channels, std::int64_t frames);

private:
    // Reads up to `frames` interleaved frames at the delivered rate into
    // interleaved_; returns how many came (fewer only at the end).
    std::int64_t read_interleaved(std::int64_t frames);
    void count_frames();
    // Reads up to `frames` interleaved frames at the file's rate from the file,
    // or from held_; returns how many came.
    std::int64_t read_file(float *interleaved, std::int64_t frames);

    std::filesystem::path path_;
    SF_INFO info_{};
    // Closes the file however the reader ends, a constructor that throws included.
    struct CloseSoundFile {
        void operator()(SNDFILE *file) const { sf_close(file); }
    };
    std::unique_ptr<SNDFILE, CloseSoundFile> file_;
    int rate_ = 0;
    std::int64_t frames_ = 0;
    std::int64_t delivered_ = 0;  // frames read() has taken from the file or the resampler
    std::vector<float> interleaved_;
    soxr_t resampler_ = nullptr;
    std::vector<float> file_block_;    // interleaved frames at the file's rate, for the resampler
    std::int64_t pending_ = 0;         // frames of file_block_ the resampler has not taken
    std::int64_t pending_offset_ = 0;  // where they start
    bool file_ended_ = false;
    std::vector<float> held_;      // the whole stream, interleaved, when it cannot be read twice
    std::int64_t held_read_ = -1;  // frames of held_ read so far; -1 when reading the file itself
};

// Resamples `reader` to `rate` when its rate differs, with one line on
// standard error saying so ("tamberlyn: note: 'F' is at 48000 Hz;
// resampled to 44100 Hz"), prefixed with `context` (a patch line).
void match_sampling_rate(SoundReader &reader, int rate, const std::string &context = {});

// What a writer wrote, for the end-of-run report (output_report.h).
struct WrittenSound {
    std::filesystem::path target;
    std::int64_t frames = 0;
    std::int64_t non_finite = 0;  // NaN or infinite samples written as 0 (PCM formats only)
    std::int64_t clipped = 0;     // samples beyond full scale written at full scale (PCM formats only)
};

// The most bytes of samples a plain WAV or an AIFF file of `channels`
// channels holds: their size fields are 32 bits, and the header comes on top
// (growing with the channel count).
std::uint64_t most_sample_bytes_in_32_bits(int channels);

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
//
// A length or a rate the container cannot store is refused before anything
// is written (UsageError): an AIFF past 4 GiB, a FLAC past 2^36 - 1 frames,
// the rates of check_output_rate. Plain WAV becomes RF64 instead.
class SoundWriter {
public:
    // `most_frames` is the most frames that will be written, or nullopt when
    // the length is open (a live run): then WAV is RF64, and a container
    // with a limit is written up to it and refuses more (write() throws).
    SoundWriter(const std::filesystem::path &target, int channels, int sampling_rate, SampleFormat format,
                std::optional<std::int64_t> most_frames, bool live_take = false);
    ~SoundWriter();
    SoundWriter(const SoundWriter &) = delete;
    SoundWriter &operator=(const SoundWriter &) = delete;

    const std::filesystem::path &target() const { return pending_.target(); }
    int channels() const { return channels_; }

    // Appends `frames` frames from channels[c][0 .. frames), one pointer per
    // channel. Throws Failure if they do not all go, or if the file would
    // grow past what its container holds.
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
    // The format word and what it holds; made first, so that what cannot be
    // stored is refused before the file is made.
    struct Plan {
        int format;                // for libsndfile: WAV already turned into RF64 where needed
        std::int64_t most_frames;  // what the container holds
        std::string limit_text;    // "a WAV file cannot hold more than 4 GiB"
    };
    static Plan plan(const std::filesystem::path &target, int channels, int sampling_rate,
                     SampleFormat format, std::optional<std::int64_t> most_frames);

    Plan plan_;
    PendingFile pending_;
    bool live_take_;
    int channels_;
    bool pcm_;
    SNDFILE *file_ = nullptr;
    std::vector<float> interleaved_;
    WrittenSound written_;
};

}  // namespace tamberlyn::cli

#endif
