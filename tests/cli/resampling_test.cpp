// Files at another rate than the run's: resampled on reading, in place in
// time, with one line saying so, in render, run and --fill-store.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "host/cli/files/sound_file.h"
#include "tests/support/cli_process.h"
#include "tests/support/signals.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::testing {
namespace {

// A 1 kHz sine at 0.5 from `onset` seconds to the end of `seconds`, silence before.
Sound late_sine(int rate, double seconds, double onset) {
    // The count is cut to a whole number, so 0.2 s at 48000 Hz gives 9600 frames.
    const auto frames = static_cast<std::size_t>(seconds * rate);
    std::vector<float> samples = sine(frames, 1000.0, 0.5, rate);
    // Only the front is cleared; the sine's phase still runs from sample 0, not from the onset. An
    // onset of 0.1 s is exactly 100 periods of 1 kHz, so the tone enters at phase 0, which the
    // timing check relies on. An onset of 0 clears nothing.
    std::fill(samples.begin(), samples.begin() + static_cast<long>(onset * rate), 0.0f);
    return {rate, {samples}};
}

// The first sample whose magnitude reaches `level`.
std::size_t first_at(const std::vector<float> &samples, float level) {
    for (std::size_t n = 0; n < samples.size(); ++n)
        if (std::abs(samples[n]) >= level) return n;
    // A level that is never reached gives the size, an index past the last sample, so a silent
    // result misses the expected onset instead of matching it.
    return samples.size();
}

// One pair of rates in Hz; the name becomes the last part of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct Conversion {
    const char *name;
    int from;
    int to;
};

void PrintTo(const Conversion &c, std::ostream *out) { *out << c.name; }

class Resampling : public ::testing::TestWithParam<Conversion> {};

