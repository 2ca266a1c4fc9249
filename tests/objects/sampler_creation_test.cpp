// quellory~ through the runtime: registration and its banner, creation
// arguments and their fallbacks, the sizes and band bins they give, assist.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/objects/sampler_support.h"

namespace tamberlyn::testing {
namespace {

// Serves as a high band edge below, where the count must still end at the bin cap of 128 for N =
// 256.
constexpr double infinity = std::numeric_limits<double>::infinity();
// NaN fails every ordered comparison, so as a winfac argument it checks that the fallback to 1
// also catches a value that is neither too small nor too large.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The initializer runs before main, so the environment is registered before any test starts.
// GoogleTest takes ownership of the object, so the pointer must not be deleted; it exists only to
// make the call happen at namespace scope.
const auto *const loading_lines = ::testing::AddGlobalTestEnvironment(new LoadingLines);

// The banner is read from the lines LoadingLines kept, not from a harness console, which the
// defaults test expects to be empty after creation. The bindings are then compared by position, so
// adding, removing or moving a message means changing the table here too.
TEST(SamplerRegistration, PostsTheBannerAndBindsEveryMessageInOrder) {
    ASSERT_EQ(LoadingLines::lines.size(), 1u);
    EXPECT_EQ(LoadingLines::lines[0],
              (ConsoleLine{LineKind::post, "quellory~ - a member of Tamberlyn " TAMBERLYN_VERSION
                                           "\nby the Tamberlyn developers"}));

    ObjectHarness h = make();
    const ClassInfo &info = h.runtime().class_of(h.id());
    // A single list code: the creation arguments arrive together, and the object itself picks out
    // the values and their fallbacks.
    EXPECT_EQ(info.creation_codes, std::vector<int>{ARG_LIST});
    EXPECT_EQ(info.record_size, static_cast<int32_t>(sizeof(SamplerObject)));
    EXPECT_TRUE(info.takes_signals);
    const std::vector<std::pair<std::string, std::vector<int>>> expected = {
        {"dsp", {ARG_HOST}},
        {"assist", {ARG_HOST}},
        {"float", {ARG_NUMBER}},
        {"int", {ARG_NUMBER}},
        {"bang", {}},
        {"mute", {ARG_NUMBER}},
        {"fftinfo", {}},
        {"playthrough", {ARG_NUMBER_OR_ZERO}},
        {"size", {ARG_NUMBER_OR_ZERO}},
        {"overlap", {ARG_NUMBER_OR_ZERO}},
        {"winfac", {ARG_NUMBER_OR_ZERO}},
        {"verbose", {ARG_NUMBER_OR_ZERO}},
        {"low_freq", {ARG_NUMBER_OR_ZERO}},
        {"high_freq", {ARG_NUMBER_OR_ZERO}},
        {"acquire_sample", {}},
        {"abs_thresh", {ARG_NUMBER}},
        {"phaselock", {ARG_NUMBER_OR_ZERO}},
        {"formant", {ARG_NUMBER_OR_ZERO}},
        {"fftsynth", {ARG_NUMBER_OR_ZERO}},
    };
    // Stops the test on a mismatch, because the loop below indexes both tables by the same i.
    ASSERT_EQ(info.bindings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(info.bindings[i].name, expected[i].first);
        EXPECT_EQ(info.bindings[i].codes, expected[i].second) << expected[i].first;
    }
    EXPECT_EQ(h.runtime().inlet_count(h.id()), 4);
    EXPECT_EQ(h.runtime().outlet_count(h.id()), 2);
}

// With no arguments, the values derive from a rate of 44100, a vector of 64 samples, overlap 4 and
// winfac 1. The FFT size is 64 * 4 = 256 and the window 256 * 1 = 256.
TEST(SamplerCreation, DefaultsAtTheHostRateAndVectorSize) {
    ObjectHarness h = make();
    const auto &x = h.record<SamplerObject>();
    EXPECT_EQ(x.sampling_rate, 44100);
    EXPECT_EQ(x.vector_size, 64);
    EXPECT_EQ(x.vector_size_float, 64.0f);
    EXPECT_EQ(x.duration, 1.0f);
    // One frame per vector, rounded down: 1 s * 44100 / 64 = 689.06, giving 689.
    EXPECT_EQ(x.frame_count, 689);
    EXPECT_EQ(x.overlap, 4);
    EXPECT_EQ(x.winfac, 1);
    EXPECT_EQ(x.fft_size, 256);
    EXPECT_EQ(x.half_fft_size, 128);
    EXPECT_EQ(x.window_size, 256);
    EXPECT_EQ(x.input_time, -256);
    EXPECT_FLOAT_EQ(x.fundamental, 44100.0f / 256.0f);
    EXPECT_FLOAT_EQ(x.freq_factor, static_cast<float>(44100.0 / (6.2831853072 * 64.0)));
    EXPECT_EQ(x.low_freq, 0.0f);
    EXPECT_EQ(x.high_freq, 4000.0f);
    EXPECT_EQ(x.low_bin, 0);
    // The fundamental is 172.27 Hz, so multiples 0 to 23 lie below 4000 Hz. That is 24, and the
    // high bin is one more.
    EXPECT_EQ(x.high_bin, 25);
    EXPECT_EQ(x.transposition, 1.0f);
    EXPECT_EQ(x.threshold, 0.0f);
    EXPECT_EQ(x.frame_increment, 1.0f);
    // Table steps per sample for 1 Hz: 8192 entries hold one cycle, which 44100 samples must
    // cross.
    EXPECT_EQ(x.pitch_base, 8192.0f / 44100.0f);
    EXPECT_EQ(x.pitch_increment, x.pitch_base);
    EXPECT_EQ(x.table_length, 8192);
    EXPECT_EQ(x.output_scale, 1.0f / 256.0f);
    EXPECT_EQ(x.interpolation_step, 1.0f / 64.0f);
    // One cosine cycle with the FFT size as its amplitude: the peak at 0, zero a quarter of the
    // way in at 2048, the trough at 4096. The zero crossing gets a tolerance because a rounded pi
    // / 2 has no exact zero cosine.
    EXPECT_EQ(x.cosine_table[0], 256.0f);
    EXPECT_NEAR(x.cosine_table[2048], 0.0f, 1e-3);
    EXPECT_EQ(x.cosine_table[4096], -256.0f);
    EXPECT_EQ(x.busy, 0);
    EXPECT_EQ(x.nothing_recorded, 1);
    EXPECT_EQ(x.recording, 0);
    EXPECT_EQ(x.sync_value, 0.0f);
    ASSERT_NE(x.frames, nullptr);
    // The last frame, 688, must be zeroed as well. A frame holds N + 2 = 258 floats, two for each
    // of the N / 2 + 1 = 129 bins.
    EXPECT_EQ(frame(x, 688), std::vector<float>(258, 0.0f));
    EXPECT_TRUE(h.console().lines().empty());
}

TEST(SamplerCreation, ArgumentsAndTheirFallbacks) {
    struct Case {
        std::vector<Value> arguments;
        float duration;
        int frame_count;
        float low_freq;
        float high_freq;
        int overlap;
        int winfac;
    };
    // Arguments are length in milliseconds, low edge, high edge, overlap and winfac. An overlap or
    // winfac of 3 (no power of two) or 16384 (above 8192) falls back to 4 or 1, while 2.9 is
    // truncated to 2 first and accepted. A high edge of 0 gives 4000 Hz, but 10 Hz, below the
    // 172.27 Hz fundamental, gives 3000.
    const Case cases[] = {
        {{2000.0, 100.0, 8000.0, 8.0, 2.0}, 2.0f, 1378, 100.0f, 8000.0f, 8, 2},
        {{std::int32_t{500}}, 0.5f, 344, 0.0f, 4000.0f, 4, 1},
        {{-5.0}, 1.0f, 689, 0.0f, 4000.0f, 4, 1},  // no length or a negative one: 1 s
        {{0.0, 0.0, 0.0, 3.0, 3.0}, 1.0f, 689, 0.0f, 4000.0f, 4, 1},
        {{0.0, 0.0, 0.0, 16384.0, 16384.0}, 1.0f, 689, 0.0f, 4000.0f, 4, 1},
        {{0.0, 0.0, 0.0, 2.9, 8192.0}, 1.0f, 689, 0.0f, 4000.0f, 2, 8192},
        {{0.0, 0.0, 10.0}, 1.0f, 689, 0.0f, 3000.0f, 4, 1},  // below the fundamental
        {{0.0, 0.0, 0.0, -1e12, nan}, 1.0f, 689, 0.0f, 4000.0f, 4, 1},
        {{0.0, 0.0, 0.0, std::string("big")}, 1.0f, 689, 0.0f, 4000.0f, 4, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.duration) + " s, overlap " + std::to_string(c.overlap) +
                     ", winfac " + std::to_string(c.winfac));
        ObjectHarness h = make(c.arguments);
        const auto &x = h.record<SamplerObject>();
        EXPECT_EQ(x.duration, c.duration);
        EXPECT_EQ(x.frame_count, c.frame_count);
        EXPECT_EQ(x.low_freq, c.low_freq);
        EXPECT_EQ(x.high_freq, c.high_freq);
        EXPECT_EQ(x.overlap, c.overlap);
        EXPECT_EQ(x.winfac, c.winfac);
        EXPECT_EQ(x.busy, 0);
    }
}

// Each edge counts the multiples of the fundamental below it, starting at 0, and the high bin adds
// 1, so the band excludes high_bin itself. For 500 Hz, the multiples 0, 172.3 and 344.5 give 3,
// hence bins 3 to 4.
TEST(SamplerCreation, BandBinsCountFundamentalsUpToEachEdge) {
    struct Case {
        std::vector<Value> arguments;
        int vector_size;
        int low_bin;
        int high_bin;
    };
    // In the last case 3000 Hz alone would count 18, but the low bin is held to the high bin of 7,
    // leaving an empty band.
    const Case cases[] = {
        {{}, 256, 0, 94},                   // N = 1024, 0 to 4000 Hz
        {{0.0, 500.0, 500.0}, 64, 3, 4},    // equal edges: one bin
        {{0.0, 172.0, 344.0}, 64, 1, 3},    // 344 < 2 fundamentals: bins 1 and 2
        {{0.0, 0.0, 22050.0}, 64, 0, 128},  // capped at N/2
        {{0.0, 1e30, 1e38}, 64, 128, 128},  // edges of any size end the count
        {{0.0, 0.0, infinity}, 64, 0, 128},
        {{0.0, -300.0, 1000.0}, 64, 0, 7},  // a negative edge counts as 0
        {{0.0, 3000.0, 1000.0}, 64, 7, 7},  // creation does not test the edges
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments.size()) + " arguments, low " +
                     std::to_string(c.low_bin));
        ObjectHarness h = make(c.arguments, {.vector_size = c.vector_size});
        const auto &x = h.record<SamplerObject>();
        EXPECT_EQ(x.low_bin, c.low_bin);
        EXPECT_EQ(x.high_bin, c.high_bin);
    }
}

