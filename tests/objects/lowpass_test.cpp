// nimbrel~ driven through the runtime, in separate and in shared (in-place)
// buffer mode, plus one direct call for vector sizes the host never makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "objects/lowpass/lowpass.h"
#include "toolkit/cpu_features.h"
#include "tests/support/object_harness.h"
#include "tests/support/signals.h"

namespace tamberlyn::testing {
namespace {

// Checks a two-pole lowpass by filtering known signals and comparing its output, stored settings,
// coefficients and state with formulas or with a second instance. Most tests build an
// ObjectHarness through make, run whole vectors through filter, then look at the LowpassObject
// record; filter state carries over between calls on one harness, so a run may be split around a
// message or a setting change. Each parameterised test runs twice, with separate and with shared
// buffers. Two tests call filter routines directly, to compare implementations at sample counts or
// inputs chosen by hand. Many comparisons are exact float equality, so a change in rounding or
// order of operations in one path can fail them.
constexpr float rate = 44100.0f;
// Kept in double so that the angle per hertz is divided in double and rounded to float once, which
// the exact comparison after a sampling rate change depends on.
constexpr double two_pi = 6.283185307179586;

// The radius is kept below 1, at the largest float below 1 at most.
double expected_pole_radius(double resonance) {
    // Rounds to float first, then limits. Resonance 0 gives 0.882497 and -1 about 0.7788, as there
    // is no lower limit here; resonance 1 multiplies by about 1.13315 and lands just above 1, so
    // there the limit decides.
    return std::min(static_cast<float>(0.882497 * std::exp(0.125 * resonance)), 0x1.fffffep-1f);
}

// The stored coefficients belong to the stored cutoff and resonance.
void expect_coefficients_follow_settings(const LowpassObject &x, float sampling_rate = rate) {
    // Takes the resonance exactly as stored, so a negative value still waiting to be limited must
    // already have matching coefficients. The cutoff may be negative too, since only its cosine is
    // used.
    const double r = expected_pole_radius(x.resonance);
    const double cos_theta = std::cos(x.cutoff * (two_pi / sampling_rate));
    EXPECT_FLOAT_EQ(x.radians_per_hz, static_cast<float>(two_pi / sampling_rate));
    EXPECT_FLOAT_EQ(x.pole_radius, static_cast<float>(r));
    EXPECT_FLOAT_EQ(x.cos_theta, static_cast<float>(cos_theta));
    // An absolute tolerance, because this coefficient passes through zero when the cutoff is a
    // quarter of the sampling rate, where a relative comparison would become very strict.
    EXPECT_NEAR(x.a1, -2.0 * r * cos_theta, 1e-6);
    EXPECT_FLOAT_EQ(x.a2, static_cast<float>(r * r));
}

// The bool parameter selects the buffer mode: true means that input and output share memory, so a
// routine that wrote a sample before reading the input it still needs would fail here.
class LowpassTest : public ::testing::TestWithParam<bool> {
protected:
    // By default a signal is fed to inlet 0 alone, which leaves cutoff and resonance to arguments
    // and messages. Tests that drive them by signal list inlet 1 or 2 as well, and must then pass
    // one input per listed inlet, in that order.
    ObjectHarness make(std::vector<Value> arguments, std::vector<int> signal_inlets = {0},
                       int vector_size = 64, float sampling_rate = rate) {
        return ObjectHarness("nimbrel~", std::move(arguments),
                             {.sampling_rate = sampling_rate,
                              .vector_size = vector_size,
                              .in_place = GetParam(),
                              .signal_inlets = std::move(signal_inlets)});
    }

