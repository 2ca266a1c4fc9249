// tamberlyn stretch and cross: whole files in one line, every channel, any rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/cli_process.h"
#include "tests/support/signals.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::testing {
namespace {

// The level that level_db measures against, so the test tones have to be made with it.
constexpr double tone_amplitude = 0.5;

// One channel for each frequency, in the order given, all of the same length and amplitude.
Sound tones(int rate, std::size_t frames, std::vector<double> frequencies) {
    Sound sound{rate, {}};
    for (double frequency : frequencies)
        sound.channels.push_back(sine(frames, frequency, tone_amplitude, rate));
    return sound;
}

// The frequency of a steady tone from its rising zero crossings, placed
// between samples by linear interpolation, first to last.
double frequency_of(std::span<const float> samples, int rate) {
    double first = -1;
    double last = -1;
    // Starts at -1 because the first crossing opens a cycle without completing one: k crossings
    // span k - 1 cycles.
    int cycles = -1;
    for (std::size_t n = 1; n < samples.size(); ++n)
        if (samples[n - 1] < 0 && samples[n] >= 0) {
            // The straight line between the two samples meets zero here. From -0.25 to 0.75 the
            // fraction is -0.25 / -1.0 = 0.25, a quarter of a sample after n - 1. The divisor
            // cannot be zero, as the first value is below 0 and the second is not.
            const double at = static_cast<double>(n - 1) + samples[n - 1] / (samples[n - 1] - samples[n]);
            if (first < 0) first = at;
            last = at;
            ++cycles;
        }
    // With fewer than two crossings there is no cycle to measure and the result is 0, which cents
    // turns into minus infinity, so the comparison fails instead of passing by chance.
    return cycles > 0 ? cycles * rate / (last - first) : 0.0;
}

// 1200 cents make an octave. The 5 cents allowed below are a factor of about 1.0029, so 440 Hz may
// come out as high as 441.27 Hz.
double cents(double frequency, double reference) { return 1200.0 * std::log2(frequency / reference); }

// The middle of a sound, away from the onset and the end.
std::span<const float> middle(const std::vector<float> &samples) {
    // Cuts a quarter from each end: 22050 samples lose 5512 on both sides and leave 11026. The
    // result is a view, so the vector has to outlive it.
    const std::size_t edge = samples.size() / 4;
    return std::span(samples).subspan(edge, samples.size() - 2 * edge);
}

double level_db(std::span<const float> samples) {
    // A sine's RMS is its amplitude divided by the square root of 2, so an untouched test tone
    // reads 0 dB and one at half the amplitude -6.02 dB. Complete silence gives minus infinity.
    return 20.0 * std::log10(rms(samples) / (tone_amplitude / std::sqrt(2.0)));
}

struct StretchCase {
    const char *name;
    // A factor on the length, not a number of seconds: 2 makes the sound twice as long.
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
    // std::to_string writes six decimals, so 0.5 reaches the command line as 0.500000.
    const Outcome outcome = tamberlyn({"stretch", "in.wav", "out.wav", "--time", std::to_string(c.time),
                                       "--pitch", std::to_string(c.pitch)},
                                      dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    const Sound out = read_sound(dir / "out.wav");
    EXPECT_EQ(out.sampling_rate, rate);
    ASSERT_EQ(out.channels.size(), 1u);
    // The length must be exact to the sample: 22050 frames become 11025 at a factor of 0.5 and
    // 88200 at 4.
    EXPECT_EQ(out.channels[0].size(), static_cast<std::size_t>(std::llround(c.time * frames)));
    // Twelve semitones double the frequency; 7 of them take 440 Hz to about 659.3 Hz and -7 to
    // about 293.7 Hz.
    const double expected = 440.0 * std::exp2(c.pitch / 12.0);
    EXPECT_NEAR(cents(frequency_of(middle(out.channels[0]), rate), expected), 0.0, 5.0);
    EXPECT_NEAR(level_db(middle(out.channels[0])), 0.0, 1.5);
}

// Time and pitch are tried one at a time first and then together, where an octave down must not
// lengthen the sound beyond the factor of 2.
INSTANTIATE_TEST_SUITE_P(Cases, Stretch,
                         ::testing::Values(StretchCase{"Half", 0.5, 0}, StretchCase{"Twice", 2, 0},
                                           StretchCase{"FourTimes", 4, 0}, StretchCase{"FifthUp", 1, 7},
                                           StretchCase{"FifthDown", 1, -7}, StretchCase{"OctaveUp", 1, 12},
                                           StretchCase{"OctaveDownAndLonger", 2, -12}),
                         [](const ::testing::TestParamInfo<StretchCase> &info) {
                             return std::string(info.param.name);
                         });

// Stereo files at 44.1, 48 and 96 kHz: every channel at its own pitch and level, at the file's rate.
TEST(StretchFiles, EveryChannelAtTheFilesOwnRate) {
    TempDir dir;
    for (const int rate : {44100, 48000, 96000}) {
        // Half a second at each rate, so that with -t 2 the output has exactly as many frames as
        // the rate, which is the length checked below.
        Sound input = tones(rate, static_cast<std::size_t>(rate / 2), {440.0, 660.0});
        for (float &sample : input.channels[1]) sample *= 0.5f;  // 6 dB below the left
        write_sound(dir / "in.wav", input);
        // The value -7 begins with a dash and still has to be read as the pitch, not as another
        // option.
        const Outcome outcome =
            tamberlyn({"stretch", "in.wav", "out.flac", "-t", "2", "-p", "-7"}, dir.path());
        ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
        const Sound out = read_sound(dir / "out.flac");
        EXPECT_EQ(out.sampling_rate, rate);
        ASSERT_EQ(out.channels.size(), 2u);
        // About 0.667, which takes 440 Hz to 293.7 Hz and 660 Hz to 440.5 Hz. Swapped channels
        // would therefore miss their pitch by far.
        const double shift = std::exp2(-7.0 / 12.0);
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_EQ(out.channels[c].size(), static_cast<std::size_t>(rate));
            EXPECT_NEAR(cents(frequency_of(middle(out.channels[c]), rate), (c == 0 ? 440.0 : 660.0) * shift),
                        0.0, 5.0)
                << rate << " channel " << c;
            EXPECT_NEAR(level_db(middle(out.channels[c])), c == 0 ? 0.0 : -6.02, 1.5)
                << rate << " channel " << c;
        }
    }
}

// A tone that sounds in its first half only: what follows is silence, not a loop.
TEST(StretchFiles, EndsWithTheFileInsteadOfLooping) {
    TempDir dir;
    Sound input = tones(44100, 22050, {440.0});
    // Sound for 11025 samples and silence for as many. Stretched three times, the tone ends near
    // sample 33075 of 66150.
    std::fill(input.channels[0].begin() + 11025, input.channels[0].end(), 0.0f);
    write_sound(dir / "in.wav", input);
    const Outcome outcome = tamberlyn({"stretch", "in.wav", "out.wav", "--time", "3"}, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    const std::vector<float> out = read_sound(dir / "out.wav").channels[0];
    ASSERT_EQ(out.size(), 66150u);
    // The tone in the first half of the output, near silence in the last third.
    EXPECT_NEAR(level_db(slice(out, 8000, 25000)), 0.0, 1.5);
    // The last third starts 11025 samples after the stretched tone has ended, which leaves its
    // tail time to die away.
    EXPECT_LT(level_db(slice(out, 44100, out.size())), -60.0);
}

// A driver with a pause-free buzz, a filter that speaks in its first half
// only: the result follows the filter, silent in its pause, leveled to -1 dBFS.
TEST(Cross, FollowsTheFiltersEnvelopeAtTheDriversRateAndLength) {
    TempDir dir;
    Sound driver{48000, {}};
    // Different seeds give the two channels different noise, which the check that the outputs
    // differ depends on.
    for (const unsigned seed : {1u, 2u})
        driver.channels.push_back(noise(24000, seed, 0.5f));  // stereo, 0.5 s
    Sound filter = tones(44100, 30000, {300.0});              // mono, longer than the driver
    // The filter sounds for 11025 of its samples, 0.25 s, which is 12000 samples at the driver's
    // 48000 Hz.
    std::fill(filter.channels[0].begin() + 11025, filter.channels[0].end(), 0.0f);
    write_sound(dir / "driver.wav", driver);
    write_sound(dir / "filter.wav", filter);
    // Extra flags and the peak they should lead to; no flags stands for the default of -1 dBFS.
    struct Case {
        std::vector<std::string> levels;
        double peak_db;
    };
    for (const Case &c : {Case{{}, -1.0}, Case{{"--normalize", "-6"}, -6.0}}) {
        std::vector<std::string> arguments = {"cross", "driver.wav", "filter.wav", "out.wav"};
        arguments.insert(arguments.end(), c.levels.begin(), c.levels.end());
        const Outcome outcome = tamberlyn(arguments, dir.path());
        ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
        // The filter is brought to the driver's rate and not the other way round, and the user is
        // told so on the error stream although the command succeeds.
        EXPECT_NE(outcome.err.find("tamberlyn: note: 'filter.wav' is at 44100 Hz; resampled to 48000 Hz\n"),
                  std::string::npos)
            << outcome.err;
        const Sound out = read_sound(dir / "out.wav");
        EXPECT_EQ(out.sampling_rate, 48000);
        ASSERT_EQ(out.channels.size(), 2u);
        // Taken over both channels together, so the level is that of the loudest sample in the
        // file and not of each channel by itself.
        float peak = 0;
        for (const auto &channel : out.channels) {
            // The driver's 24000 frames set the length; the filter, longer at about 0.68 s, is cut
            // off.
            ASSERT_EQ(channel.size(), 24000u);
            for (const float sample : channel) peak = std::max(peak, std::abs(sample));
            // Speech for 0.25 s, then a pause: the pause at least 50 dB down.
            const double spoken = rms(slice(channel, 2000, 11000));
            const double pause = rms(slice(channel, 15000, 24000));
            EXPECT_LT(20 * std::log10(pause / spoken), -50.0);
        }
        // -1 dBFS is a peak of about 0.891 and -6 dBFS one of about 0.501.
        EXPECT_NEAR(20 * std::log10(peak), c.peak_db, 0.01);
        EXPECT_NE(out.channels[0], out.channels[1]);  // each channel its own instance
    }
}

struct BadJob {
    const char *name;
    std::vector<std::string> arguments;
    // 2 for a command line that cannot be carried out, 1 for an input that cannot be opened.
    int exit_code;
    const char *error;  // the start of the one error line, after "tamberlyn: error: "
};

void PrintTo(const BadJob &c, std::ostream *out) { *out << c.name; }

class BadJobs : public ::testing::TestWithParam<BadJob> {};

TEST_P(BadJobs, GiveOneErrorLineAndWriteNothing) {
    const BadJob &c = GetParam();
    TempDir dir;
    write_sound(dir / "in.wav", tones(44100, 4410, {440.0}));
    // One channel without frames: a file that opens well but has nothing to stretch.
    write_sound(dir / "empty.wav", {44100, {{}}});
    std::ofstream(dir / "text.wav") << "not a sound file";
    const Outcome outcome = tamberlyn(c.arguments, dir.path());
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    // One error line, and nothing before it.
    EXPECT_EQ(outcome.err.rfind("tamberlyn: error: ", 0), 0u) << outcome.err;
    // The first line alone. If there were no line end, find would give npos and substr the whole
    // text, so the check below would still work.
    const std::string line = outcome.err.substr(0, outcome.err.find('\n'));
    EXPECT_NE(line.find(c.error), std::string::npos) << outcome.err;
    // Starts searching where the first line ends, so the word in that line's own prefix is not
    // found again.
    EXPECT_EQ(outcome.err.find("error", line.size()), std::string::npos) << outcome.err;
    // Just the three inputs may be left, neither an output nor a temporary. The comparison depends
    // on the names coming in alphabetical order.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"empty.wav", "in.wav", "text.wav"}));
}

// Puts the flags after the same two file names, so a case shows nothing but the flags it is about.
std::vector<std::string> stretch_with(std::vector<std::string> flags) {
    std::vector<std::string> arguments = {"stretch", "in.wav", "out.wav"};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    return arguments;
}

// Some limits can be worked out. The 108 semitones are 9 octaves, a factor of 512, half of the
// 1024 points. 4096 x 8 and 8192 x 4 both give 32768 points. For the transposed band, an octave up
// doubles each frequency, so what starts above 22050 / 2 = 11025 Hz would land beyond half the
// rate. The cross cases may name in.wav twice, as both inputs are only read.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadJobs,
    ::testing::Values(
        BadJob{"TimeZero", stretch_with({"--time", "0"}), 2, "--time must be a number above 0"},
        BadJob{"TimeNegative", stretch_with({"-t", "-2"}), 2, "--time must be a number above 0"},
        BadJob{"TimeNotFinite", stretch_with({"-t", "inf"}), 2, "--time must be a number above 0"},
        BadJob{"TimeNotANumber", stretch_with({"-t", "nan"}), 2, "--time must be a number above 0"},
        BadJob{"TimeAWord", stretch_with({"-t", "slow"}), 2, "--time = slow"},
        BadJob{"PitchBeyondTheFft", stretch_with({"-p", "120"}), 2,
               "--pitch 120 is beyond what an FFT of 1024 points allows: less than 108 semitones"},
        BadJob{"PitchFarDown", stretch_with({"-p", "-108"}), 2, "--pitch -108 is beyond"},
        BadJob{"OverlapNotAPowerOfTwo", stretch_with({"--overlap", "3"}), 2,
               "--overlap must be a power of two"},
        BadJob{"FftTooLarge", stretch_with({"--vs", "4096", "--overlap", "8"}), 2,
               "--vs 4096 --overlap 8 --winfac 2 make an FFT of 32768 points"},
        BadJob{"BandUpsideDown", stretch_with({"--band", "500", "100"}), 2, "--band 500 100: give 0 <= LOW"},
        BadJob{"BandAboveHalfTheRate", stretch_with({"--band", "0", "30000"}), 2, "--band 0 30000"},
        BadJob{"BandOutOfReachWhenTransposed", stretch_with({"--band", "15000", "20000", "-p", "12"}), 2,
               "--band: LOW 15000 Hz is above 11025 Hz"},
        BadJob{"NegativeThreshold", stretch_with({"--threshold", "-1"}), 2, "--threshold must be 0 or more"},
        BadJob{"EmptyInput", {"stretch", "empty.wav", "out.wav"}, 2, "'empty.wav' holds no sound to stretch"},
        BadJob{"MissingInput",
               {"stretch", "missing.wav", "out.wav"},
               1,
               "cannot open input 'missing.wav': No such file or directory"},
        BadJob{"UnreadableInput", {"stretch", "text.wav", "out.wav"}, 1, "cannot open input 'text.wav'"},
        BadJob{"MissingFilter",
               {"cross", "in.wav", "missing.wav", "out.wav"},
               1,
               "cannot open input 'missing.wav'"},
        BadJob{"GainAndLevel",
               {"cross", "in.wav", "in.wav", "out.wav", "--gain", "3", "--normalize", "-1"},
               2,
               "--gain excludes --normalize"},
        BadJob{"CrossFftTooLarge",
               {"cross", "in.wav", "in.wav", "out.wav", "--vs", "8192", "--overlap", "4"},
               2,
               "--vs 8192 --overlap 4 --winfac 1 make an FFT of 32768 points"}),
    [](const ::testing::TestParamInfo<BadJob> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamberlyn::testing
