// quellory~ through the runtime: registration, creation and sizing, the
// settings messages with their console lines, reinitialisation, "dsp", and
// the faults of sizing (tiny and huge stores, fractional rates, vector sizes
// beyond the FFT size).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "objects/sampler/sampler.h"
#include "runtime/host_context.h"
#include "tests/support/object_harness.h"

// The huge-store cases make allocations fail; under the address sanitizer a
// failed allocation must return null as it does without it.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace tamberlyn::testing {
namespace {

// Drives quellory~ by creating it with make(), sending messages and signal vectors through the
// harness, and then reading the object's own fields, its outlets and the captured console lines.
// Tests of a recorded store go through record_noise() first, since frames are zero until a
// recording fills them. Table-driven tests build a new object for each case, so settings don't
// leak between cases. Two of the fault tests at the end call sampler_init and sampler_perform
// directly, with a console of their own, after setting fields by hand.
constexpr float rate = 44100.0f;
// Inside this namespace the name hides the C library's nan function, so the case tables can use it
// as a plain value.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// The lines posted when the class is loaded: loading happens once per
// process, before any test, so they are caught here.
class LoadingLines : public ::testing::Environment {
public:
    // The runtime and console are local and gone when this returns; the lines stay in the static
    // member for the registration test to read. Because the banner is used up here, later tests
    // can demand an empty console right after creation.
    void SetUp() override {
        auto console = std::make_shared<CapturedConsole>();
        RuntimeOptions options;
        options.console = console;
        Runtime runtime(options);
        runtime.load_class("quellory~");
        lines = console->lines();
    }
    static inline std::vector<ConsoleLine> lines;
};
// The initialiser runs before main, which puts the registration ahead of RUN_ALL_TESTS as
// googletest requires. googletest owns the environment and deletes it, so nothing here may.
const auto *const loading_lines = ::testing::AddGlobalTestEnvironment(new LoadingLines);

// Arguments are positional: store length in ms, low and high band edge in Hz, overlap, winfac.
// Leaving some out at the end gives their defaults.
ObjectHarness make(std::vector<Value> arguments = {}, HarnessOptions options = {}) {
    return ObjectHarness("quellory~", std::move(arguments), std::move(options));
}

// A store length in milliseconds that holds exactly `frames` vectors.
double store_ms(int frames, int vector_size = 64, double sampling_rate = rate) {
    // The frame count is a truncated quotient, so the extra half frame keeps rounding in the unit
    // conversions from losing one. For 10 frames: 10.5 × 64 / 44100 × 1000 = 15.24 ms, which
    // converts back to about 10.5 vectors and is cut to 10.
    return (frames + 0.5) * vector_size / sampling_rate * 1000.0;
}

// The fixed seed makes runs repeat on one platform, but the standard leaves the distribution's
// algorithm to the library. Tests therefore compare recorded frames with copies of themselves
// rather than with literal numbers.
std::vector<float> noise(std::size_t length) {
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
    std::vector<float> samples(length);
    for (float &s : samples) s = sample(generator);
    return samples;
}

// Returns a copy, so a snapshot stays valid after the store is rebuilt. Its length follows the
// current fft_size: 258 floats at N = 256, 514 at N = 512. The index must be below frame_count,
// and the store must exist: frames is null after a failed allocation.
std::vector<float> frame(const SamplerObject &x, int index) {
    const float *f = x.frames[index];
    return {f, f + x.fft_size + 2};
}

// Records noise into the whole store and runs the vector that finds it full.
void record_noise(ObjectHarness &h) {
    const auto &x = h.record<SamplerObject>();
    h.send(Message::bang());
    // One vector fills one frame, and recording is switched off by the vector after the last
    // frame. A store of 10 frames thus takes 11 vectors, or 704 samples at a vector size of 64.
    const long vectors = x.frame_count + 1;
    h.run({noise(static_cast<std::size_t>(vectors * x.vector_size))}, vectors);
    // A failed ASSERT returns from this helper and not from the test that called it, so the caller
    // carries on after the failure is reported.
    ASSERT_EQ(x.recording, 0);
    ASSERT_EQ(x.frames_recorded, x.frame_count);
}

// Leaves out ordinary posts, for tests where an accepted message may still print an informative
// line.
std::vector<std::string> error_lines(ObjectHarness &h) {
    std::vector<std::string> texts;
    for (const ConsoleLine &line : h.console().lines())
        if (line.kind == LineKind::error) texts.push_back(line.text);
    return texts;
}

TEST(SamplerRegistration, PostsTheBannerAndBindsEveryMessageInOrder) {
    ASSERT_EQ(LoadingLines::lines.size(), 1u);
    // The banner is one post with a line break inside it, which is why a single entry is expected
    // above.
    EXPECT_EQ(LoadingLines::lines[0],
              (ConsoleLine{LineKind::post,
                           "quellory~ - a member of Tamberlyn 2.5\nby the Tamberlyn developers"}));

    ObjectHarness h = make();
    const ClassInfo &info = h.runtime().class_of(h.id());
    EXPECT_EQ(info.creation_codes, std::vector<int>{ARG_LIST});
    // The tests read the record as a SamplerObject, so the registered size has to cover the whole
    // structure.
    EXPECT_EQ(info.record_size, static_cast<int32_t>(sizeof(SamplerObject)));
    EXPECT_TRUE(info.takes_signals);
    // Compared index by index, so a new binding must be listed at the position where it is
    // registered. The codes decide what a bare message does: with ARG_NUMBER it is refused, with
    // ARG_NUMBER_OR_ZERO it arrives as 0.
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
    };
    // Stops before the loop, which would otherwise index past the shorter of the two lists.
    ASSERT_EQ(info.bindings.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(info.bindings[i].name, expected[i].first);
        EXPECT_EQ(info.bindings[i].codes, expected[i].second) << expected[i].first;
    }
    // The inlets are input, frame increment, frame position and transposition; the outlets are
    // output and record sync.
    EXPECT_EQ(h.runtime().inlet_count(h.id()), 4);
    EXPECT_EQ(h.runtime().outlet_count(h.id()), 2);
}