    // Returns the first outlet's samples. The third parameter counts vectors, not samples: with
    // the default size, 40 vectors take an input of 2560 samples. Calling again on the same
    // harness continues from the state the last call left.
    static std::vector<float> filter(ObjectHarness &h, const std::vector<std::vector<float>> &inputs,
                                     long vectors) {
        return h.run(inputs, vectors).at(0);
    }
};

// Gives the two modes readable suffixes in test names in place of the bare parameter index.
INSTANTIATE_TEST_SUITE_P(BufferModes, LowpassTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("InPlace") : std::string("Separate");
                         });

TEST_P(LowpassTest, CreationStoresSettingsAndTheirCoefficients) {
    struct Case {
        std::vector<Value> arguments;
        float cutoff;
        float resonance;
    };
    // Covers no arguments, floats, integers, and values on, above and below the resonance limits.
    // The negative row matters: creation must store -1 unchanged, because the lower limit is
    // applied later, when the object filters.
    const Case cases[] = {
        {{}, 0.0f, 0.0f},
        {{1000.0, 0.5}, 1000.0f, 0.5f},
        {{500.0, 2.0}, 500.0f, 1.0f},  // 1 or more is stored as 1
        {{500.0, 1.0}, 500.0f, 1.0f},
        {{-1000.0, -1.0}, -1000.0f, -1.0f},  // no lower limit at creation
        {{std::int32_t{300}, std::int32_t{5}}, 300.0f, 1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.cutoff) + ", " + ::testing::PrintToString(c.resonance));
        ObjectHarness h = make(c.arguments);
        const auto &x = h.record<LowpassObject>();
        EXPECT_EQ(x.cutoff, c.cutoff);
        EXPECT_EQ(x.resonance, c.resonance);
        expect_coefficients_follow_settings(x);
        EXPECT_EQ(h.runtime().inlet_count(h.id()), 3);
        EXPECT_EQ(h.runtime().outlet_count(h.id()), 1);
        EXPECT_TRUE(h.console().lines().empty());
    }
}

TEST_P(LowpassTest, DefaultsGiveTheBasePoleRadiusAndTheSquaredGain) {
    ObjectHarness h = make({});
    const auto &x = h.record<LowpassObject>();
    EXPECT_FLOAT_EQ(x.pole_radius, 0.882497f);
    EXPECT_FLOAT_EQ(x.a1, -2.0f * 0.882497f);
    EXPECT_FLOAT_EQ(x.a2, 0.882497f * 0.882497f);
    const std::vector<float> out = filter(h, {std::vector<float>(64, 1.0f)}, 1);
    // The first output from rest is the gain times the input. With cutoff 0 the gain 1 + a1 + a2
    // becomes (1 - r) squared, here 0.117503 squared or about 0.0138.
    EXPECT_NEAR(out[0], (1.0 - 0.882497) * (1.0 - 0.882497), 1e-7);
}

TEST_P(LowpassTest, ConstantInputSettlesAtItsOwnValue) {
    // The gain equals the denominator at frequency zero, so a constant must pass unchanged
    // whatever the settings. The slowest case is resonance 0.9 with a radius near 0.9876: after
    // 2560 samples its transient has shrunk by a factor of about 1e-14.
    const std::vector<Value> settings[] = {{}, {2000.0, 0.9}, {-300.0, 0.3}, {15000.0, 0.0}};
    for (std::size_t i = 0; i < std::size(settings); ++i) {
        SCOPED_TRACE("settings " + std::to_string(i));
        ObjectHarness h = make(settings[i]);
        const std::vector<float> out = filter(h, {std::vector<float>(64 * 40, 0.5f)}, 40);
        EXPECT_NEAR(out.back(), 0.5f, 1e-5);
    }
}

TEST_P(LowpassTest, SineAmplitudeFollowsTheTransferFunction) {
    struct Case {
        double cutoff;
        double resonance;
        double frequency;
    };
    const Case cases[] = {
        {1000.0, 0.0, 1000.0}, {1000.0, 0.9, 1000.0},  {1000.0, 0.9, 5000.0},
        {5000.0, 0.5, 300.0},  {5000.0, 0.5, 12000.0},
    };
    constexpr long vectors = 512;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.cutoff) + " Hz, " + ::testing::PrintToString(c.resonance) +
                     ", sine " + ::testing::PrintToString(c.frequency) + " Hz");
        ObjectHarness h = make({c.cutoff, c.resonance});
        const std::vector<float> out = filter(h, {sine(64 * vectors, c.frequency, 1.0, rate)}, vectors);
        const auto &x = h.record<LowpassObject>();
        // This is a delay of one sample at the test frequency, hence the negative angle; its
        // square is a delay of two. The expected amplitude is the gain over the magnitude of 1 +
        // a1 z + a2 z squared.
        const std::complex<double> z = std::polar(1.0, -two_pi * c.frequency / rate);
        // Uses the coefficients the object really holds, so this test judges the filtering itself;
        // whether they suit the settings is checked elsewhere.
        const double a1 = x.a1;
        const double a2 = x.a2;
        const double expected = (1.0 + a1 + a2) / std::abs(1.0 + a1 * z + a2 * z * z);
        // The tolerance is one percent of the expected value, so cases far above the cutoff, where
        // little gets through, are held to the same relative accuracy.
        EXPECT_NEAR(amplitude_at(out, c.frequency, rate, 16384), expected, 0.01 * expected);
    }
}

