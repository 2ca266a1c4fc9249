// The last step before a sound file: a gain in dB or a peak normalisation
// applied to the rendered 32-bit floats, and the level of what is written.
//
// With a gain the samples are multiplied by 10^(dB/20) as 32-bit floats on
// their way to the writer (0 dB writes them untouched). With normalisation
// the whole result is held in an unnamed temporary file until the run ends,
// then scaled by one factor so that its largest finite magnitude is at the
// asked level; a silent result is written as it is. Levels are measured on
// the samples handed to the writer, after the gain.
#ifndef TAMBERLYN_HOST_CLI_FILES_OUTPUT_STAGE_H
#define TAMBERLYN_HOST_CLI_FILES_OUTPUT_STAGE_H

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/files/sound_file.h"

namespace tamberlyn::cli {

struct LevelSettings {
    double gain_db = 0.0;                // applied to every sample written
    std::optional<double> normalize_db;  // peak level in dBFS; replaces gain_db when set
};

// Why `settings` cannot be applied, "" if they can: a level that is not
// finite, or whose factor would pass the largest float (770 dB). The reason
// names the level as `option` then "gain" or "normalize" ("--", "soundout~ ").
std::string level_refusal(const LevelSettings &settings, std::string_view option);

// What was written to one file. Full scale is magnitude 1.
struct Levels {
    std::int64_t frames = 0;
    float peak = 0.0f;                   // largest finite magnitude
    std::int64_t over = 0;               // samples whose magnitude is above 1
    std::int64_t first_over = -1;        // frame of the first of them
    int first_over_channel = -1;         // its channel, from 0
    std::int64_t not_finite = 0;         // NaN and infinite samples
    std::int64_t first_not_finite = -1;  // frame of the first of them
    bool nonzero = false;                // some sample is not 0

    // Takes `frames` frames of channels[c][0 .. frames).
    void add(std::span<const float *const> channels, std::int64_t frames);
};

// The largest magnitude among count samples as its float's bits without the
// sign (which order as the magnitudes do, infinities and NaNs above every
// finite value); 0 for none. The plain form runs anywhere, the AVX-512 form
// only where cpu_has_avx512(); both give the same answer.
std::int32_t largest_magnitude_bits_plain(const float *samples, std::int64_t count);
#if defined(__x86_64__)
std::int32_t largest_magnitude_bits_avx512(const float *samples, std::int64_t count);
#endif

class OutputStage {
public:
    // Throws Failure when the temporary for normalisation cannot be made.
    OutputStage(SoundWriter &writer, LevelSettings settings);
    ~OutputStage();
    OutputStage(const OutputStage &) = delete;
    OutputStage &operator=(const OutputStage &) = delete;

    SoundWriter &writer() const { return writer_; }
    int channels() const { return writer_.channels(); }

    // Takes `frames` frames, one pointer per channel.
    void write(std::span<const float *const> channels, std::int64_t frames);

    // Writes what normalisation held back; call once, after the last write
    // and before the writer's finish. Throws Failure if the temporary fails,
    // or if the peak is so low that the factor to the target would pass the
    // largest float.
    void finish();

    const Levels &levels() const { return levels_; }
    // The factor that was applied (1 at 0 dB and for a silent result).
    float gain() const { return gain_; }

private:
    // Scales by `factor`, measures and writes.
    void pass_on(std::span<const float *const> channels, std::int64_t frames, float factor);

    SoundWriter &writer_;
    LevelSettings settings_;
    float gain_ = 1.0f;
    Levels levels_;
    float held_peak_ = 0.0f;     // normalisation: peak of what is held
    std::FILE *held_ = nullptr;  // normalisation: interleaved floats
    std::vector<float> scratch_;
};

}  // namespace tamberlyn::cli

#endif
