// `tamberlyn spectrogram`, and the pictures `render` and `run` draw with
// --spectrogram: sound files analysed (spectrogram.h) and drawn
// (spectrogram_picture.h), several files stacked on one time axis.
#ifndef TAMBERLYN_HOST_CLI_COMMANDS_SPECTROGRAM_COMMAND_H
#define TAMBERLYN_HOST_CLI_COMMANDS_SPECTROGRAM_COMMAND_H

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "host/cli/pictures/spectrogram_picture.h"

namespace tamberlyn::cli {

struct SpectrogramOptions {
    int fft_size = 2048;  // power of two, min_fft_size to max_fft_size
    bool log_frequency = false;
    std::optional<double> min_frequency{};  // Hz; default 0, or 20 on a log axis
    std::optional<double> max_frequency{};  // Hz; default the Nyquist frequency
    double range_db = 120;                  // dB below full scale of the darkest colour
};

// A picture that render or run draws once its sound files are written.
struct PictureRequest {
    std::filesystem::path target;  // the PNG file
    bool with_inputs = false;      // stack the input files' panels above the output's
    SpectrogramOptions options;
};

// The frame count a picture's analysis aims at: one frame per pixel column.
int picture_columns();

// Throws UsageError naming the option that is out of range, as far as it
// can be told without knowing the sampling rate.
void check_spectrogram_options(const SpectrogramOptions &options);

// The frequency axis and colours for files whose highest sampling rate is
// `sampling_rate`; throws UsageError for a range the files cannot show.
PictureScale picture_scale(const SpectrogramOptions &options, int sampling_rate);

// Throws UsageError if the picture would replace one of the sound files, or
// if one of `written` (the sound files the command writes) is written
// directly (a device), so that it cannot be read back.
void check_picture_target(const std::filesystem::path &target, std::span<const std::filesystem::path> sounds,
                          std::span<const std::filesystem::path> written);

// A sound file to picture: shown under the name `name`, read from
// `contents` (the same file, or a written file's temporary before it is put
// in place).
struct PicturedSound {
    std::filesystem::path name;
    std::filesystem::path contents;
};

// Pictures `outputs` (one or more), with `inputs` stacked above them (marked
// as such when both are there), one panel per channel on the time axis of the longest
// file, all analysed with the same hop. Throws Failure for files that cannot
// be read or a picture that cannot be written, UsageError for options the
// files do not allow. The picture is left under its temporary name
// (PictureWriter::draw).
void picture_sound_files(std::span<const PicturedSound> inputs, std::span<const PicturedSound> outputs,
                         PictureWriter &writer, const SpectrogramOptions &options);

// `tamberlyn spectrogram INPUT TARGET`.
void spectrogram(const std::filesystem::path &input, const std::filesystem::path &target,
                 const SpectrogramOptions &options);

}  // namespace tamberlyn::cli

#endif