TEST_P(LowpassTest, EquivalentSettingsGiveIdenticalOutput) {
    struct Case {
        std::vector<Value> arguments;
        std::vector<Value> equivalent;
    };
    const Case cases[] = {
        {{-1000.0, 0.3}, {1000.0, 0.3}},  // the cutoff enters through its cosine
        {{500.0, 2.0}, {500.0, 1.0}},
        {{500.0, -1.0}, {500.0, 0.0}},  // perform applies the lower limit before any sample
    };
    const std::vector<float> input = noise(64 * 4, 1, 1.0f);
    for (const Case &c : cases) {
        ObjectHarness h = make(c.arguments);
        ObjectHarness reference = make(c.equivalent);
        // Exact equality is right here: each pair ends up with the same coefficients before the
        // first sample, so the arithmetic is identical. A NaN in either output would also fail, as
        // NaN equals nothing.
        EXPECT_EQ(filter(h, {input}, 4), filter(reference, {input}, 4));
    }
}

TEST_P(LowpassTest, EveryVectorSizeGivesTheOneSampleRoutinesOutput) {
    const std::vector<float> input = noise(4096, 2, 1.0f);
    // A vector size of 1 makes the host call the object once per sample, 4096 times, which gives
    // the reference for the larger sizes.
    ObjectHarness one_sample = make({3000.0, 0.7}, {0}, 1);
    const std::vector<float> expected = filter(one_sample, {input}, 4096);
    // The sizes lie on both sides of four samples, and each divides 4096, so every run covers the
    // whole input.
    for (int vector_size : {2, 4, 8, 64, 1024}) {
        SCOPED_TRACE(vector_size);
        ObjectHarness h = make({3000.0, 0.7}, {0}, vector_size);
        EXPECT_EQ(filter(h, {input}, 4096 / vector_size), expected);
    }
}

TEST_P(LowpassTest, NumbersOnInletsSetCutoffAndResonance) {
    struct Case {
        Message message;
        float cutoff;
        float resonance;
    };
    const Case cases[] = {
        {Message::number_float(0, 200.0), 1000.0f, 0.5f},  // the input inlet ignores numbers
        {Message::number_int(0, 7), 1000.0f, 0.5f},        {Message::number_int(1, 500), 500.0f, 0.5f},
        {Message::number_float(1, -250.5), -250.5f, 0.5f}, {Message::number_int(2, 5), 1000.0f, 1.0f},
        {Message::number_float(2, 1.0), 1000.0f, 1.0f},    {Message::number_float(2, 0.25), 1000.0f, 0.25f},
        {Message::number_float(2, -1.0), 1000.0f, -1.0f},  // limited only when applied
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message.selector + " on inlet " + std::to_string(c.message.inlet));
        ObjectHarness h = make({1000.0, 0.5});
        // Filters a vector first so that the state has moved away from rest; otherwise the checks
        // that a number leaves it alone would prove little.
        filter(h, {noise(64, 3, 1.0f)}, 1);
        // A copy, not a reference, so the message cannot change the values compared against.
        const LowpassObject before = h.record<LowpassObject>();
        // A number on inlet 0 must still be accepted, although it changes nothing.
        ASSERT_TRUE(h.send(c.message));
        const auto &x = h.record<LowpassObject>();
        EXPECT_EQ(x.cutoff, c.cutoff);
        EXPECT_EQ(x.resonance, c.resonance);
        expect_coefficients_follow_settings(x);
        EXPECT_EQ(x.y1, before.y1);
        EXPECT_EQ(x.y2, before.y2);
    }
}