TEST(SamplerCreation, DefaultsAtTheHostRateAndVectorSize) {
    ObjectHarness h = make();
    const auto &x = h.record<SamplerObject>();
    EXPECT_EQ(x.sampling_rate, 44100);
    EXPECT_EQ(x.vector_size, 64);
    EXPECT_EQ(x.vector_size_float, 64.0f);
    EXPECT_EQ(x.duration, 1.0f);
    // One second at 44100 Hz is 44100 / 64 = 689.06 vectors, cut to 689.
    EXPECT_EQ(x.frame_count, 689);
    EXPECT_EQ(x.overlap, 4);
    EXPECT_EQ(x.winfac, 1);
    // N = 64 × 4 = 256. The window is N × winfac = 256, and input_time starts one whole window
    // below zero.
    EXPECT_EQ(x.fft_size, 256);
    EXPECT_EQ(x.half_fft_size, 128);
    EXPECT_EQ(x.window_size, 256);
    EXPECT_EQ(x.input_time, -256);
    // These two quotients are rounded to float, so they are compared within a few units in the
    // last place; the exact comparisons around them are for values that must match bit for bit.
    EXPECT_FLOAT_EQ(x.fundamental, 44100.0f / 256.0f);
    EXPECT_FLOAT_EQ(x.freq_factor, static_cast<float>(44100.0 / (6.2831853072 * 64.0)));
    EXPECT_EQ(x.low_freq, 0.0f);
    EXPECT_EQ(x.high_freq, 4000.0f);
    EXPECT_EQ(x.low_bin, 0);
    // 4000 / 172.27 = 23.2 fundamentals round up to 24, and the upper bin is one past that because
    // it is exclusive.
    EXPECT_EQ(x.high_bin, 25);
    EXPECT_EQ(x.transposition, 1.0f);
    EXPECT_EQ(x.threshold, 0.0f);
    EXPECT_EQ(x.frame_increment, 1.0f);
    // Table entries per sample for one hertz: 8192 / 44100 = 0.186. The increment equals it
    // because the transposition starts at 1.
    EXPECT_EQ(x.pitch_base, 8192.0f / 44100.0f);
    EXPECT_EQ(x.pitch_increment, x.pitch_base);
    EXPECT_EQ(x.table_length, 8192);
    EXPECT_EQ(x.output_scale, 1.0f / 256.0f);
    EXPECT_EQ(x.interpolation_step, 1.0f / 64.0f);
    EXPECT_EQ(x.cosine_table[0], 256.0f);
    // A quarter of the table is a cosine of π / 2, which floating point gives as a tiny remainder
    // instead of zero. The peaks at 0 and 4096 round to exactly ±N.
    EXPECT_NEAR(x.cosine_table[2048], 0.0f, 1e-3);
    EXPECT_EQ(x.cosine_table[4096], -256.0f);
    EXPECT_EQ(x.busy, 0);
    EXPECT_EQ(x.nothing_recorded, 1);
    EXPECT_EQ(x.recording, 0);
    EXPECT_EQ(x.sync_value, 0.0f);
    ASSERT_NE(x.frames, nullptr);
    // 688 is the last valid index, so this also shows that the store reaches its full length, with
    // 256 + 2 zeroed floats in the frame.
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
    // A factor is truncated first and then has to be a power of two no larger than 8192: 2.9
    // becomes 2 and is used, while 3, 16384, a negative number, NaN or a string falls back to 4
    // for overlap or 1 for winfac. The high edge has two fallbacks: 0 gives 4000 Hz, while 10 Hz,
    // below the fundamental of 172.3 Hz, gives 3000 Hz. 500 ms are 344.5 vectors, cut to 344.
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
        SCOPED_TRACE(::testing::PrintToString(c.duration) + " s, overlap " +
                     std::to_string(c.overlap) + ", winfac " + std::to_string(c.winfac));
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

TEST(SamplerCreation, BandBinsCountFundamentalsUpToEachEdge) {
    struct Case {
        std::vector<Value> arguments;
        int vector_size;
        int low_bin;
        int high_bin;
    };
    // The lower bin is the edge divided by the fundamental, rounded up; the upper bin is the same
    // plus one. Both stop at N / 2, and the lower doesn't pass the upper. At 172.27 Hz, an edge of
    // 500 Hz is 2.9 fundamentals, so equal edges give 3 and 4. In the last row 3000 Hz would be
    // bin 18, but it is held to the upper bin, 7.
    const Case cases[] = {
        {{}, 256, 0, 94},                            // N = 1024, 0 to 4000 Hz
        {{0.0, 500.0, 500.0}, 64, 3, 4},             // equal edges: one bin
        {{0.0, 172.0, 344.0}, 64, 1, 3},             // 344 < 2 fundamentals: bins 1 and 2
        {{0.0, 0.0, 22050.0}, 64, 0, 128},           // capped at N/2
        {{0.0, 1e30, 1e38}, 64, 128, 128},           // edges of any size end the count
        {{0.0, 0.0, infinity}, 64, 0, 128},
        {{0.0, -300.0, 1000.0}, 64, 0, 7},           // a negative edge counts as 0
        {{0.0, 3000.0, 1000.0}, 64, 7, 7},           // creation does not test the edges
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
    // The window size comes from the requested N, before the cap. In the first row 64 × 512 =
    // 32768, so N is cut to 16384 but the window stays at 32768. In the second, N = 4096 × 4 just
    // reaches the cap without a line, and 16384 × 8 = 131072 is cut to 65536. The last row also
    // meets the limit exactly and stays quiet.
    const Case cases[] = {
        {{100.0, 0.0, 4000.0, 512.0}, 64, 16384, 32768,
         {"quellory~: N set to maximum FFT size of 16384"}},
        {{100.0, 0.0, 4000.0, 4.0, 8.0}, 4096, 16384, 65536,
         {"quellory~: Nw set to maximum window size of 65536"}},
        {{100.0, 0.0, 4000.0, 8192.0, 8192.0}, 64, 16384, 65536,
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
    // An index past the last inlet or outlet, or a kind that is neither, gives an empty text and
    // not an error.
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

TEST(SamplerNumbers, SetTheControlOfTheirInlet) {
    // The pitch increment at a transposition of 1; inlet 3 multiplies it, so a factor of 2 doubles
    // it and 0 stops it.
    const float base = 8192.0f / 44100.0f;
    struct Case {
        Message message;
        float frame_increment;
        float frame_position;
        float pitch_increment;
    };
    // The inlets treat their ranges differently. The increment is taken as it comes, negative
    // included, while the position is held to 0 to 1, so 1.7 becomes 1 and -0.2 becomes 0. 1e300
    // and 1e40 are finite as doubles but exceed the range of a float, so they count as not finite
    // and leave the old value.
    const Case cases[] = {
        {Message::number_float(0, 5.0), 1.0f, 0.0f, base},  // the input inlet ignores numbers
        {Message::number_float(1, 0.5), 0.5f, 0.0f, base},
        {Message::number_float(1, -2.0), -2.0f, 0.0f, base},
        {Message::number_int(1, 3), 3.0f, 0.0f, base},
        {Message::number_float(2, 0.25), 1.0f, 0.25f, base},
        {Message::number_float(2, 1.7), 1.0f, 1.0f, base},
        {Message::number_float(2, -0.2), 1.0f, 0.0f, base},
        {Message::number_int(2, 1), 1.0f, 1.0f, base},
        {Message::number_float(3, 2.0), 1.0f, 0.0f, static_cast<float>(base * 2.0)},
        {Message::number_int(3, 0), 1.0f, 0.0f, 0.0f},
        // Values that are not finite (as floats) change nothing.
        {Message::number_float(1, nan), 1.0f, 0.0f, base},
        {Message::number_float(1, -infinity), 1.0f, 0.0f, base},
        {Message::number_float(1, 1e300), 1.0f, 0.0f, base},
        {Message::number_float(2, nan), 1.0f, 0.0f, base},
        {Message::number_float(2, infinity), 1.0f, 0.0f, base},
        {Message::number_float(3, nan), 1.0f, 0.0f, base},
        {Message::number_float(3, 1e40), 1.0f, 0.0f, base},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.message.inlet) + ":" + format_value(c.message.arguments[0]));
        // A new object for each row, so the two untouched controls can be checked against their
        // defaults.
        ObjectHarness h = make();
        ASSERT_TRUE(h.send(c.message));
        const auto &x = h.record<SamplerObject>();
        EXPECT_EQ(x.frame_increment, c.frame_increment);
        EXPECT_EQ(x.frame_position, c.frame_position);
        EXPECT_EQ(x.pitch_increment, c.pitch_increment);
        EXPECT_TRUE(h.console().lines().empty());
    }
}

TEST(SamplerMessages, SwitchesKeepTheLow16BitsOfTheTruncatedNumber) {
    struct Case {
        double value;
        int16_t stored;
    };
    // The number is first cut to a 32-bit integer, held at the limits of its range, and then to
    // its low 16 bits. 65537 is 0x10001 and leaves 1. 1e10 stops at 0x7FFFFFFF, whose low half
    // 0xFFFF reads as -1; -1e10 stops at 0x80000000, whose low half is 0. A value such as 65536
    // therefore switches off.
    const Case cases[] = {{1.0, 1}, {0.5, 0}, {-1.0, -1}, {2.9, 2}, {65536.0, 0},
                          {65537.0, 1}, {-0.9, 0}, {1e10, -1}, {-1e10, 0}, {nan, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        ObjectHarness h = make();
        h.send(Message::named("mute", {c.value}));
        h.send(Message::named("playthrough", {c.value}));
        h.send(Message::named("verbose", {c.value}));
        const auto &x = h.record<SamplerObject>();
        EXPECT_EQ(x.mute, c.stored);
        EXPECT_EQ(x.playthrough, c.stored);
        EXPECT_EQ(x.verbose, c.stored);
    }
    ObjectHarness h = make();
    // Set to 1 first, so that the 0 read below must come from the bare message.
    h.send(Message::named("playthrough", {1.0}));
    h.send(Message::named("playthrough"));  // alone: 0
    EXPECT_EQ(h.record<SamplerObject>().playthrough, 0);
    // send() reports false because the binding requires a number and the message has none.
    EXPECT_FALSE(h.send(Message::named("mute")));  // mute needs its number
}

// Each case: messages sent in order, the console lines they give, and the
// band and threshold afterwards.
TEST(SamplerMessages, BandAndThresholdAreValidated) {
    struct Case {
        std::vector<Message> messages;
        std::vector<ConsoleLine> lines;
        float low_freq;
        float high_freq;
        int low_bin;
        int high_bin;
        float threshold;
    };
    const auto named = [](const char *name, double value) { return Message::named(name, {value}); };
    const ConsoleLine bad_low{LineKind::error, "illegal value for low freq"};
    const ConsoleLine bad_high{LineKind::error, "illegal value for high freq"};
    const ConsoleLine bad_threshold{LineKind::error, "illegal value for threshold"};
    // Edges may be equal but not crossed, and the high edge may reach half the sampling rate,
    // 22050 Hz, but not pass it. A refused value leaves the edge, its bin and the threshold as
    // they were: after "abs_thresh" 0.5, the refused -0.1 still leaves 0.5. A bare "low_freq"
    // counts as 0, which is legal and resets the lower edge.
    const Case cases[] = {
        {{named("low_freq", 500.0)}, {}, 500.0f, 4000.0f, 3, 25, 0.0f},
        {{named("low_freq", 4000.0)}, {}, 4000.0f, 4000.0f, 24, 25, 0.0f},  // one bin
        {{named("low_freq", -1.0)}, {bad_low}, 0.0f, 4000.0f, 0, 25, 0.0f},
        {{named("high_freq", 400.0), named("low_freq", 500.0)}, {bad_low}, 0.0f, 400.0f, 0, 4, 0.0f},
        {{named("high_freq", 22050.0)}, {}, 0.0f, 22050.0f, 0, 128, 0.0f},  // exactly R / 2
        {{named("high_freq", 22050.5)}, {bad_high}, 0.0f, 4000.0f, 0, 25, 0.0f},
        {{named("low_freq", 1000.0), named("high_freq", 999.0)}, {bad_high}, 1000.0f, 4000.0f, 6,
         25, 0.0f},
        {{named("low_freq", 1000.0), Message::named("low_freq")}, {}, 0.0f, 4000.0f, 0, 25, 0.0f},
        {{named("abs_thresh", 0.5)}, {}, 0.0f, 4000.0f, 0, 25, 0.5f},
        {{named("abs_thresh", 0.5), named("abs_thresh", -0.1)}, {bad_threshold}, 0.0f, 4000.0f, 0,
         25, 0.5f},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        ObjectHarness h = make();
        // send() is true for refused values too, since the message was delivered; the refusal
        // shows in the console lines alone.
        for (const Message &m : c.messages) ASSERT_TRUE(h.send(m));
        const auto &x = h.record<SamplerObject>();
        EXPECT_EQ(h.console().lines(), c.lines);
        EXPECT_EQ(x.low_freq, c.low_freq);
        EXPECT_EQ(x.high_freq, c.high_freq);
        EXPECT_EQ(x.low_bin, c.low_bin);
        EXPECT_EQ(x.high_bin, c.high_bin);
        EXPECT_EQ(x.threshold, c.threshold);
    }
}

TEST(SamplerMessages, BandBeforeInitialisationAsksForTheDacs) {
    // No fundamental known yet: an object whose initialisation never got that far.
    ObjectHarness h = make({});
    auto &x = h.record<SamplerObject>();
    // Creation has already set the fundamental, so it is cleared by hand to reach this branch.
    x.fundamental = 0.0f;
    h.console().clear();
    h.send(Message::named("high_freq", {2000.0}));
    EXPECT_EQ(h.console().lines(),
              (std::vector<ConsoleLine>{
                  {LineKind::error, "we're not yet fully initialized. Try turning on DACs first"}}));
    // The edge is stored in spite of the error line, so it isn't lost while the fundamental is
    // unknown.
    EXPECT_EQ(x.high_freq, 2000.0f);
    EXPECT_EQ(x.high_bin, 1);
}

TEST(SamplerMessages, SizeFactorsMustBePowersOfTwo) {
    struct Case {
        Message message;
        std::string line;  // empty: accepted
        int overlap;
        int winfac;
    };
    // The test is made on the truncated number, but the line prints the number as sent: 2.9 passes
    // as 2, while 0.5 becomes 0 and is refused as 0.500000. 16384 is a power of two and fails on
    // the limit instead, hence its different text. A refusal leaves both factors at their
    // defaults, 4 and 1.
    const Case cases[] = {
        {Message::named("overlap", {3.0}), "3.000000 is not a power of two", 4, 1},
        {Message::named("overlap"), "0.000000 is not a power of two", 4, 1},
        {Message::named("overlap", {16384.0}), "16384.000000 is too large: the largest factor is 8192", 4, 1},
        {Message::named("overlap", {-2.0}), "-2.000000 is not a power of two", 4, 1},
        {Message::named("overlap", {2.9}), "", 2, 1},
        {Message::named("overlap", {8192.0}), "", 8192, 1},
        {Message::named("winfac", {0.5}), "0.500000 is not a power of two", 4, 1},
        {Message::named("winfac", {6.0}), "6.000000 is not a power of two", 4, 1},
        {Message::named("winfac", {2.0}), "", 4, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.selector);
        // 100 ms make 68 frames, which keeps the store small when an overlap of 8192 drives N to
        // its cap.
        ObjectHarness h = make({100.0});
        ASSERT_TRUE(h.send(c.message));
        const auto &x = h.record<SamplerObject>();
        EXPECT_EQ(x.overlap, c.overlap);
        EXPECT_EQ(x.winfac, c.winfac);
        if (c.line.empty()) {
            // Just errors are counted here: an overlap of 8192 asks for N = 64 × 8192 = 524288,
            // and the cap of 16384 posts an ordinary line of its own.
            EXPECT_TRUE(error_lines(h).empty());
            EXPECT_EQ(x.busy, 0);
        } else {
            EXPECT_EQ(h.console().lines(), (std::vector<ConsoleLine>{{LineKind::error, c.line}}));
        }
    }
}

TEST(SamplerMessages, FftinfoPrintsSizesHopAndWindowFactor) {
    struct Case {
        std::vector<Value> arguments;
        int vector_size;
        std::string line;
    };
    // The hop is worked out from the capped N, so it can differ from the vector size: 16384 / 512
    // = 32 with vectors of 64. The printed winfac of 8 in the last row is likewise the setting,
    // although the capped window is just four times N.
    const Case cases[] = {
        {{}, 64, "quellory~: FFT size 256, hopsize 64, winfac 1"},
        {{100.0, 0.0, 0.0, 8.0, 2.0}, 64, "quellory~: FFT size 512, hopsize 64, winfac 2"},
        // Capped sizes: the hop is N / overlap; the window factor is the setting.
        {{100.0, 0.0, 0.0, 512.0}, 64, "quellory~: FFT size 16384, hopsize 32, winfac 1"},
        {{100.0, 0.0, 0.0, 4.0, 8.0}, 4096, "quellory~: FFT size 16384, hopsize 4096, winfac 8"},
    };
    for (const Case &c : cases) {
        ObjectHarness h = make(c.arguments, {.vector_size = c.vector_size});
        h.console().clear();
        h.send(Message::named("fftinfo"));
        EXPECT_EQ(h.console().lines(), (std::vector<ConsoleLine>{{LineKind::post, c.line}}));
    }
    ObjectHarness h = make();
    // The "overlap" message refuses 0, so the field is written directly. The handler must report
    // it before dividing N by it.
    h.record<SamplerObject>().overlap = 0;
    h.send(Message::named("fftinfo"));
    EXPECT_EQ(h.console().texts(), std::vector<std::string>{"zero overlap!"});
}

TEST(SamplerMessages, VerboseReportsRecordingAndNewSizes) {
    ObjectHarness h = make({store_ms(2)});
    h.send(Message::named("verbose", {1.0}));
    h.send(Message::bang());
    EXPECT_EQ(h.console().texts(),
              std::vector<std::string>{"quellory~: beginning spectral data acquisition"});
    h.console().clear();
    // Two vectors fill the two frames; the third finds the store full and posts the completion
    // line.
    h.run({}, 3);
    EXPECT_EQ(h.console().texts(), std::vector<std::string>{"quellory: data acquisition completed"});
    h.console().clear();
    h.runtime().set_vector_size(128);
    // Two lines come in this order: the new sizes, which are posted because verbose is on, and
    // then the discarded recording, which is reported with verbose off as well.
    EXPECT_EQ(h.console().texts(),
              (std::vector<std::string>{"new vsize: 128, new SR:44100",
                                        "quellory~: the recording is discarded, since the vector size "
                                        "or sampling rate changed (now 128 at 44100 Hz)"}));
}

TEST(SamplerMessages, BangAndAcquireSampleStartOrRestartARecording) {
    // Both messages are held to the same behaviour, including a second start during a recording.
    for (const Message &start : {Message::bang(), Message::named("acquire_sample")}) {
        SCOPED_TRACE(start.selector);
        ObjectHarness h = make({store_ms(10)});
        const auto &x = h.record<SamplerObject>();
        h.send(start);
        EXPECT_EQ(x.recording, 1);
        EXPECT_EQ(x.frames_recorded, 0);
        h.run({noise(64 * 4)}, 4);
        EXPECT_EQ(x.frames_recorded, 4);
        // Sent with 4 of 10 frames recorded, so the recording is still running: the count returns
        // to 0 and recording stays on, with no need to stop first.
        h.send(start);
        EXPECT_EQ(x.frames_recorded, 0);
        EXPECT_EQ(x.recording, 1);
        EXPECT_TRUE(h.console().lines().empty());
    }
}

// A short recorded store, then a reinitialising message; what survives.
TEST(SamplerReinitialisation, SizeAndOverlapDiscardTheStoreWinfacKeepsIt) {
    struct Case {
        Message message;
        int frame_count;
        int fft_size;
        int window_size;
        bool frames_kept;
    };
    // winfac can keep the frames because their length, N + 2 floats, depends on vector size and
    // overlap alone. Overlap changes that length, from 258 to 514 floats, and size changes the
    // number of frames, so both need a new store.
    const Case cases[] = {
        {Message::named("size", {2000.0}), 1378, 256, 256, false},
        {Message::named("overlap", {8.0}), 10, 512, 512, false},
        {Message::named("winfac", {2.0}), 10, 256, 512, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.selector);
        ObjectHarness h = make({store_ms(10)});
        auto &x = h.record<SamplerObject>();
        record_noise(h);
        h.send(Message::named("mute", {1.0}));
        h.send(Message::named("playthrough", {1.0}));
        h.send(Message::named("abs_thresh", {0.01}));
        h.send(Message::number_float(1, 0.5));
        h.send(Message::number_float(2, 0.3));
        // Unmuted for two vectors, so that playback runs with the new increment and position
        // before the reset is checked.
        h.send(Message::named("mute", {0.0}));
        h.run({}, 2);
        const std::vector<float> recorded = frame(x, 3);
        ASSERT_NE(recorded, std::vector<float>(258, 0.0f));
        // Muted again because the check below wants to see 1 survive the message.
        h.send(Message::named("mute", {1.0}));

        ASSERT_TRUE(h.send(c.message));
        EXPECT_EQ(x.frame_count, c.frame_count);
        EXPECT_EQ(x.fft_size, c.fft_size);
        EXPECT_EQ(x.window_size, c.window_size);
        EXPECT_EQ(x.input_time, -c.window_size);
        if (c.frames_kept)
            EXPECT_EQ(frame(x, 3), recorded);
        else
            EXPECT_EQ(frame(x, 3), std::vector<float>(c.fft_size + 2, 0.0f));
        EXPECT_EQ(x.busy, 0);
        EXPECT_EQ(x.recording, 0);
        // This holds for winfac too: the frames are still in memory, yet the object counts as
        // having nothing recorded.
        EXPECT_EQ(x.nothing_recorded, 1);
        EXPECT_EQ(x.read_location, 0.0f);
        EXPECT_EQ(x.frame_position, 0.0f);
        EXPECT_EQ(x.last_position, 0.0f);
        EXPECT_EQ(x.osc_last_amp[2], 0.0f);
        EXPECT_EQ(x.input_ring[c.window_size - 1], 0.0f);
        // Settings survive every reinitialisation.
        EXPECT_EQ(x.sync_value, 1.0f);
        EXPECT_EQ(x.mute, 1);
        EXPECT_EQ(x.playthrough, 1);
        EXPECT_EQ(x.threshold, 0.01f);
        EXPECT_EQ(x.frame_increment, 0.5f);
        EXPECT_TRUE(h.console().lines().empty());
    }
}

// The cosine table is N × cos(2π i / 8192): rebuilt when N changes, kept
// when a reinitialisation leaves N as it was.
TEST(SamplerReinitialisation, CosineTableFollowsTheFftSize) {
    ObjectHarness h = make({store_ms(10)});
    h.run({}, 1);  // the chain runs, so rate and vector-size changes reach the object
    auto &x = h.record<SamplerObject>();
    // Copies the whole table, since the pointer leads to memory that the later messages rewrite.
    const std::vector<float> at_256(x.cosine_table, x.cosine_table + SAMPLER_TABLE_LENGTH);
    // Expects the values bit for bit, so the object must compute in double precision with this
    // same constant for 2π and round once to float. A failed ASSERT_EQ leaves the lambda and not
    // the test.
    const auto expect_table_for = [&](int n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(x.fft_size, n);
        for (int i : {0, 1, 1000, 2048, 4096, 6000, 8191})
            EXPECT_EQ(x.cosine_table[i], static_cast<float>(n * std::cos(6.2831853072 * i / 8192.0)));
    };
    h.send(Message::named("overlap", {8.0}));
    expect_table_for(512);
    h.send(Message::named("size", {store_ms(20)}));
    h.send(Message::named("winfac", {2.0}));
    // The rate has no part in N, so after size, winfac and this change the table must still be the
    // one for 64 × 8 = 512.
    h.runtime().set_sampling_rate(48000.0f);
    expect_table_for(512);
    h.runtime().set_vector_size(128);
    expect_table_for(1024);
    // Back at 64 samples N is 512, and overlap 4 then brings it to 256. The full comparison shows
    // that a rebuilt table equals the first one in all its entries.
    h.runtime().set_vector_size(64);
    h.send(Message::named("overlap", {4.0}));
    EXPECT_EQ(std::vector<float>(x.cosine_table, x.cosine_table + SAMPLER_TABLE_LENGTH), at_256);
}

TEST(SamplerReinitialisation, SizeOfZeroOrLessIsIgnored) {
    for (const Message &m : {Message::named("size", {0.0}), Message::named("size", {-5.0}),
                             Message::named("size")}) {
        ObjectHarness h = make({store_ms(10)});
        record_noise(h);
        const auto &x = h.record<SamplerObject>();
        const std::vector<float> recorded = frame(x, 5);
        ASSERT_TRUE(h.send(m));
        EXPECT_EQ(x.frame_count, 10);
        // A full reinitialisation would set this to 1 and zero the frame, so the two checks
        // together show that the message was dropped before it touched the store.
        EXPECT_EQ(x.nothing_recorded, 0);
        EXPECT_EQ(frame(x, 5), recorded);
        EXPECT_TRUE(h.console().lines().empty());
    }
    ObjectHarness h = make();
    // The length may come as an integer as well as a float; both are milliseconds.
    h.send(Message::named("size", {std::int32_t{2000}}));
    EXPECT_EQ(h.record<SamplerObject>().frame_count, 1378);  // 2 s at 64 / 44100 s per frame
}

TEST(SamplerDsp, UnchangedRateAndVectorSizeKeepTheStoreAndUpdateTheConnections) {
    // Inlets 0 and 1 start out connected, which is why the increment flag is expected to be 1 and
    // the other two 0.
    ObjectHarness h = make({store_ms(10)}, {.sampling_rate = rate, .signal_inlets = {0, 1}});
    auto &x = h.record<SamplerObject>();
    record_noise(h);
    EXPECT_EQ(x.increment_connected, 1);
    EXPECT_EQ(x.position_connected, 0);
    EXPECT_EQ(x.transposition_connected, 0);
    const std::vector<float> recorded = frame(x, 9);
    // A second instance feeding inlets 2 and 3 makes the host rebuild its chain.
    Runtime &runtime = h.runtime();
    // The source lives in the same runtime, as a connection needs both ends there. Its sound
    // doesn't matter: what is tested is that the flags follow each rebuilt chain while the frames
    // stay.
    const InstanceId source = runtime.create("quellory~");
    runtime.connect(source, 0, h.id(), 2);
    runtime.connect(source, 1, h.id(), 3);
    EXPECT_EQ(x.position_connected, 1);
    EXPECT_EQ(x.transposition_connected, 1);
    runtime.disconnect(source, 0, h.id(), 2);
    EXPECT_EQ(x.position_connected, 0);
    EXPECT_EQ(frame(x, 9), recorded);
    EXPECT_EQ(x.nothing_recorded, 0);
}

TEST(SamplerDsp, ChangedRateOrVectorSizeReinitialises) {
    struct Case {
        float sampling_rate;
        int vector_size;
        int frame_count;
        int fft_size;
    };
    // The store is one second long, so the count is rate / vector size: 48000 / 64 = 750, 44100 /
    // 128 = 344.5 cut to 344, and 22050 / 64 = 344.5 cut to 344. N follows the vector size alone,
    // 128 × 4 = 512.
    const Case cases[] = {
        {48000.0f, 64, 750, 256},
        {44100.0f, 128, 344, 512},
        {22050.7f, 64, 344, 256},  // truncated to 22050
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sampling_rate);
        ObjectHarness h = make();
        auto &x = h.record<SamplerObject>();
        h.send(Message::bang());
        // Leaves the recording unfinished, 5 frames of 689, so the change must also switch
        // recording off. Frame 2, checked below, lies within the recorded part.
        h.run({noise(64 * 5)}, 5);
        ASSERT_EQ(x.frames_recorded, 5);
        h.runtime().set_sampling_rate(c.sampling_rate);
        h.runtime().set_vector_size(c.vector_size);
        EXPECT_EQ(x.sampling_rate, static_cast<int>(c.sampling_rate));
        EXPECT_EQ(x.vector_size, c.vector_size);
        EXPECT_EQ(x.vector_size_float, static_cast<float>(c.vector_size));
        EXPECT_EQ(x.frame_count, c.frame_count);
        EXPECT_EQ(x.fft_size, c.fft_size);
        EXPECT_EQ(x.pitch_base, 8192.0f / static_cast<float>(x.sampling_rate));
        EXPECT_EQ(x.recording, 0);
        EXPECT_EQ(frame(x, 2), std::vector<float>(c.fft_size + 2, 0.0f));
        EXPECT_EQ(x.busy, 0);
    }
}

// A change of rate or vector size rebuilds the store: one console line says
// so when it held recorded frames, none when there was nothing to lose.
TEST(SamplerDsp, DiscardingARecordingPostsOneLine) {
    const std::string discarded = "quellory~: the recording is discarded, since the vector size or "
                                  "sampling rate changed (now ";
    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*before)(ObjectHarness &);  // what the store holds before the change
        float sampling_rate;
        int vector_size;
        std::string line;  // empty: no line
    };
    const auto record = [](ObjectHarness &h) { record_noise(h); };
    // The line depends on frames held, not on how they got there. Part of a recording counts, and
    // so do frames kept by winfac, although winfac marks the object as having nothing recorded. A
    // bang that no vector followed has stored nothing, and a "size" message has already emptied
    // the store, so neither gives a line.
    const Case cases[] = {
        {"RecordingThenVectorSize", record, rate, 128, discarded + "128 at 44100 Hz)"},
        {"RecordingThenRate", record, 48000.0f, 64, discarded + "64 at 48000 Hz)"},
        {"PartOfARecording",
         [](ObjectHarness &h) {
             h.send(Message::bang());
             h.run({noise(64 * 3)}, 3);
         },
         rate, 32, discarded + "32 at 44100 Hz)"},
        {"FramesKeptByWinfac",
         [](ObjectHarness &h) {
             record_noise(h);
             h.send(Message::named("winfac", {2.0}));
         },
         rate, 128, discarded + "128 at 44100 Hz)"},
        {"NothingRecorded", [](ObjectHarness &) {}, rate, 128, ""},
        {"BangWithoutAVector", [](ObjectHarness &h) { h.send(Message::bang()); }, rate, 128, ""},
        {"StoreAlreadyRebuiltBySize",
         [](ObjectHarness &h) {
             record_noise(h);
             h.send(Message::named("size", {store_ms(12)}));
         },
         rate, 128, ""},
        {"SameRateAndSize", record, rate, 64, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ObjectHarness h = make({store_ms(10)});
        auto &x = h.record<SamplerObject>();
        c.before(h);
        h.console().clear();
        // Two separate changes, of which a row alters one at most. The unchanged call must stay
        // silent, or the exact comparison below would find a second line.
        h.runtime().set_sampling_rate(c.sampling_rate);
        h.runtime().set_vector_size(c.vector_size);
        if (c.line.empty()) {
            EXPECT_TRUE(h.console().lines().empty());
        } else {
            EXPECT_EQ(h.console().lines(), (std::vector<ConsoleLine>{{LineKind::post, c.line}}));
            EXPECT_EQ(frame(x, 1), std::vector<float>(x.fft_size + 2, 0.0f));
            // Nothing is left to discard at the next change.
            h.console().clear();
            // 256 differs from the vector sizes used in the table, so this is a real change that
            // rebuilds an already empty store.
            h.runtime().set_vector_size(256);
            EXPECT_TRUE(h.console().lines().empty());
        }
    }
}

// The stored rate is the truncated host rate, so a fractional host rate
// matches it and a rebuilt chain keeps the recording.
TEST(SamplerDsp, FractionalHostRateKeepsTheStore) {
    ObjectHarness h = make({store_ms(10)}, {.sampling_rate = 44100.5f});
    auto &x = h.record<SamplerObject>();
    EXPECT_EQ(x.sampling_rate, 44100);
    record_noise(h);
    const std::vector<float> recorded = frame(x, 4);
    // 44100.5 and 44100.9 both truncate to 44100. If the fractional rate were compared with the
    // stored integer, the two would differ and the recording would be lost.
    h.runtime().set_sampling_rate(44100.9f);
    EXPECT_EQ(x.sampling_rate, 44100);
    EXPECT_EQ(x.nothing_recorded, 0);
    EXPECT_EQ(frame(x, 4), recorded);
}

TEST(SamplerFaults, AStoreShorterThanOneVectorKeepsOneFrame) {
    // 1 ms is 44.1 samples and 0.01 ms is 0.4, both less than one vector of 64. The quotient
    // truncates to 0, and the count is raised to 1.
    for (const std::vector<Value> &arguments : {std::vector<Value>{1.0}, std::vector<Value>{0.01}}) {
        ObjectHarness h = make(arguments);
        auto &x = h.record<SamplerObject>();
        EXPECT_EQ(x.frame_count, 1);
        h.send(Message::bang());
        // The first vector records the one frame, the second finds the store full, and the
        // remaining ones play it back. The outer index of the result is the outlet, and sample 64
        // opens the second vector.
        const auto out = h.run({noise(64 * 6)}, 6);
        EXPECT_EQ(out[1][0], 0.0f);   // frame 0 recorded
        EXPECT_EQ(out[1][64], 1.0f);  // store full
        EXPECT_EQ(x.recording, 0);
        EXPECT_EQ(x.read_location, 0.0f);  // playback wraps within the one frame
        EXPECT_EQ(x.playback_channel[10], frame(x, 0)[10]);
        for (float sample : out[0]) ASSERT_TRUE(std::isfinite(sample));
    }
    ObjectHarness h = make({store_ms(10)});
    // The message has the same lower limit as creation: 0.5 ms is positive, so it is carried out
    // with one frame, unlike a size of 0, which is ignored.
    h.send(Message::named("size", {0.5}));
    EXPECT_EQ(h.record<SamplerObject>().frame_count, 1);
}

// A store the frame count or the memory cannot hold: "memory error", silence
// until a later size succeeds, and nothing released that was not allocated.
TEST(SamplerFaults, AStoreTooLargeReportsAMemoryErrorAndStaysSilent) {
    // 1e12 ms would be about 6.9e11 frames, beyond a 32-bit count. 2.9e9 ms give about
    // 1,998,000,000, which still fits, but at 258 floats or 1032 bytes a frame they need some 2
    // TB, so it is the allocation that fails.
    const double sizes[] = {
        1e12,   // more frames than a count holds
        2.9e9,  // two billion frames: terabytes
        infinity,
    };
    for (double size : sizes) {
        SCOPED_TRACE(size);
        ObjectHarness h = make({store_ms(10)}, {.signal_inlets = {0, 1}});
        auto &x = h.record<SamplerObject>();
        // Recording first gives the message a real store to release and leaves the sync value at
        // 1, which the silent vectors are expected to repeat.
        record_noise(h);
        h.console().clear();
        ASSERT_TRUE(h.send(Message::named("size", {size})));
        EXPECT_EQ(h.console().lines(), (std::vector<ConsoleLine>{{LineKind::error, "memory error"}}));
        // busy marks an object that cannot run. With it set, frames is null and the count is 0, so
        // no later step may index the store.
        EXPECT_EQ(x.busy, 1);
        EXPECT_EQ(x.frames, nullptr);
        EXPECT_EQ(x.frame_count, 0);
        // A bang must do no harm while there is no store to record into.
        h.send(Message::bang());
        const auto out = h.run({noise(64 * 3), std::vector<float>(64 * 3, 1.0f)}, 3);
        EXPECT_EQ(out[0], std::vector<float>(64 * 3, 0.0f));
        EXPECT_EQ(out[1], std::vector<float>(64 * 3, 1.0f));  // the last sync value

        h.console().clear();
        h.send(Message::named("size", {store_ms(20)}));
        // The old store is released before the new one is made, and here it is null; that is
        // reported with a line and does not stop the recovery.
        EXPECT_EQ(h.console().texts(), std::vector<std::string>{"free: null memory"});
        EXPECT_EQ(x.busy, 0);
        EXPECT_EQ(x.frame_count, 20);
        h.send(Message::bang());
        h.run({noise(64 * 2)}, 2);
        EXPECT_EQ(x.frames_recorded, 2);
    }
}

TEST(SamplerFaults, AStoreThatCannotBeHadAtCreationRefusesTheObject) {
    for (double size : {1e12, infinity}) {
        SCOPED_TRACE(size);
        // The runtime is used directly, since there is no object for a harness to hold when
        // creation fails. The test keeps its own share of the console to read the error after the
        // exception.
        auto console = std::make_shared<CapturedConsole>();
        Runtime runtime({.console = console});
        const std::vector<Value> arguments{size};
        // ThrowsMessage needs something to call, so the creation is wrapped in a lambda and runs
        // inside the matcher.
        EXPECT_THAT([&] { runtime.create("quellory~", arguments); },
                    ::testing::ThrowsMessage<RuntimeError>(::testing::HasSubstr("could not create the object")));
        EXPECT_TRUE(console->contains("memory error"));
    }
}

// The host never runs vectors this long, so the routines are called directly.
TEST(SamplerFaults, AVectorSizeBeyondTheLargestFftIsReportedAndSilent) {
    ObjectHarness h = make({100.0});
    auto &x = h.record<SamplerObject>();
    // Direct calls bypass the harness, so their lines need a console from the current host
    // context. The scope is declared last and therefore ends first, while the context and console
    // it refers to still exist.
    CapturedConsole console;
    HostContext context;
    context.console = &console;
    ContextScope scope(context);

    constexpr int vector_size = 32768;
    // The size is held as an integer and as a float, and both have to be set before sampler_init
    // works out the other sizes from them.
    x.vector_size = vector_size;
    x.vector_size_float = static_cast<float>(vector_size);
    sampler_init(&x, SAMPLER_INIT_RESIZE);
    // 32768 × 4 = 131072 exceeds both limits, so the two cap lines come first. A vector longer
    // than the capped N of 16384 then has no valid hop, and the third line says so.
    EXPECT_EQ(console.texts(),
              (std::vector<std::string>{
                  "quellory~: N set to maximum FFT size of 16384",
                  "quellory~: Nw set to maximum window size of 65536",
                  "quellory~: vector size 32768 exceeds the maximum FFT size of 16384; output is "
                  "silent"}));
    EXPECT_EQ(x.busy, 1);

    std::vector<float> input(vector_size, 0.5f), controls(vector_size, 1.0f);
    // Filled with ones, so the zeros expected afterwards prove that the routine wrote both
    // outputs.
    std::vector<float> output(vector_size, 1.0f), sync(vector_size, 1.0f);
    // After the first word come the object, the input, the three control signals, the two outputs
    // and the vector length. The words hold raw addresses, so the vectors must not be resized
    // before the call.
    DspWord words[9] = {0,
                        reinterpret_cast<DspWord>(&x),
                        reinterpret_cast<DspWord>(input.data()),
                        reinterpret_cast<DspWord>(controls.data()),
                        reinterpret_cast<DspWord>(controls.data()),
                        reinterpret_cast<DspWord>(controls.data()),
                        reinterpret_cast<DspWord>(output.data()),
                        reinterpret_cast<DspWord>(sync.data()),
                        vector_size};
    // Recording is forced on to show that busy takes precedence: the vector is answered with
    // silence and nothing is stored.
    x.recording = 1;
    // The return value points just past the nine words, where the next routine of a chain would
    // begin, and must do so on the silent path too.
    EXPECT_EQ(sampler_perform(words), words + 9);
    EXPECT_EQ(output, std::vector<float>(vector_size, 0.0f));
    EXPECT_EQ(sync, std::vector<float>(vector_size, 0.0f));

    // With both fields back at 64, one more initialisation clears busy, so the fault isn't
    // permanent.
    x.vector_size = 64;
    x.vector_size_float = 64.0f;
    sampler_init(&x, SAMPLER_INIT_RESIZE);
    EXPECT_EQ(x.busy, 0);
}

TEST(SamplerFaults, ZeroVectorSizeFloatIsReportedAndSilent) {
    ObjectHarness h = make({100.0});
    auto &x = h.record<SamplerObject>();
    CapturedConsole console;
    HostContext context;
    context.console = &console;
    ContextScope scope(context);
    // The integer size stays at 64, so it is the float field that the check for zero reads. It has
    // to stop there, with one line, before the value is used as a divisor.
    x.vector_size_float = 0.0f;
    sampler_init(&x, SAMPLER_INIT_RESIZE);
    EXPECT_EQ(console.texts(),
              std::vector<std::string>{"zero vector size - something is really screwed up here!"});
    EXPECT_EQ(x.busy, 1);
    x.vector_size_float = 64.0f;
    sampler_init(&x, SAMPLER_INIT_RESIZE);
    EXPECT_EQ(x.busy, 0);
}

}  // namespace
}  // namespace tamberlyn::testing
