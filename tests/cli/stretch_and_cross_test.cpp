// tamberlyn stretch and cross: whole files in one line, every channel, any rate.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/cli_process.h"
#include "tests/support/signals.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::testing {
namespace {

constexpr double tone_amplitude = 0.5;

Sound tones(int rate, std::size_t frames, std::vector<double> frequencies) {
    Sound sound{rate, {}};
    for (double frequency : frequencies) sound.channels.push_back(sine(frames, frequency, tone_amplitude, rate));
    return sound;
}

// The frequency of a steady tone from its rising zero crossings, placed
// between samples by linear interpolation, first to last.
double frequency_of(std::span<const float> samples, int rate) {
    double first = -1;
    double last = -1;
    int cycles = -1;
    for (std::size_t n = 1; n < samples.size(); ++n)
        if (samples[n - 1] < 0 && samples[n] >= 0) {
            const double at = static_cast<double>(n - 1) + samples[n - 1] / (samples[n - 1] - samples[n]);
            if (first < 0) first = at;
            last = at;
            ++cycles;
        }
    return cycles > 0 ? cycles * rate / (last - first) : 0.0;
}

double cents(double frequency, double reference) { return 1200.0 * std::log2(frequency / reference); }

// The middle of a sound, away from the onset and the end.
std::span<const float> middle(const std::vector<float> &samples) {
    const std::size_t edge = samples.size() / 4;
    return std::span(samples).subspan(edge, samples.size() - 2 * edge);
}

double level_db(std::span<const float> samples) {
    return 20.0 * std::log10(rms(samples) / (tone_amplitude / std::sqrt(2.0)));
}

struct StretchCase {
    const char *name;
    double time;
    double pitch;  // semitones
};

void PrintTo(const StretchCase &c, std::ostream *out) { *out << c.name; }

class Stretch : public ::testing::TestWithParam<StretchCase> {};

// A 440 Hz tone of 0.5 s: the length, the pitch and the level of what comes out.
TEST_P(Stretch, KeepsPitchAndLevelAtTheAskedLengthAndTransposition) {
    const StretchCase &c = GetParam();
    constexpr int rate = 44100;
    constexpr std::size_t frames = 22050;
    TempDir dir;
    write_sound(dir / "in.wav", tones(rate, frames, {440.0}));
    const Outcome outcome = tamberlyn({"stretch", "in.wav", "out.wav", "--time", std::to_string(c.time),
                                       "--pitch", std::to_string(c.pitch)},
                                      dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    const Sound out = read_sound(dir / "out.wav");
    EXPECT_EQ(out.sampling_rate, rate);
    ASSERT_EQ(out.channels.size(), 1u);
    EXPECT_EQ(out.channels[0].size(), static_cast<std::size_t>(std::llround(c.time * frames)));
    const double expected = 440.0 * std::exp2(c.pitch / 12.0);
    EXPECT_NEAR(cents(frequency_of(middle(out.channels[0]), rate), expected), 0.0, 5.0);
    EXPECT_NEAR(level_db(middle(out.channels[0])), 0.0, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Cases, Stretch,
                         ::testing::Values(StretchCase{"Half", 0.5, 0}, StretchCase{"Twice", 2, 0},
                                           StretchCase{"FourTimes", 4, 0}, StretchCase{"FifthUp", 1, 7},
                                           StretchCase{"FifthDown", 1, -7}, StretchCase{"OctaveUp", 1, 12},
                                           StretchCase{"OctaveDownAndLonger", 2, -12}),
                         [](const ::testing::TestParamInfo<StretchCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tamberlyn::testing