TEST_P(LowpassTest, ResonanceIsLimitedBeforeItFiltersAnySample) {
    struct Case {
        double value;
        float applied;
    };
    // For each value sent, the resonance that must be in force once filtering has begun. Both ends
    // are exceeded, and 0.3 checks that a value inside the range passes untouched.
    const Case cases[] = {{-1.0, 0.0f}, {-0.5, 0.0f}, {0.3, 0.3f}, {1.5, 1.0f}};
    const std::vector<float> input = noise(64 * 2, 4, 1.0f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // Created with the limited value directly, so an equal output shows that not even the
        // first sample used the value outside the range.
        ObjectHarness reference = make({2000.0, static_cast<double>(c.applied)});
        const std::vector<float> expected = filter(reference, {input}, 2);

        ObjectHarness by_number = make({2000.0, 0.5});
        ASSERT_TRUE(by_number.send(Message::number_float(2, c.value)));
        EXPECT_EQ(filter(by_number, {input}, 2), expected);
        // The limit is written back to the record, not just used for the calculation: after -1 is
        // sent and a vector has run, the stored resonance reads 0.
        EXPECT_EQ(by_number.record<LowpassObject>().resonance, c.applied);
        expect_coefficients_follow_settings(by_number.record<LowpassObject>());

        // Created at 0.5, which the signal on inlet 2 must replace before the first sample;
        // otherwise the output would differ from the reference.
        ObjectHarness by_signal = make({2000.0, 0.5}, {0, 2});
        const std::vector<float> control(64 * 2, static_cast<float>(c.value));
        EXPECT_EQ(filter(by_signal, {input, control}, 2), expected);
        EXPECT_EQ(by_signal.record<LowpassObject>().resonance, c.applied);
    }
}

TEST_P(LowpassTest, ControlSignalsAreReadAtTheFirstSampleOfEachVector) {
    // Vectors 0-3 start with 1000 Hz, 4-8 with 4000 Hz; the other samples must not matter.
    constexpr long vectors = 9;
    // Fills the control signal with noise of up to 20000 in size, so reading it at a wrong
    // position would give a clearly different cutoff.
    std::vector<float> cutoff = noise(64 * vectors, 5, 1.0f);
    for (float &s : cutoff) {
        s *= 20000.0f;
    }
    for (long v = 0; v < vectors; ++v) {
        // Overwrites samples 0, 64, 128 and so on, the first of each vector. The change to 4000 Hz
        // falls at sample 256.
        cutoff[static_cast<std::size_t>(v * 64)] = v < 4 ? 1000.0f : 4000.0f;
    }
    const std::vector<float> input = noise(64 * vectors, 6, 1.0f);

    // Gets the same cutoff sequence without a control signal: four vectors at 1000 Hz, then a
    // number message, then five at 4000 Hz. Its state carries over the split, so the joined output
    // is one continuous run.
    ObjectHarness reference = make({1000.0, 0.6});
    std::vector<float> expected = filter(reference, {slice(input, 0, 256)}, 4);
    reference.send(Message::number_float(1, 4000.0));
    const std::vector<float> rest = filter(reference, {slice(input, 256, 576)}, 5);
    expected.insert(expected.end(), rest.begin(), rest.end());

    // Starts at cutoff 0, a value the signal does not hold at any vector start, so a match also
    // shows that the signal takes effect in the very first vector.
    ObjectHarness h = make({0.0, 0.6}, {0, 1});
    std::vector<float> out = filter(h, {slice(input, 0, 512), slice(cutoff, 0, 512)}, 8);
    EXPECT_EQ(h.record<LowpassObject>().cutoff, 4000.0f);
    // A number meanwhile holds only until the next vector reads the signal.
    ASSERT_TRUE(h.send(Message::number_float(1, 3000.0)));
    EXPECT_EQ(h.record<LowpassObject>().cutoff, 3000.0f);
    // Runs the ninth vector alone, samples 512 to 575, to leave room for the message just before
    // it.
    const std::vector<float> last = filter(h, {slice(input, 512, 576), slice(cutoff, 512, 576)}, 1);
    out.insert(out.end(), last.begin(), last.end());
    EXPECT_EQ(h.record<LowpassObject>().cutoff, 4000.0f);
    expect_coefficients_follow_settings(h.record<LowpassObject>());
    EXPECT_EQ(out, expected);
}

