// render --fill-store: quellory~'s store recorded from a file before time 0.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support/cli_process.h"
#include "tests/support/signals.h"
#include "tests/support/sound_files.h"

namespace tamberlyn::testing {
namespace {

// Frames per processing vector, which the tests use to find where a vector ends in the rendered
// files.
constexpr int vector_size = 64;

// Channel c sounds at 440 x (c + 1) Hz, so two channels are 440 and 880 Hz and can be told apart
// after rendering.
Sound tone(std::size_t frames, int channels = 1) {
    Sound sound{44100, {}};
    for (int c = 0; c < channels; ++c) {
        sound.channels.push_back(sine(frames, 440.0 * (c + 1), 0.5, 44100));
    }
    return sound;
}

// Start of the first vector after the one whose record sync ended at 1.
std::size_t playback_start(const std::vector<float> &sync) {
    // Looks at the last sample of each vector. If the sync first reads 1 at sample 8831, the end
    // of the 138th vector, the result is 138 x 64 = 8832. A sync that never gets there gives the
    // size of the signal, which the caller must check for.
    for (std::size_t end = vector_size; end <= sync.size(); end += vector_size)
        if (sync[end - 1] >= 1.0f) return end;
    return sync.size();
}

TEST(StoreFill, PlaysFromTimeZeroWhatARecordingPlaysOnceItEnds) {
    TempDir dir;
    write_sound(dir / "tone.wav", tone(44100));
    // The reference: a bang at time 0 records the tone into the 200 ms store, and the playback
    // that follows lies further on in the same file.
    Outcome outcome = tamberlyn({"render", "quellory~", "200", "--in", "tone.wav", "--at", "0 bang",
                                 "--duration", "0.6", "--out", "recorded.wav"},
                                dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    // The same store filled beforehand, with no input and no bang, so its playback should begin at
    // sample 0. The message at 0.1 s then changes the speed.
    outcome = tamberlyn({"render", "quellory~", "200", "--fill-store", "tone.wav", "--duration", "0.3",
                         "--at", "0.1 1:0.5", "--out", "filled.wav"},
                        dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    const Sound recorded = read_sound(dir / "recorded.wav");
    const Sound filled = read_sound(dir / "filled.wav");
    // The second channel is the record sync, since the outlets are written as channels in order.
    const std::size_t start = playback_start(recorded.channels[1]);
    // Stops here if the recording never finished, when the start would equal the size.
    ASSERT_LT(start, recorded.channels[0].size());
    // Until the message at 0.1 s (on a vector boundary at 4416 samples) both play alike.
    const std::size_t same = 4416;
    // Keeps the ranges compared below inside the recorded file.
    ASSERT_GT(recorded.channels[0].size(), start + same);
    EXPECT_EQ(std::vector<float>(filled.channels[0].begin(), filled.channels[0].begin() + same),
              std::vector<float>(recorded.channels[0].begin() + static_cast<long>(start),
                                 recorded.channels[0].begin() + static_cast<long>(start + same)));
    EXPECT_NE(filled.channels[0][same + 1000],
              recorded.channels[0][start + same + 1000]);  // half speed from 0.1 s
    EXPECT_EQ(filled.channels[1],
              std::vector<float>(filled.channels[1].size(), 1.0f));  // the store is full throughout
}

TEST(StoreFill, EachChannelFillsItsOwnStore) {
    TempDir dir;
    write_sound(dir / "stereo.wav", tone(22050, 2));
    // With the channels as inputs, one per instance, or the store's file alone.
    for (const bool with_inputs : {true, false}) {
        // Outlet 0 alone is written, so the two channels of the result are the two instances'
        // sound without their syncs.
        std::vector<std::string> arguments = {"render",     "quellory~", "100",    "--fill-store",
                                              "stereo.wav", "--outlets", "0",      "--duration",
                                              "0.2",        "--out",     "out.wav"};
        if (with_inputs) arguments.insert(arguments.end(), {"--in", "stereo.wav", "--each-channel"});
        const Outcome outcome = tamberlyn(arguments, dir.path());
        ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
        const Sound out = read_sound(dir / "out.wav");
        ASSERT_EQ(out.channels.size(), 2u);
        EXPECT_NE(out.channels[0], out.channels[1]);  // 440 Hz and 880 Hz stores
        // Two different channels could still include a silent one; this sample shows that the
        // first store plays.
        EXPECT_NE(out.channels[0][100], 0.0f);
    }
}

// A store far longer than the file (here 700 s from 0.1 s) fills with the
// file and then silence; at 1 kHz the store stays small.
TEST(StoreFill, AStoreOfAnyLengthFillsWithSilenceAfterTheFile) {
    TempDir dir;
    write_sound(dir / "short.wav", {1000, {sine(100, 50.0, 0.5, 1000)}});
    // At 1000 Hz a store of 700000 ms is 700000 samples, of which the file supplies the first 100.
    // The output is 0.2 s, or 200 samples, the length checked below.
    const Outcome outcome = tamberlyn({"render", "quellory~", "700000", "--fill-store", "short.wav", "--sr",
                                       "1000", "--duration", "0.2", "--out", "out.wav"},
                                      dir.path());
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    const Sound out = read_sound(dir / "out.wav");
    ASSERT_EQ(out.channels.size(), 2u);
    EXPECT_EQ(out.channels[1], std::vector<float>(200, 1.0f));  // the store is full throughout
}

// A store whose record sync stops moving never fills: the fill ends with a
// line instead of running on.
TEST(StoreFill, AStoreThatStopsFillingFails) {
    TempDir dir;
    write_sound(dir / "short.wav", {44100, {sine(100, 50.0, 0.5, 44100)}});
    // The object comes from the test plugin folder; as the message below shows, its sync stops at
    // half.
    const Outcome outcome = tamberlyn({"render", "half_full~", "--path", TAMBERLYN_TEST_PLUGIN_DIR,
                                       "--fill-store", "short.wav", "--duration", "0.1", "--out", "out.wav"},
                                      dir.path());
    EXPECT_EQ(outcome.exit_code, 1);
    // The whole error output is compared, so a further line before or after this one would fail
    // the test as well.
    EXPECT_EQ(outcome.err,
              "tamberlyn: error: --fill-store: the store stopped filling from 'short.wav' at 50 % "
              "(is it muted, or out of memory?)\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

struct BadFill {
    const char *name;
    std::vector<std::string> arguments;
    // Compared up to the end of the line, so it must be the complete message after the "tamberlyn:
    // error: " prefix.
    const char *error;
};

void PrintTo(const BadFill &c, std::ostream *out) { *out << c.name; }

class BadFills : public ::testing::TestWithParam<BadFill> {};

TEST_P(BadFills, AreUsageErrors) {
    const BadFill &c = GetParam();
    TempDir dir;
    // Both sounds are written for each case, though a case may use just one of them; the channel
    // mismatch needs the pair.
    write_sound(dir / "stereo.wav", tone(100, 2));
    write_sound(dir / "three.wav", tone(100, 3));
    const Outcome outcome = tamberlyn(c.arguments, dir.path());
    // Exit code 2 marks a mistake in the command line, against 1 for the store that stops filling
    // while the command runs.
    EXPECT_EQ(outcome.exit_code, 2);
    // Searched for rather than compared as a whole, so other lines may stand around the error.
    EXPECT_NE(outcome.err.find(std::string("tamberlyn: error: ") + c.error + "\n"), std::string::npos)
        << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav"));
}

// The second case sets 2 channels against 3. Since neither is 1, neither can be shared among the
// instances, and the counts do not match.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadFills,
    ::testing::Values(BadFill{"NoRecordSync",
                              {"render", "nimbrel~", "--fill-store", "stereo.wav", "--duration", "1", "--out",
                               "out.wav"},
                              "--fill-store: nimbrel~ has no record-sync outlet 1 that "
                              "tells when its store is full (quellory~ has)"},
                      BadFill{"ChannelsUnlikeTheInputs",
                              {"render", "quellory~", "--in", "three.wav", "--fill-store", "stereo.wav",
                               "--duration", "1", "--out", "out.wav"},
                              "'stereo.wav' has 2 channels, others 3 (one instance runs per "
                              "channel: each input needs one channel or as many as the "
                              "others)"}),
    [](const ::testing::TestParamInfo<BadFill> &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamberlyn::testing