// The length scales with the rate, the tone keeps its level and its onset its time.
TEST_P(Resampling, KeepsLengthLevelAndTiming) {
    const Conversion &c = GetParam();
    TempDir dir;
    write_sound(dir / "in.wav", late_sine(c.from, 0.2, 0.1));
    cli::SoundReader reader(dir / "in.wav");
    // Set before the first read; from here frames() counts at the new rate, while the file's own
    // rate stays available separately.
    reader.resample_to(c.to);
    EXPECT_TRUE(reader.resampled());
    EXPECT_EQ(reader.sampling_rate(), c.to);
    EXPECT_EQ(reader.file_sampling_rate(), c.from);
    // At 48000 to 44100 Hz, 9600 frames in the file become 8820.
    const auto frames = static_cast<std::size_t>(std::llround(0.2 * c.to));
    ASSERT_EQ(reader.frames(), static_cast<std::int64_t>(frames));
    // Read in uneven pieces, past the end: silence follows.
    std::vector<float> samples(frames + 100, 1.0f);
    // For 8820 frames the buffer holds 8920, read as eleven pieces of 777 and a last one of 373.
    // State lost between two reads would show up as a jump in the tone or a shifted length.
    for (std::size_t done = 0; done < samples.size();) {
        const std::size_t count = std::min<std::size_t>(777, samples.size() - done);
        // The reader takes one pointer per channel; moving this one by `done` lays the pieces end
        // to end.
        float *channel = samples.data() + done;
        reader.read(std::span(&channel, 1), static_cast<std::int64_t>(count));
        done += count;
    }
    // The buffer was filled with ones, so zeros here prove that the read wrote the silence itself
    // and did not just stop at the end.
    EXPECT_TRUE(all_zero(std::span(samples).subspan(frames)));
    samples.resize(frames);
    // At 44100 Hz the onset is sample 4410 and half the peak comes 3.675 samples later, so the
    // first sample to reach 0.25 should be 4414, within the one sample allowed.
    const std::size_t onset = static_cast<std::size_t>(0.1 * c.to);
    // The sine starts at phase 0 and reaches half its peak a twelfth of a period later.
    EXPECT_NEAR(static_cast<double>(first_at(samples, 0.25f)), static_cast<double>(onset) + c.to / 12000.0,
                1.0);
    // Starting an eighth of the length after the onset, at 5512 of 8820, keeps the disturbance
    // around the sudden start out of the level measurements.
    const std::vector<float> steady = slice(samples, onset + frames / 8, frames - frames / 8);
    // A sine with peak 0.5 has an RMS of about 0.354; the ratio may differ from one by 0.05 dB,
    // roughly 0.6 percent.
    EXPECT_NEAR(20 * std::log10(rms(steady) / (0.5 / std::sqrt(2.0))), 0.0, 0.05);
    // The length is trimmed to a multiple of the whole samples in a period, 48 at 48000 Hz, so
    // that a partial cycle does not skew the amplitude. At 44100 Hz the true period is 44.1 and 44
    // only comes close.
    EXPECT_NEAR(amplitude_at(steady, 1000.0, c.to, steady.size() - steady.size() % (c.to / 1000)), 0.5, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Cases, Resampling,
                         ::testing::Values(Conversion{"Down", 48000, 44100}, Conversion{"Up", 44100, 48000},
                                           Conversion{"Double", 22050, 44100}),
                         [](const ::testing::TestParamInfo<Conversion> &info) {
                             return std::string(info.param.name);
                         });

TEST(ResampledInputs, RunAtTheFirstInputsRateUnlessAsked) {
    TempDir dir;
    write_sound(dir / "a44.wav", late_sine(44100, 0.1, 0.0));
    write_sound(dir / "b48.wav", late_sine(48000, 0.1, 0.0));
    struct Case {
        std::vector<std::string> arguments;
        int rate;
        const char *note;
    };
    // Without --sr the first input sets the rate; with it, even a sole input is converted. The
    // store file follows the same rule and gets the same note.
    const std::vector<Case> cases = {
        {{"render", "trembalk~", "--in", "a44.wav", "--in", "b48.wav", "--out", "out.wav"},
         44100,
         "tamberlyn: note: 'b48.wav' is at 48000 Hz; resampled to 44100 Hz\n"},
        {{"render", "nimbrel~", "500", "--in", "a44.wav", "--sr", "48000", "--out", "out.wav"},
         48000,
         "tamberlyn: note: 'a44.wav' is at 44100 Hz; resampled to 48000 Hz\n"},
        {{"render", "quellory~", "50", "--fill-store", "b48.wav", "--sr", "44100", "--duration", "0.1",
          "--out", "out.wav"},
         44100,
         "tamberlyn: note: 'b48.wav' is at 48000 Hz; resampled to 44100 Hz\n"}};
    for (const Case &c : cases) {
        const Outcome outcome = tamberlyn(c.arguments, dir.path());
        ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
        // Only the first line is compared, newline included. With no newline at all, npos + 1
        // wraps to 0 and the empty string fails the comparison.
        EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n') + 1), c.note);
        const Sound out = read_sound(dir / "out.wav");
        EXPECT_EQ(out.sampling_rate, c.rate);
        EXPECT_EQ(out.channels[0].size(), static_cast<std::size_t>(c.rate / 10));
        // Length and rate would also be right for a silent file, so this shows that sound came
        // through.
        EXPECT_FALSE(all_zero(out.channels[0])) << c.arguments[1];
    }
}

TEST(ResampledInputs, PatchFilesAtAnotherRateAreResampledToThePatchsRate) {
    TempDir dir;
    write_sound(dir / "a44.wav", late_sine(44100, 0.1, 0.0));
    write_sound(dir / "b48.wav", late_sine(48000, 0.1, 0.0));
    std::ofstream(dir / "patch.tpatch") << "object a soundin~ a44.wav\nobject b soundin~ b48.wav\n"
                                           "object out soundout~ out.wav 2\nconnect a out\nconnect b out:1\n";
    const Outcome outcome = tamberlyn({"run", "patch.tpatch"}, dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n') + 1),
              "tamberlyn: note: patch.tpatch:2: 'b48.wav' is at 48000 Hz; resampled to 44100 Hz\n");
    const Sound out = read_sound(dir / "out.wav");
    EXPECT_EQ(out.sampling_rate, 44100);
    ASSERT_EQ(out.channels.size(), 2u);
    // Channel 0 was never converted and serves as the reference for the resampled channel 1: both
    // are sines at 0.5, so their RMS must agree.
    EXPECT_NEAR(rms(slice(out.channels[1], 1000, 3000)), rms(slice(out.channels[0], 1000, 3000)), 0.005);
}

}  // namespace
}  // namespace tamberlyn::testing