TEST_P(LowpassTest, DisconnectedControlSignalLeavesItsLastValueInForce) {
    // adder~ (a test plug-in) with nothing connected outputs its constant: 2000 Hz.
    RuntimeOptions options;
    options.search_path = {TAMBERLYN_PLUGIN_DIR, TAMBERLYN_TEST_PLUGIN_DIR};
    options.in_place = GetParam();
    options.console = std::make_shared<CapturedConsole>();
    Runtime runtime(options);
    const std::vector<Value> source_arguments{2000.0};
    const std::vector<Value> filter_arguments{500.0, 0.3};
    InstanceId source = runtime.create("adder~", source_arguments);
    InstanceId filter_id = runtime.create("nimbrel~", filter_arguments);
    runtime.connect(source, 0, filter_id, 1);
    runtime.process({}, {}, 2);
    // Points at the object's own record, so the checks after the second process call see the
    // values that call left behind.
    auto &x = *static_cast<LowpassObject *>(runtime.record(filter_id));
    EXPECT_EQ(x.cutoff_connected, 1);
    EXPECT_EQ(x.cutoff, 2000.0f);
    runtime.disconnect(source, 0, filter_id, 1);
    runtime.process({}, {}, 2);
    // The flag must drop when the connection goes, while the cutoff keeps 2000 Hz and does not
    // return to the 500 Hz given at creation.
    EXPECT_EQ(x.cutoff_connected, 0);
    EXPECT_EQ(x.cutoff, 2000.0f);
    expect_coefficients_follow_settings(x);
}

TEST_P(LowpassTest, NonFiniteResultIsOutputAsZeroAndRestartsFromRest) {
    // Sample 101 is index 37 of the second vector: neither at a vector boundary nor at the start
    // of a group of four.
    constexpr std::size_t bad = 64 + 37;
    const float bad_inputs[] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()};
    for (float bad_input : bad_inputs) {
        SCOPED_TRACE(bad_input);
        std::vector<float> input = noise(64 * 4, 7, 1.0f);
        input[bad] = bad_input;
        // From rest, a silent stretch keeps the filter at rest.
        std::vector<float> restarted = input;
        // Silences everything up to and including the bad sample, so the reference is at rest
        // exactly where the tested object has to start afresh.
        std::fill(restarted.begin(), restarted.begin() + bad + 1, 0.0f);

        ObjectHarness h = make({1500.0, 0.8});
        ObjectHarness reference = make({1500.0, 0.8});
        const std::vector<float> out = filter(h, {input}, 4);
        const std::vector<float> expected = filter(reference, {restarted}, 4);
        // Shows that the filter was active just before the bad sample, so the zero that follows
        // comes from the reset.
        EXPECT_NE(out[bad - 1], 0.0f);
        // Compares bits, since an ordinary comparison would also accept negative zero.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out[bad]), 0u);
        EXPECT_EQ(slice(out, bad + 1, out.size()), slice(expected, bad + 1, expected.size()));
        EXPECT_TRUE(h.console().lines().empty());
    }
}

TEST_P(LowpassTest, SubnormalResultIsOutputAsZeroAndZeroesTheState) {
    // Cutoff 0 gives a double real pole: the impulse response decays without
    // crossing zero until it leaves the normal range.
    ObjectHarness h = make({});
    std::vector<float> impulse(64 * 8, 0.0f);
    // With radius r the response is gain * (n + 1) * r^n times the impulse, all positive. Starting
    // from 1e-30, it drops below the smallest normal float, about 1.18e-38, after roughly 150 of
    // the 512 samples.
    impulse[0] = 1e-30f;
    const std::vector<float> out = filter(h, {impulse}, 8);
    std::size_t first_zero = 0;
    while (first_zero < out.size() && out[first_zero] != 0.0f) {
        ++first_zero;
    }
    ASSERT_GT(first_zero, 0u);
    ASSERT_LT(first_zero, out.size());
    // The last nonzero output must already be close to the limit of the normal range, so the cut
    // does not come too early.
    EXPECT_LT(out[first_zero - 1], 1e-37f);
    for (std::size_t n = 0; n < out.size(); ++n) {
        // Requires zeros right to the end. If just the output were zeroed and the older state
        // value kept, the next sample would come out as -a2 times that value, not zero.
        ASSERT_EQ(std::fpclassify(out[n]), n < first_zero ? FP_NORMAL : FP_ZERO) << "sample " << n;
    }
    EXPECT_EQ(h.record<LowpassObject>().y1, 0.0f);
    EXPECT_EQ(h.record<LowpassObject>().y2, 0.0f);
}

