/*
 * Turns sound files into one picture of stacked spectrogram panels. picture_sound_files() opens
 * the files, finds their greatest length and rate, analyses them and hands the writer one Picture
 * with a panel per channel. The panels point into the local list of files, so that list must stay
 * unchanged until the drawing is done. Options are checked in two steps: what can be judged alone
 * first, then in picture_scale() what depends on the sampling rate. spectrogram() runs this for a
 * single file and puts the result in place at the end.
 */
#include "host/cli/commands/spectrogram_command.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "host/cli/errors.h"
#include "host/cli/files/sound_file.h"

namespace tamberlyn::cli {

namespace {

// A logarithmic axis cannot start at 0 Hz, the default of the linear one.
constexpr double default_log_min_frequency = 20;

std::string hertz(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g Hz", value);
    return text;
}

// The comparison of normalised paths works even when neither file exists yet: "out/../a.wav"
// matches "a.wav". The file system is asked next, to catch links; if it reports an error, as for a
// missing file, the two count as different.
bool same_file(const std::filesystem::path &a, const std::filesystem::path &b) {
    if (std::filesystem::absolute(a).lexically_normal() == std::filesystem::absolute(b).lexically_normal())
        return true;
    std::error_code error;
    const bool equivalent = std::filesystem::equivalent(a, b, error);
    return !error && equivalent;
}

// Keeps a file's reader and analysis together. `spectrogram` stays empty until all files are open,
// because the shared hop depends on the longest of them.
struct PicturedFile {
    std::filesystem::path path;
    bool input;
    std::unique_ptr<SoundReader> reader;
    Spectrogram spectrogram;
};

// The hop is also given as time: 441 samples at 44100 Hz are 1000 * 441 / 44100 = 10 ms.
std::string settings_text(const Spectrogram &spectrogram, const PictureScale &scale) {
    char text[256];
    std::snprintf(
        text, sizeof text,
        "FFT %d, Hann window, hop %d samples (%.3g ms) \u00b7 %d Hz \u00b7 %s frequency %g to %g Hz "
        "\u00b7 colours 0 to \u2212%g dBFS",
        spectrogram.fft_size, spectrogram.hop, 1000.0 * spectrogram.hop / spectrogram.sampling_rate,
        spectrogram.sampling_rate, scale.log_frequency ? "logarithmic" : "linear", scale.min_frequency,
        scale.max_frequency, scale.range_db);
    return text;
}

std::string title_text(const std::vector<PicturedFile> &files) {
    std::string outputs;
    std::string inputs;
    int input_count = 0;
    for (const auto &file : files) {
        std::string &list = file.input ? inputs : outputs;
        list += (list.empty() ? "" : ", ") + file.path.filename().string();
        input_count += file.input;
    }
    // With inputs the title reads, for example, "out.wav (above: its inputs a.wav, b.wav)".
    if (inputs.empty()) return outputs;
    return outputs + " (above: " + (input_count == 1 ? "its input " : "its inputs ") + inputs + ")";
}

}  // namespace

int picture_columns() { return plot_area(0).width; }

void check_spectrogram_options(const SpectrogramOptions &options) {
    const int n = options.fft_size;
    if (!is_spectrogram_fft_size(n))
        throw UsageError("--fft must be a power of two from " + std::to_string(min_fft_size) + " to " +
                         std::to_string(max_fft_size));
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too; isfinite() then refuses infinity.
    if (!(options.range_db > 0) || !std::isfinite(options.range_db))
        throw UsageError("--range must be above 0 dB");
    if (options.min_frequency) {
        if (!(*options.min_frequency >= 0) || !std::isfinite(*options.min_frequency))
            throw UsageError("--min-frequency must be 0 Hz or more");
        if (options.log_frequency && *options.min_frequency == 0)
            throw UsageError("--min-frequency must be above 0 Hz on a logarithmic axis");
    }
    // The two limits are not compared with each other here: a missing maximum becomes the Nyquist
    // frequency, which only picture_scale() knows.
    if (options.max_frequency && (!(*options.max_frequency > 0) || !std::isfinite(*options.max_frequency)))
        throw UsageError("--max-frequency must be above 0 Hz");
}

PictureScale picture_scale(const SpectrogramOptions &options, int sampling_rate) {
    const double nyquist = sampling_rate / 2.0;
    PictureScale scale;
    scale.log_frequency = options.log_frequency;
    scale.range_db = options.range_db;
    scale.min_frequency =
        options.min_frequency.value_or(options.log_frequency ? default_log_min_frequency : 0.0);
    scale.max_frequency = options.max_frequency.value_or(nyquist);
    if (scale.max_frequency > nyquist)
        throw UsageError("--max-frequency " + hertz(scale.max_frequency) +
                         " is above the Nyquist frequency, " + hertz(nyquist));
    // Can also happen with one limit given: --min-frequency 5000 on 8000 Hz files leaves an axis
    // from 5000 to 4000 Hz.
    if (scale.min_frequency >= scale.max_frequency)
        throw UsageError("the frequency axis from " + hertz(scale.min_frequency) + " to " +
                         hertz(scale.max_frequency) +
                         " is empty: lower --min-frequency or raise --max-frequency");
    return scale;
}

void check_picture_target(const std::filesystem::path &target, std::span<const std::filesystem::path> sounds,
                          std::span<const std::filesystem::path> written) {
    for (const auto &sound : sounds)
        if (same_file(target, sound))
            throw UsageError("the picture " + quoted(target) + " would replace the sound file " +
                             quoted(sound));
    for (const auto &sound : written)
        if (written_directly(sound))
            throw UsageError("cannot picture " + quoted(sound) +
                             ": it is not a regular file, so what is written there cannot be read back");
}

void picture_sound_files(std::span<const PicturedSound> inputs, std::span<const PicturedSound> outputs,
                         PictureWriter &writer, const SpectrogramOptions &options) {
    check_spectrogram_options(options);
    std::vector<PicturedFile> files;
    // Inputs go in first, which places their panels above and leaves an output at the back of the
    // list.
    for (const auto &sound : inputs)
        files.push_back({sound.name, true, std::make_unique<SoundReader>(sound.contents), {}});
    for (const auto &sound : outputs)
        files.push_back({sound.name, false, std::make_unique<SoundReader>(sound.contents), {}});

    // Frames and seconds are tracked apart because files of different rates can rank differently:
    // 96000 frames at 96000 Hz last 1 s, 88200 at 44100 Hz last 2 s. The frame count sets the hop,
    // the seconds set the time axis.
    std::int64_t longest = 0;
    int highest_rate = 0;
    double duration = 0;
    for (const auto &file : files) {
        longest = std::max(longest, file.reader->frames());
        highest_rate = std::max(highest_rate, file.reader->sampling_rate());
        duration =
            std::max(duration, static_cast<double>(file.reader->frames()) / file.reader->sampling_rate());
    }
    Picture picture;
    // Done before the analysis, so that an axis the files cannot show is refused before the long
    // work starts.
    picture.scale = picture_scale(options, highest_rate);
    // One hop for all, so that every panel's frames fall on the same columns.
    const SpectrogramSettings settings{options.fft_size, hop_for(longest, picture_columns())};
    for (auto &file : files) file.spectrogram = analyse_sound_file(*file.reader, settings);

    const bool marked = !inputs.empty() && !outputs.empty();
    for (const auto &file : files) {
        const int channels = file.spectrogram.channels;
        for (int c = 0; c < channels; ++c) {
            std::string label =
                (marked ? (file.input ? "input: " : "output: ") : "") + file.path.filename().string();
            if (channels > 1)
                label += ", channel " + std::to_string(c + 1) + " of " + std::to_string(channels);
            // The pointer refers to an element of `files`; adding to or reordering that vector
            // after this point would leave panels pointing at the wrong place.
            picture.panels.push_back({label, &file.spectrogram, c});
        }
    }
    // A lone panel needs no label: the title names its file.
    if (picture.panels.size() == 1 && !marked) picture.panels.front().label.clear();
    picture.title = title_text(files);
    // Hop and FFT size are common to all files, but the sampling rate in this text is that of the
    // last output. back() needs at least one file in the list.
    picture.settings = settings_text(files.back().spectrogram, picture.scale);
    // An empty file still gets an axis: one sample long.
    picture.duration = std::max(duration, 1.0 / highest_rate);
    writer.draw(picture);
}

void spectrogram(const std::filesystem::path &input, const std::filesystem::path &target,
                 const SpectrogramOptions &options) {
    check_spectrogram_options(options);
    // Checked before the writer is made for the target. The list of written sounds is empty
    // because this command writes none.
    check_picture_target(target, std::span(&input, 1), {});
    PictureWriter writer(target);
    const PicturedSound sound{input, input};
    picture_sound_files({}, std::span(&sound, 1), writer, options);
    // Reached only when the analysis and the drawing have not thrown, so a failure leaves the
    // picture out of its final place.
    writer.pending().put_in_place();
}

}  // namespace tamberlyn::cli
