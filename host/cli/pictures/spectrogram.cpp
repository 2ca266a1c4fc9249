/*
 * Turns samples into a grid of levels while holding only a short stretch of the sound. The
 * constructor sizes the grid and prepares the window and FFT tables, add appends samples to
 * history_ and analyses the frames they complete, and finish closes the remaining frames with
 * silence and moves the result out. Positions count samples from the start of the sound, and
 * history_start_ converts them to indices into history_. analyse_sound passes everything as one
 * block and analyse_sound_file passes many, both through the same add and finish.
 */
#include "host/cli/pictures/spectrogram.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "host/cli/errors.h"
#include "toolkit/real_fft.h"
#include "toolkit/windows.h"

namespace tamberlyn::cli {

namespace {

constexpr std::int64_t block_samples = 4096;
// Zero has no logarithm, so it gets the floor directly, and tiny amplitudes are raised to it. An
// amplitude of 0.5 gives about -6 dB.
float decibels(double amplitude) {
    return amplitude > 0 ? std::max(silence_db, static_cast<float>(20.0 * std::log10(amplitude)))
                         : silence_db;
}

}  // namespace

int hop_for(std::int64_t length, std::int64_t frames) {
    // Rounding up keeps the frame count within the limit: 1001 samples in 100 frames give a hop of
    // 11, and so 91 frames.
    const std::int64_t hop = frames > 0 ? (length + frames - 1) / frames : length;
    return static_cast<int>(std::clamp<std::int64_t>(hop, 1, INT32_MAX));
}

SpectrogramAnalysis::SpectrogramAnalysis(int channels, int sampling_rate, std::int64_t length,
                                         const SpectrogramSettings &settings) {
    const int n = settings.fft_size;
    if (!is_spectrogram_fft_size(n))
        throw UsageError("the FFT size must be a power of two from " + std::to_string(min_fft_size) + " to " +
                         std::to_string(max_fft_size));
    if (settings.hop < 1) throw UsageError("the hop must be 1 sample or more");
    result_.sampling_rate = sampling_rate;
    result_.fft_size = n;
    result_.hop = settings.hop;
    result_.channels = channels;
    result_.length = std::max<std::int64_t>(length, 0);
    // With 1000 samples and a hop of 512 this gives 2 frames, centred at 0 and 512. Empty sounds
    // need their own case because -1 / 512 truncates to 0, which would yield one frame.
    result_.frames = result_.length == 0 ? 0 : (result_.length - 1) / settings.hop + 1;
    result_.levels.assign(static_cast<std::size_t>(channels) * result_.frames * result_.bins(), silence_db);

    // The first frame reaches half a window before the start: that part is silence.
    history_start_ = -n / 2;
    // These zeros fill positions -n / 2 to -1, so the first sample added lands at position 0.
    history_.assign(channels, std::vector<float>(n / 2, 0.0f));
    window_.resize(n);
    std::vector<float> synthesis(n);
    make_hann_windows(window_.data(), synthesis.data(), n, n, 0, 0);
    segment_.resize(n);
    spectrum_.resize(n);
    fft_work_.resize(REAL_FFT_MAX_WORK_LENGTH);
    fft_trig_.resize(n / 2);
    FftTables tables{fft_work_.data(), fft_trig_.data()};
    init_fft_tables(n, &tables);
}

void SpectrogramAnalysis::add(std::span<const float *const> channels, std::int64_t count) {
    count = std::min(count, result_.length - received_);
    // This also returns before history_.front() is touched when analyse_sound is given no
    // channels, as the length is then 0.
    if (count <= 0) return;
    // Samples before history_start_ belong to no frame still open.
    const std::int64_t kept_until = history_start_ + static_cast<std::int64_t>(history_.front().size());
    // Matters when the hop exceeds the FFT size and leaves gaps between frames. With size 16, hop
    // 100 and 50 samples received, history_start_ is 92, so the next block of 50 loses its first
    // 42 samples.
    const std::int64_t skip = std::clamp<std::int64_t>(kept_until - received_, 0, count);
    for (int c = 0; c < result_.channels; ++c)
        history_[c].insert(history_[c].end(), channels[c] + skip, channels[c] + count);
    received_ += count;
    analyse_ready_frames(false);
}

// Moves result_ out, so the object is spent afterwards.
Spectrogram SpectrogramAnalysis::finish() {
    analyse_ready_frames(true);
    return std::move(result_);
}

void SpectrogramAnalysis::analyse_ready_frames(bool at_end) {
    const std::int64_t half = result_.fft_size / 2;
    for (; next_frame_ < result_.frames; ++next_frame_) {
        // A frame waits until its second half has arrived: with size 2048 and hop 512, frame 0
        // needs 1024 samples and frame 1 needs 1536.
        if (!at_end && next_frame_ * result_.hop + half > received_) break;
        analyse_frame(next_frame_);
    }
    drop_samples_before(next_frame_ * result_.hop - half);
}

void SpectrogramAnalysis::drop_samples_before(std::int64_t position) {
    if (position <= history_start_) return;
    const auto drop = static_cast<std::size_t>(position - history_start_);
    // The position may lie past everything held, when the next frame starts beyond the samples
    // received, so the count is limited to what is there.
    for (auto &samples : history_)
        samples.erase(samples.begin(), samples.begin() + std::min(drop, samples.size()));
    history_start_ = position;
}

void SpectrogramAnalysis::analyse_frame(std::int64_t frame) {
    const int n = result_.fft_size;
    const std::int64_t start = frame * result_.hop - n / 2;
    const FftTables tables{fft_work_.data(), fft_trig_.data()};
    for (int c = 0; c < result_.channels; ++c) {
        const auto &samples = history_[c];
        for (int i = 0; i < n; ++i) {
            const std::int64_t at = start + i - history_start_;
            // Positions outside the history read as silence, which is how the last frames run past
            // the end of the sound.
            segment_[i] = at >= 0 && at < static_cast<std::int64_t>(samples.size()) ? samples[at] : 0.0f;
        }
        fold_frame(segment_.data(), window_.data(), n, spectrum_.data(), n, 0);
        real_fft(n, 1, spectrum_.data(), &tables);
        // The window sums to 2, so a bin-centred sine of amplitude A gives a
        // magnitude of A; DC and Nyquist, real and counted once, give 2A.
        float *levels =
            &result_.levels[(static_cast<std::size_t>(c) * result_.frames + frame) * result_.bins()];
        levels[0] = decibels(std::abs(spectrum_[0]) / 2.0);
        // The transform packs the two real bins into slots 0 and 1, and the others follow as real
        // and imaginary pairs: for n = 16, bins 1 to 7 sit in slots 2 to 15.
        levels[n / 2] = decibels(std::abs(spectrum_[1]) / 2.0);
        for (int k = 1; k < n / 2; ++k)
            levels[k] = decibels(std::hypot(spectrum_[2 * k], spectrum_[2 * k + 1]));
    }
}

Spectrogram analyse_sound(std::span<const std::vector<float>> channels, int sampling_rate,
                          const SpectrogramSettings &settings) {
    // The first channel sets the length for all, so no other channel may be shorter.
    const std::int64_t length = channels.empty() ? 0 : static_cast<std::int64_t>(channels.front().size());
    SpectrogramAnalysis analysis(static_cast<int>(channels.size()), sampling_rate, length, settings);
    std::vector<const float *> pointers;
    for (const auto &channel : channels) pointers.push_back(channel.data());
    analysis.add(pointers, length);
    return analysis.finish();
}

Spectrogram analyse_sound_file(SoundReader &reader, const SpectrogramSettings &settings) {
    SpectrogramAnalysis analysis(reader.channels(), reader.sampling_rate(), reader.frames(), settings);
    std::vector<std::vector<float>> buffers(reader.channels(), std::vector<float>(block_samples));
    std::vector<float *> pointers;
    for (auto &buffer : buffers) pointers.push_back(buffer.data());
    // The reader fills the buffers through writable pointers and add reads the same buffers
    // through these. Since add copies what it keeps, each read may overwrite the last block.
    const std::vector<const float *> blocks(pointers.begin(), pointers.end());
    for (std::int64_t done = 0; done < reader.frames(); done += block_samples) {
        const std::int64_t count = std::min(block_samples, reader.frames() - done);
        reader.read(pointers, count);
        analysis.add(blocks, count);
    }
    return analysis.finish();
}

}  // namespace tamberlyn::cli