TEST_P(LowpassTest, ExactZeroResultShiftsTheStateAsUsual) {
    ObjectHarness h = make({1000.0, 0.5});
    const float a1 = h.record<LowpassObject>().a1;
    const float a2 = h.record<LowpassObject>().a2;
    // gain * a1 - a1 * gain cancels exactly: the second output is +0.
    std::vector<float> input(64, 0.0f);
    input[0] = 1.0f;
    // The second output is gain * a1 - a1 * gain = 0, while the first is still in the state.
    input[1] = a1;
    const std::vector<float> out = filter(h, {input}, 1);
    const float gain = out[0];
    EXPECT_EQ(gain, static_cast<float>(1.0 + a1 + a2));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(out[1]), 0u);
    // An exact zero must not be taken for a subnormal result. The third output is therefore -a2 *
    // gain; clearing the state would have made it 0.
    EXPECT_EQ(out[2], static_cast<float>(-static_cast<double>(a2) * gain));
}

TEST_P(LowpassTest, DisabledObjectLeavesOutputStateAndSettingsAlone) {
    const std::vector<float> input = noise(64 * 6, 8, 1.0f);
    std::vector<float> cutoff(64 * 6, 1000.0f);
    // Moves the cutoff signal to 5000 Hz for just the two vectors during which the object is
    // disabled, so any reading of it in that time would show in the record.
    std::fill(cutoff.begin() + 128, cutoff.begin() + 256, 5000.0f);

    ObjectHarness h = make({1000.0, 0.4}, {0, 1});
    std::vector<float> out = filter(h, {slice(input, 0, 128), slice(cutoff, 0, 128)}, 2);
    const LowpassObject before = h.record<LowpassObject>();
    h.runtime().set_disabled(h.id(), true);
    const std::vector<float> held = filter(h, {slice(input, 128, 256), slice(cutoff, 128, 256)}, 2);
    const auto &x = h.record<LowpassObject>();
    EXPECT_EQ(x.cutoff, before.cutoff);
    EXPECT_EQ(x.cos_theta, before.cos_theta);
    EXPECT_EQ(x.y1, before.y1);
    EXPECT_EQ(x.y2, before.y2);
    // With separate buffers nothing is asserted about the output while disabled.
    if (GetParam()) {
        EXPECT_EQ(held, slice(input, 128, 256));  // the shared buffer still holds the input
    }
    h.runtime().set_disabled(h.id(), false);
    const std::vector<float> resumed = filter(h, {slice(input, 256, 384), slice(cutoff, 256, 384)}, 2);
    out.insert(out.end(), resumed.begin(), resumed.end());

    // As if the held vectors had never happened.
    ObjectHarness reference = make({1000.0, 0.4});
    // Joins samples 0 to 127 and 256 to 383. The reference needs no cutoff signal, because the
    // signal holds 1000 Hz in both stretches, the same as its creation argument.
    std::vector<float> skipped = slice(input, 0, 128);
    const std::vector<float> after = slice(input, 256, 384);
    skipped.insert(skipped.end(), after.begin(), after.end());
    EXPECT_EQ(out, filter(reference, {skipped}, 4));
}

TEST_P(LowpassTest, ClearRestartsFromRestWithTheSameCoefficients) {
    ObjectHarness h = make({2500.0, 0.7});
    filter(h, {noise(64 * 3, 9, 1.0f)}, 3);
    const LowpassObject before = h.record<LowpassObject>();
    // Makes sure there is something to clear; with a zero state the checks below would pass even
    // if the message did nothing.
    ASSERT_NE(before.y1, 0.0f);
    ASSERT_TRUE(h.send(Message::named("clear")));
    const auto &x = h.record<LowpassObject>();
    EXPECT_EQ(x.y1, 0.0f);
    EXPECT_EQ(x.y2, 0.0f);
    EXPECT_EQ(x.a1, before.a1);
    EXPECT_EQ(x.a2, before.a2);

    const std::vector<float> after = noise(64 * 2, 10, 1.0f);
    ObjectHarness fresh = make({2500.0, 0.7});
    EXPECT_EQ(filter(h, {after}, 2), filter(fresh, {after}, 2));
}