TEST(SamplerCreation, CapsTheFftAndWindowSizesWithALine) {
    struct Case {
        std::vector<Value> arguments;
        int vector_size;
        int fft_size;
        int window_size;
        std::vector<std::string> lines;
    };
    // The window size comes from the FFT size before its cap: 64 * 512 = 32768 is cut to 16384 for
    // N, yet the window stays 32768. In the second case 4096 * 4 * 8 = 131072 is cut to 65536. The
    // last case reaches 16384 exactly and posts no line.
    const Case cases[] = {
        {{100.0, 0.0, 4000.0, 512.0}, 64, 16384, 32768, {"quellory~: N set to maximum FFT size of 16384"}},
        {{100.0, 0.0, 4000.0, 4.0, 8.0},
         4096,
         16384,
         65536,
         {"quellory~: Nw set to maximum window size of 65536"}},
        {{100.0, 0.0, 4000.0, 8192.0, 8192.0},
         64,
         16384,
         65536,
         {"quellory~: N set to maximum FFT size of 16384",
          "quellory~: Nw set to maximum window size of 65536"}},
        {{100.0, 0.0, 4000.0, 256.0}, 64, 16384, 16384, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fft_size);
        ObjectHarness h = make(c.arguments, {.vector_size = c.vector_size});
        const auto &x = h.record<SamplerObject>();
        EXPECT_EQ(x.fft_size, c.fft_size);
        EXPECT_EQ(x.window_size, c.window_size);
        EXPECT_EQ(x.half_fft_size, c.fft_size / 2);
        // Compares the whole console, so the order of the lines counts, N before Nw, and an extra
        // line fails.
        EXPECT_EQ(h.console().texts(), c.lines);
        EXPECT_EQ(x.busy, 0);
    }
}

TEST(SamplerAssist, DescribesEveryInletAndOutlet) {
    ObjectHarness h = make();
    struct Case {
        int kind;
        int index;
        std::string text;
    };
    // Indexes one past the last inlet (4) and outlet (2), and the kind 3, expect empty text.
    const Case cases[] = {
        {ASSIST_INLET, 0, "(signal) Input"},
        {ASSIST_INLET, 1, "(signal/float) Frame Increment"},
        {ASSIST_INLET, 2, "(signal/float) Frame Position [0-1]"},
        {ASSIST_INLET, 3, "(signal/float) Transposition Factor"},
        {ASSIST_INLET, 4, ""},
        {ASSIST_OUTLET, 0, "(signal) Output"},
        {ASSIST_OUTLET, 1, "(signal/float) Record Sync"},
        {ASSIST_OUTLET, 2, ""},
        {3, 0, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(h.runtime().assist(h.id(), c.kind, c.index), c.text) << c.kind << ":" << c.index;
}

}  // namespace
}  // namespace tamberlyn::testing
