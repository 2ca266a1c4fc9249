// The spectrogram analysis: levels in dBFS at the right bins, frames centred
// where they should be, the same result however the sound arrives in blocks,
// and the settings it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/cli/errors.h"
#include "host/cli/pictures/spectrogram.h"
#include "tests/support/signals.h"

namespace tamberlyn::cli {
namespace {

using testing::sine;

// Analyses generated signals whose levels, bins and frame positions can be worked out by hand, and
// compares the resulting Spectrogram with them. analyse_sound takes a whole sound at once;
// SpectrogramAnalysis is built with the planned length, takes blocks in order through add and
// gives its result at finish, and the two ways must agree exactly. Levels are addressed by
// channel, frame and bin, and loudest_bin returns the lowest bin when several are equally loud.
int loudest_bin(const Spectrogram &spectrogram, int channel, std::int64_t frame) {
    int loudest = 0;
    for (int bin = 1; bin < spectrogram.bins(); ++bin)
        if (spectrogram.level(channel, frame, bin) > spectrogram.level(channel, frame, loudest))
            loudest = bin;
    return loudest;
}

struct SineCase {
    const char *name;
    int fft_size;
    int bin;  // the sine sits on this bin's centre
    double amplitude;
};

void PrintTo(const SineCase &c, std::ostream *out) { *out << c.name; }

class SineLevels : public ::testing::TestWithParam<SineCase> {};

TEST_P(SineLevels, PeakAtTheSinesBinReadingItsAmplitude) {
    const SineCase &c = GetParam();
    constexpr int rate = 32768;
    // Bin 64 of a 2048-point FFT at 32768 Hz is 1024 Hz. With powers of two for rate and size, the
    // cases' frequencies are whole numbers, so the sine sits exactly on its bin.
    const double frequency = static_cast<double>(c.bin) * rate / c.fft_size;
    const std::vector<std::vector<float>> channels = {sine(4 * c.fft_size, frequency, c.amplitude, rate)};
    const Spectrogram s = analyse_sound(channels, rate, {.fft_size = c.fft_size, .hop = c.fft_size / 2});
    EXPECT_DOUBLE_EQ(s.bin_frequency(c.bin), frequency);
    // A frame wholly inside the sound.
    const std::int64_t frame = 3;
    // Frame 3 is centred 1.5 windows into the sound and reaches from 1 to 2 windows, well inside
    // the 4 windows of samples, so no silence at the edges lowers the level.
    EXPECT_EQ(loudest_bin(s, 0, frame), c.bin);
    EXPECT_NEAR(s.level(0, frame, c.bin), 20 * std::log10(c.amplitude), 0.05);
    // The Hann window's main lobe: about half the amplitude one bin away (the
    // symmetric window's lobe is a little wider at the smallest size).
    EXPECT_NEAR(s.level(0, frame, c.bin + 1), 20 * std::log10(c.amplitude / 2), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SineLevels,
    ::testing::Values(SineCase{"FullScale", 2048, 64, 1.0}, SineCase{"Quiet", 1024, 100, 0.001},
                      SineCase{"SmallestFft", 16, 3, 0.5}, SineCase{"LargestFft", 16384, 5000, 0.25}),
    [](const ::testing::TestParamInfo<SineCase> &info) { return std::string(info.param.name); });

// A sine's energy is split between a positive and a negative frequency, but DC and Nyquist have a
// single bin each. Scaling them like the other bins would read 6 dB too high.
TEST(Spectrogram, DcAndNyquistReadTheirAmplitudeToo) {
    constexpr int n = 256;
    std::vector<float> alternating(4 * n);
    // A sign change on every sample is a tone at exactly half the sampling rate, which falls in
    // bin n / 2 = 128.
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 == 0 ? 0.5f : -0.5f;
    const std::vector<std::vector<float>> channels = {std::vector<float>(4 * n, 0.25f), alternating};
    const Spectrogram s = analyse_sound(channels, 8000, {.fft_size = n, .hop = n});
    EXPECT_NEAR(s.level(0, 2, 0), 20 * std::log10(0.25), 0.01);
    EXPECT_NEAR(s.level(1, 2, n / 2), 20 * std::log10(0.5), 0.01);
    // Far less beyond the main lobe.
    EXPECT_LT(s.level(0, 2, 3), -60);
    EXPECT_LT(s.level(1, 2, n / 2 - 3), -60);
}

TEST(Spectrogram, FramesAreCentredOnMultiplesOfTheHop) {
    constexpr int n = 64;
    constexpr int hop = 10;
    std::vector<float> click(1001, 0.0f);
    click[437] = 1.0f;
    const Spectrogram s =
        analyse_sound(std::vector<std::vector<float>>{click}, 1000, {.fft_size = n, .hop = hop});
    // The count is (1001 - 1) / 10 + 1: the last sample is itself a centre and gets a frame.
    EXPECT_EQ(s.frames, 101);  // centres 0, 10, ..., 1000
    EXPECT_EQ(s.length, 1001);
    // The click is loudest in the frame whose centre, and the window's peak, is nearest.
    std::int64_t loudest = 0;
    // A click has equal energy at all frequencies, so bin 1 stands for any other. Sample 437 is
    // nearest to the centre 440, which is frame 44.
    for (std::int64_t frame = 1; frame < s.frames; ++frame)
        if (s.level(0, frame, 1) > s.level(0, loudest, 1)) loudest = frame;
    EXPECT_EQ(loudest, 44);
    // Frames whose window does not reach the click hold nothing.
    EXPECT_EQ(s.level(0, 40, 1), silence_db);
    // Windows reach 32 samples from their centre, while the click is 37 away from frame 40's
    // centre at 400 and 43 from frame 48's at 480.
    EXPECT_EQ(s.level(0, 48, 1), silence_db);
}

TEST(Spectrogram, SilenceAndEmptySounds) {
    const Spectrogram silent = analyse_sound(std::vector<std::vector<float>>{std::vector<float>(3000, 0.0f)},
                                             44100, {.fft_size = 512, .hop = 100});
    ASSERT_EQ(silent.frames, 30);
    // Silence has to give the exact floor value and not minus infinity, so equality is tested.
    for (const float level : silent.levels) ASSERT_EQ(level, silence_db);

    // Without samples there are no frames, but the number of channels is kept.
    const Spectrogram empty = analyse_sound(std::vector<std::vector<float>>{{}, {}}, 44100, {});
    EXPECT_EQ(empty.channels, 2);
    EXPECT_EQ(empty.frames, 0);
    EXPECT_TRUE(empty.levels.empty());
}

// Blocks of any size, and hops longer than the window (frames that skip
// samples), give exactly what one call with the whole sound gives.
class Blocks : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Blocks, MakeNoDifference) {
    const auto [block, hop] = GetParam();
    constexpr int rate = 22050;
    std::vector<std::vector<float>> channels = {sine(5000, 440, 0.5, rate), sine(5000, 3000, 0.1, rate)};
    // A steady sine looks much the same in each frame, so misplaced samples might go unnoticed;
    // the spikes every 97 samples make the frames differ.
    for (std::size_t n = 0; n < channels[1].size(); n += 97) channels[1][n] += 0.3f;  // something that varies
    const SpectrogramSettings settings{.fft_size = 128, .hop = hop};
    const Spectrogram whole = analyse_sound(channels, rate, settings);