TEST_P(LowpassTest, DspTakesTheNewSamplingRateAndZeroesTheState) {
    ObjectHarness h = make({1000.0, 0.5});
    filter(h, {noise(64 * 2, 11, 1.0f)}, 2);
    ASSERT_NE(h.record<LowpassObject>().y1, 0.0f);
    // No message is sent and no vector runs after this call, so the new angle per hertz, the
    // coefficients and the zeroed state must be in place when it returns.
    h.runtime().set_sampling_rate(48000.0f);
    const auto &x = h.record<LowpassObject>();
    EXPECT_EQ(x.y1, 0.0f);
    EXPECT_EQ(x.y2, 0.0f);
    EXPECT_EQ(x.radians_per_hz, static_cast<float>(two_pi / 48000.0));
    expect_coefficients_follow_settings(x, 48000.0f);

    const std::vector<float> after = noise(64 * 2, 12, 1.0f);
    // Created at 48000 Hz from the outset: the object that was switched over must behave exactly
    // like it, with no trace of the earlier rate or signal.
    ObjectHarness fresh = make({1000.0, 0.5}, {0}, 64, 48000.0f);
    EXPECT_EQ(filter(h, {after}, 2), filter(fresh, {after}, 2));
}

TEST_P(LowpassTest, AssistDescribesInletsAndOutlet) {
    struct Case {
        int kind;
        int index;
        std::string text;
    };
    // Inlet indexes outside 0 to 2 give an empty text, but the outlet text does not depend on the
    // index, as the row with outlet 4 shows.
    const Case cases[] = {
        {ASSIST_INLET, 0, "(signal) Input"},
        {ASSIST_INLET, 1, "(signal/float) Cutoff Frequency"},
        {ASSIST_INLET, 2, "(signal/float) Resonance Control (0-1)"},
        {ASSIST_INLET, 3, ""},
        {ASSIST_INLET, -1, ""},
        {ASSIST_OUTLET, 0, "(signal) Output"},
        {ASSIST_OUTLET, 4, "(signal) Output"},
        {0, 1, "(signal/float) Cutoff Frequency"},  // any kind but outlet names an inlet
    };
    ObjectHarness h = make({});
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + "/" + std::to_string(c.index));
        EXPECT_EQ(h.runtime().assist(h.id(), c.kind, c.index), c.text);
    }
}

// The host only makes power-of-two vectors, so a vector of 4 or more samples
// that is not a multiple of 4 is reached by calling the routines directly.
TEST_P(LowpassTest, FourSampleRoutineFiltersTheRemainderOfOddVectors) {
    // Remainders of 1, 2 and 3 after one group of four, then 13 for three groups and one sample
    // left over.
    for (int samples : {5, 6, 7, 13}) {
        SCOPED_TRACE(samples);
        LowpassObject one{};
        one.cutoff = 2000.0f;
        one.resonance = 0.6f;
        // Has to be set before the coefficients are computed, since no host is present to supply
        // it from a sampling rate.
        one.radians_per_hz = static_cast<float>(two_pi / rate);
        lowpass_update_coefficients(&one);
        // Copied once the coefficients are ready, so both routines start with identical settings
        // and from rest.
        LowpassObject four = one;

        const std::vector<float> input = noise(static_cast<std::size_t>(samples), 13, 1.0f);
        const float control = 0.0f;
        auto run = [&](PerformRoutine routine, LowpassObject &x) {
            // A fresh copy for each run, because in shared mode the routine overwrites its input.
            std::vector<float> buffer = input;
            // Filled with NaN so that a sample the routine fails to write cannot compare equal to
            // the expected one.
            std::vector<float> separate(input.size(), std::numeric_limits<float>::quiet_NaN());
            float *out = GetParam() ? buffer.data() : separate.data();
            // Word 0 is a placeholder, and words 1 to 6 carry the arguments: input, output,
            // record, two control pointers and the sample count. The routine must return the
            // address just past them, words + 7.
            DspWord words[] = {0,
                               reinterpret_cast<DspWord>(buffer.data()),
                               reinterpret_cast<DspWord>(out),
                               reinterpret_cast<DspWord>(&x),
                               reinterpret_cast<DspWord>(&control),
                               reinterpret_cast<DspWord>(&control),
                               static_cast<DspWord>(samples)};
            EXPECT_EQ(routine(words), words + 7);
            return std::vector<float>(out, out + samples);
        };
        const std::vector<float> expected = run(lowpass_perform, one);
        const std::vector<float> out = run(lowpass_perform4, four);
        EXPECT_EQ(out, expected);
        EXPECT_EQ(four.y1, one.y1);
        EXPECT_EQ(four.y2, one.y2);
        EXPECT_NE(out.back(), 0.0f);
    }
}

