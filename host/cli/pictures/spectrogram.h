// Short-time spectra of a sound: Hann-windowed frames through the toolkit's
// real FFT, kept as levels in dB relative to full scale, one grid per channel.
// No pictures here (see spectrogram_picture.h).
#ifndef TAMBERLYN_HOST_CLI_PICTURES_SPECTROGRAM_H
#define TAMBERLYN_HOST_CLI_PICTURES_SPECTROGRAM_H

#include <cstdint>
#include <span>
#include <vector>

#include "host/cli/files/sound_file.h"
#include "toolkit/real_fft.h"

namespace tamberlyn::cli {

// The level of a bin holding nothing at all (a digital zero), in dBFS.
inline constexpr float silence_db = -200.0f;

// FFT sizes of a spectrogram: the transform's sizes from 16 up (fewer bins say little).
inline constexpr int min_fft_size = 16;
inline constexpr int max_fft_size = REAL_FFT_MAX_SIZE;
inline bool is_spectrogram_fft_size(int n) { return n >= min_fft_size && real_fft_is_size(n); }

struct SpectrogramSettings {
    int fft_size = 2048;  // window and FFT length: a power of two, min_fft_size to max_fft_size
    int hop = 512;        // samples between frame centres, 1 or more
};

// Frame f is centred at sample f·hop: it holds samples f·hop − fft_size/2 up to
// f·hop + fft_size/2, reading silence before the start and after the end.
// Frames are centred at 0, hop, 2·hop, ... up to the last sample, so a sound
// of `length` samples has (length − 1)/hop + 1 frames (none when it is empty).
struct Spectrogram {
    int sampling_rate = 0;
    int fft_size = 0;
    int hop = 0;
    int channels = 0;
    std::int64_t length = 0;    // samples per channel of the sound analysed
    std::int64_t frames = 0;    // frames per channel
    std::vector<float> levels;  // dBFS, [channel][frame][bin], bins 0 to fft_size/2

    int bins() const { return fft_size / 2 + 1; }
    double bin_frequency(int bin) const { return static_cast<double>(bin) * sampling_rate / fft_size; }
    // A sine of amplitude A centred on a bin reads 20·log10(A) there: 0 dBFS at full scale.
    float level(int channel, std::int64_t frame, int bin) const {
        return levels[(static_cast<std::size_t>(channel) * frames + frame) * bins() + bin];
    }
};

// The hop that spreads at most `frames` frames over `length` samples: the
// length divided by the frames, rounded up, and at least 1.
int hop_for(std::int64_t length, std::int64_t frames);

// Analyses a sound that arrives block by block, keeping only the samples the
// open frames need. Throws UsageError for settings outside their ranges.
class SpectrogramAnalysis {
public:
    SpectrogramAnalysis(int channels, int sampling_rate, std::int64_t length,
                        const SpectrogramSettings &settings);

    // Takes the next `count` samples of every channel, channels[c][0 .. count).
    // Samples past `length` are ignored.
    void add(std::span<const float *const> channels, std::int64_t count);

    // Analyses the frames still open (reading silence for samples never
    // added) and hands over the result.
    Spectrogram finish();

private:
    void analyse_ready_frames(bool at_end);
    void analyse_frame(std::int64_t frame);
    void drop_samples_before(std::int64_t position);

    Spectrogram result_;
    std::int64_t received_ = 0;                // samples added per channel
    std::int64_t next_frame_ = 0;              // first frame not yet analysed
    std::int64_t history_start_ = 0;           // position of history_[c][0]
    std::vector<std::vector<float>> history_;  // per channel, the samples open frames need
    std::vector<float> window_;                // Hann, summing to 2
    std::vector<float> segment_;
    std::vector<float> spectrum_;
    std::vector<std::int32_t> fft_work_;
    std::vector<float> fft_trig_;
};

// The spectrogram of whole channels of equal length.
Spectrogram analyse_sound(std::span<const std::vector<float>> channels, int sampling_rate,
                          const SpectrogramSettings &settings);

// The spectrogram of a sound file just opened, read block by block; throws
// Failure naming the file if reading fails.
Spectrogram analyse_sound_file(SoundReader &reader, const SpectrogramSettings &settings);

}  // namespace tamberlyn::cli

#endif