    SpectrogramAnalysis analysis(2, rate, 5000, settings);
    for (std::size_t start = 0; start < 5000; start += block) {
        const std::vector<const float *> pointers = {channels[0].data() + start, channels[1].data() + start};
        // The last block may be short: blocks of 7 leave 2 samples at the end of 5000.
        analysis.add(pointers, std::min<std::int64_t>(block, 5000 - static_cast<std::int64_t>(start)));
    }
    const Spectrogram pieces = analysis.finish();
    EXPECT_EQ(pieces.frames, whole.frames);
    EXPECT_EQ(pieces.levels, whole.levels);
}

// The blocks run from single samples to the whole sound. A hop of 300 with a window of 128 leaves
// 172 samples between frames that no window covers.
INSTANTIATE_TEST_SUITE_P(Cases, Blocks,
                         ::testing::Combine(::testing::Values(1, 7, 64, 1000, 5000),
                                            ::testing::Values(1, 32, 300)));

TEST(Spectrogram, SamplesNeverAddedReadAsSilence) {
    const std::vector<float> samples = sine(1000, 100, 0.5, 8000);
    std::vector<float> padded = samples;
    padded.resize(2000, 0.0f);
    // 2000 samples are announced but only 1000 arrive, so finish has to complete the remaining
    // frames as if zeros had followed.
    SpectrogramAnalysis analysis(1, 8000, 2000, {.fft_size = 64, .hop = 50});
    const std::vector<const float *> pointers = {samples.data()};
    analysis.add(pointers, 1000);
    EXPECT_EQ(
        analysis.finish().levels,
        analyse_sound(std::vector<std::vector<float>>{padded}, 8000, {.fft_size = 64, .hop = 50}).levels);
}

TEST(Spectrogram, RefusesSettingsOutOfRange) {
    // One size is not a power of two, the others lie outside 16 to 16384, and the last setting has
    // a hop of zero, which would never advance.
    for (const SpectrogramSettings settings :
         {SpectrogramSettings{.fft_size = 1000, .hop = 1}, SpectrogramSettings{.fft_size = 8, .hop = 1},
          SpectrogramSettings{.fft_size = 32768, .hop = 1}, SpectrogramSettings{.fft_size = 0, .hop = 1},
          SpectrogramSettings{.fft_size = 1024, .hop = 0}})
        EXPECT_THROW(SpectrogramAnalysis(1, 44100, 100, settings), UsageError)
            << settings.fft_size << " " << settings.hop;
}

TEST(HopFor, SpreadsAtMostTheFramesOverTheLength) {
    struct Case {
        std::int64_t length, frames;
        int hop;
    };
    // The hop is length / frames rounded up: 352800 / 1000 gives 353, and 1001 samples need 2,
    // because a hop of 1 would make 1001 frames. Empty sounds get 1, and the huge length is capped
    // at the largest int.
    for (const Case c : {Case{352800, 1000, 353}, Case{1000, 1000, 1}, Case{1001, 1000, 2}, Case{10, 1000, 1},
                         Case{0, 1000, 1}, Case{std::int64_t{1} << 40, 1, INT32_MAX}}) {
        const int hop = hop_for(c.length, c.frames);
        EXPECT_EQ(hop, c.hop) << c.length << " / " << c.frames;
        // A capped hop cannot keep the promise: 2^40 samples would still make 513 frames where 1
        // was asked for.
        if (c.length > 0 && hop < INT32_MAX) {
            EXPECT_LE((c.length - 1) / hop + 1, c.frames);
        }
    }
}

}  // namespace
}  // namespace tamberlyn::cli