// Resonance 1 would give a pole radius just above 1, and the output would
// grow without bound after any input. The radius stops at the largest float
// below 1: the filter rings as long as it can, but decays.
TEST_P(LowpassTest, ResonanceOneRingsWithoutGrowing) {
    ObjectHarness h = make({1000.0, 1.0});
    const auto &x = h.record<LowpassObject>();
    EXPECT_EQ(x.pole_radius, 0x1.fffffep-1f);
    EXPECT_LT(x.a2, 1.0f);
    // The radius is 1 - 2^-24, so in exact arithmetic the ringing still has about 94 percent of
    // its size after a million samples. A short run could hardly tell decay from steady ringing.
    const long loud = 10, silent = 16384;  // a million samples of ringing
    std::vector<float> input = noise(static_cast<std::size_t>(64 * loud), 5, 1.0f);
    input.resize(static_cast<std::size_t>(64 * (loud + silent)), 0.0f);
    const std::vector<float> out = filter(h, {input}, loud + silent);
    auto peak = [&](std::size_t from, std::size_t to) {
        float p = 0.0f;
        for (std::size_t n = from; n < to; ++n) p = std::max(p, std::fabs(out[n]));
        return p;
    };
    // Both windows are 16384 samples long. The early one begins where the noise ends, so it holds
    // ringing alone, and the late one covers the end of the run.
    const std::size_t window = 64 * 256, start = 64 * loud;
    const float early = peak(start, start + window), late = peak(out.size() - window, out.size());
    // The ringing must still be present at the end; an output cut to zero would otherwise pass the
    // decay check.
    EXPECT_GT(late, 0.0f);
    EXPECT_LT(late, early);
}

// The fused path against the plain one, on random input with values that
// overflow, turn subnormal or are not finite among it, at every remainder of
// four: the same output and state bit for bit.
TEST(LowpassPaths, FusedAndPlainAgreeBitForBit) {
    // The fused routine needs these processor instructions, so the comparison cannot run without
    // them.
    if (!cpu_has_avx2_fma()) GTEST_SKIP() << "no AVX2 and FMA here";
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              3e38f, 1e-39f, -0.0f};
    for (const float resonance : {0.0f, 0.7f, 1.0f}) {
        // Counts 1, 2 and 3 stay below one group of four, 64 leaves no remainder, and 1027 is 256
        // groups plus 3.
        for (const long n : {1L, 2L, 3L, 64L, 1027L}) {
            LowpassObject x{};
            x.radians_per_hz = static_cast<float>(two_pi / rate);
            x.cutoff = 2000.0f + 100.0f * static_cast<float>(n);
            x.resonance = resonance;
            lowpass_update_coefficients(&x);
            // Set after the coefficients, so that both paths start from a state other than rest
            // and the first samples already depend on it.
            x.y1 = uniform(generator);
            x.y2 = uniform(generator);
            std::vector<float> input(static_cast<std::size_t>(n));
            // Places a special value at 13, 110, 207, 304 and 401, which picks entries 3, 0, 2, 4
            // and 1. The longest input therefore meets all five, 64 samples meet just 1e-39, and
            // the shortest ones none.
            for (std::size_t i = 0; i < input.size(); ++i)
                input[i] = i % 97 == 13 ? specials[i % 5] : uniform(generator);
            LowpassObject fused = x;
            std::vector<float> plain_out(input.size()), fused_out(input.size());
            lowpass_filter_scalar(&x, input.data(), plain_out.data(), n);
            lowpass_filter_fma(&fused, input.data(), fused_out.data(), n);
            // Comparing bits tells negative zero from positive zero, and would accept two NaNs
            // with the same bits, which a float comparison would not.
            for (std::size_t i = 0; i < input.size(); ++i)
                ASSERT_EQ(std::bit_cast<uint32_t>(fused_out[i]), std::bit_cast<uint32_t>(plain_out[i]))
                    << "resonance " << resonance << ", n " << n << ", sample " << i;
            EXPECT_EQ(std::bit_cast<uint32_t>(fused.y1), std::bit_cast<uint32_t>(x.y1));
            EXPECT_EQ(std::bit_cast<uint32_t>(fused.y2), std::bit_cast<uint32_t>(x.y2));
        }
    }
}

}  // namespace
}  // namespace tamberlyn::testing
