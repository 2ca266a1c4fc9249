// The built-in classes driven through the runtime, as a patch would, in
// separate and in shared (in-place) buffer mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/cli/builtin_fixture.h"

namespace tamberlyn::testing {
namespace {

// Plays the built-in objects one at a time through an ObjectHarness and compares their output with
// samples worked out by hand or from a formula. A test creates a harness from options(), sends
// messages and runs whole vectors; the object keeps its state from one run to the next, so the
// order of sends and runs decides the expected samples. A message sent between two runs shows from
// the first sample of the next vector. The suite runs once with separate and once with shared
// signal buffers, against the same expected values.
constexpr double two_pi = 6.283185307179586;

class Builtins : public BuiltinFixture {};

TEST_P(Builtins, ConstantHoldsItsValueUntilANumberArrives) {
    ObjectHarness h("constant~", {0.25}, options());
    EXPECT_EQ(h.run({}, 1)[0], std::vector<float>(4, 0.25f));
    h.send(Message::number_int(0, 3));
    EXPECT_EQ(h.run({}, 1)[0], std::vector<float>(4, 3.0f));
}

TEST_P(Builtins, RampReachesItsTargetAfterTheGivenTimeAndHolds) {
    ObjectHarness h("ramp~", {2.0}, options());
    EXPECT_EQ(h.run({}, 1)[0], std::vector<float>(4, 2.0f));
    // The step is (12 - 2) / 5 = 2 and the first sample is already one step on, so the ramp ends
    // on the first sample of the second vector and must carry over the boundary.
    ASSERT_TRUE(h.send(Message::named("to", {12.0, 5.0})));  // 5 ms: 5 samples
    EXPECT_EQ(h.run({}, 2)[0], (std::vector<float>{4, 6, 8, 10, 12, 12, 12, 12}));
}

TEST_P(Builtins, RampStartsFromWhereItIsAndJumpsOnANumber) {
    ObjectHarness h("ramp~", {}, options());
    // With no argument the ramp starts from 0; running 4 of its 8 samples leaves it at 4 for the
    // next message.
    h.send(Message::named("to", {8.0, 8.0}));
    EXPECT_EQ(h.run({}, 1)[0], (std::vector<float>{1, 2, 3, 4}));
    h.send(Message::named("to", {0.0, 2.0}));  // from 4 back down to 0
    EXPECT_EQ(h.run({}, 1)[0], (std::vector<float>{2, 0, 0, 0}));
    h.send(Message::named("to", {10.0, 100.0}));
    h.send(Message::number_float(0, -1.5));  // a number ends the ramp at once
    EXPECT_EQ(h.run({}, 1)[0], std::vector<float>(4, -1.5f));
}

TEST_P(Builtins, RampWithNoTimeOrABadTimeJumps) {
    // At this rate 0.4 ms is under one sample, so it leaves no step to take, like zero, a negative
    // time or NaN.
    for (const double milliseconds : {0.0, 0.4, -20.0, std::nan("")}) {
        ObjectHarness h("ramp~", {1.0}, options());
        h.send(Message::named("to", {5.0, milliseconds}));
        EXPECT_EQ(h.run({}, 1)[0], std::vector<float>(4, 5.0f)) << milliseconds << " ms";
    }
}

TEST_P(Builtins, RampEndsExactlyOnItsTargetAfterManySteps) {
    ObjectHarness h("ramp~", {0.1}, options());
    h.send(Message::named("to", {0.7, 999.0}));
    const auto out = h.run({}, 256)[0];
    EXPECT_NEAR(out[499], 0.1 + 0.6 * 500 / 999, 1e-6);
    // Sample 998 is the 999th step. The comparison is exact because adding a rounded step 999
    // times may miss the target; the ramp has to finish on the target itself.
    EXPECT_EQ(out[998], 0.7f);
    EXPECT_EQ(out.back(), 0.7f);
}

TEST_P(Builtins, SineFollowsTheNumberedFrequencyFromPhaseZero) {
    ObjectHarness h("sine~", {125.0, 0.5}, options());  // 8 samples a cycle
    const auto out = h.run({}, 4)[0];
    for (std::size_t n = 0; n < out.size(); ++n)
        EXPECT_NEAR(out[n], 0.5 * std::sin(two_pi * n / 8.0), 1e-6) << n;
    h.send(Message::number_float(0, 250.0));
    const auto faster = h.run({}, 1)[0];  // phase 0 again after 16 samples, now 4 a cycle
    for (std::size_t n = 0; n < faster.size(); ++n)
        EXPECT_NEAR(faster[n], 0.5 * std::sin(two_pi * n / 4.0), 1e-6) << n;
}

TEST_P(Builtins, SineAmplitudeMessageScalesFromTheNextVector) {
    ObjectHarness h("sine~", {125.0, 0.5}, options());  // 8 samples a cycle, two vectors
    // Two vectors are 8 samples, one whole cycle, so the phase is 0 again and the formula below
    // can count from n = 0.
    h.run({}, 2);
    ASSERT_TRUE(h.send(Message::named("amplitude", {0.25})));
    const auto out = h.run({}, 2)[0];
    for (std::size_t n = 0; n < out.size(); ++n)
        EXPECT_NEAR(out[n], 0.25 * std::sin(two_pi * n / 8.0), 1e-6) << n;
    EXPECT_FALSE(h.send(Message::named("amplitude")));
}

TEST_P(Builtins, SineReadsAConnectedFrequencySampleBySample) {
    ObjectHarness h("sine~", {999.0}, options({0}));  // the number is ignored while a signal is connected
    const std::vector<float> frequency = {250, 250, 0, 0, 500, 250, 250, 250};
    const auto out = h.run({frequency}, 2)[0];
    // Phase in cycles before each sample: 0, .25, .5, .5, .5, 0, .25, .5
    const std::vector<double> phase = {0, 0.25, 0.5, 0.5, 0.5, 0.0, 0.25, 0.5};
    for (std::size_t n = 0; n < out.size(); ++n) EXPECT_NEAR(out[n], std::sin(two_pi * phase[n]), 1e-6) << n;
}

// Half a float step of the exact value plus 7e-12 of the amplitude, over
// every part of the cycle: frequencies that step through it unevenly, on
// the quarter points (where the folding changes branch), backwards, and by
// more than a cycle per sample.
TEST_P(Builtins, SineIsWithinItsBoundOfTheExactSine) {
    for (const double frequency : {123.4567, 250.0, -37.1, 1000.123}) {
        ObjectHarness h("sine~", {frequency, 0.75}, options());
        const auto out = h.run({}, 4096)[0];
        const double increment =
            static_cast<float>(frequency) * (1.0 / 1000.0);  // float argument, the fixture's rate
        double phase = 0;
        // The phase is summed and wrapped sample by sample, since n * increment would round
        // differently and the bound leaves little room. floor also folds backward steps: -0.0371
        // becomes 0.9629.
        for (std::size_t n = 0; n < out.size(); ++n) {
            const long double exact = 0.75L * std::sin(2 * 3.14159265358979323846264338327950288L * phase);
            const double bound = 0x1p-24 * std::fabs(static_cast<double>(exact)) + 7e-12 * 0.75;
            ASSERT_NEAR(out[n], static_cast<double>(exact), bound) << frequency << " Hz, sample " << n;
            phase += increment;
            phase -= std::floor(phase);
        }
    }
}

TEST_P(Builtins, SineRecoversFromANonFiniteFrequency) {
    ObjectHarness h("sine~", {}, options({0}));
    // A NaN kept in the phase would turn the later samples into NaN. The next vector has to start
    // from phase 0, so that its sample 2 is a quarter cycle at 125 Hz.
    h.run({{NAN, 0, 0, 0}}, 1);
    const auto out = h.run({{125, 125, 125, 125}}, 1)[0];
    EXPECT_NEAR(out[0], 0.0, 1e-6);
    EXPECT_NEAR(out[2], 1.0, 1e-6);
}

TEST_P(Builtins, NoiseIsUniformAndTheSameForTheSameSeed) {
    // A new harness per call starts the generator afresh, which lets two runs with seed 7 be
    // compared sample for sample.
    const auto run = [this](std::vector<Value> arguments) {
        ObjectHarness h("whitenoise~", std::move(arguments), options());
        return h.run({}, 4096)[0];
    };
    const auto first = run({std::int32_t{7}, 0.5});
    EXPECT_EQ(first, run({std::int32_t{7}, 0.5}));
    EXPECT_NE(first, run({std::int32_t{8}, 0.5}));
    double sum = 0, squares = 0;
    for (float s : first) {
        ASSERT_GE(s, -0.5f);
        ASSERT_LT(s, 0.5f);
        sum += s;
        squares += s * s;
    }
    const double n = static_cast<double>(first.size());
    // Over 16384 samples the mean strays by about 0.289 / 128 = 0.0023, so 0.01 is more than four
    // standard deviations.
    EXPECT_NEAR(sum / n, 0.0, 0.01);
    EXPECT_NEAR(squares / n, 0.25 / 3.0, 0.003);  // variance of uniform noise of peak 0.5
    // Without arguments: seed 0, peak 1, still noise.
    const auto unseeded = run({});
    EXPECT_NE(unseeded, first);
    EXPECT_NEAR(*std::max_element(unseeded.begin(), unseeded.end()), 1.0, 0.01);
}

TEST_P(Builtins, SoundPortsCopyEachChannelThrough) {
    for (const char *port : {"soundin~", "soundout~"}) {
        ObjectHarness h(port, {std::string("file.wav"), std::int32_t{3}}, options({0, 1, 2}));
        EXPECT_EQ(h.runtime().inlet_count(h.id()), 3);
        EXPECT_EQ(h.runtime().outlet_count(h.id()), 3);
        // The channels differ, so a swapped channel or an overwritten shared buffer would show.
        const std::vector<std::vector<float>> in = {{1, 2, 3, 4}, {5, 6, 7, 8}, {-1, -2, -3, -4}};
        EXPECT_EQ(h.run(in, 1), in) << port;
    }
    ObjectHarness single("soundout~", {std::string("file.wav")}, options({0}));
    EXPECT_EQ(single.runtime().outlet_count(single.id()), 1);
}

TEST_P(Builtins, SoundPortsRefuseBadChannelCounts) {
    // 0 and 65 are whole numbers outside the accepted range, 1.5 is no whole number; the refusal
    // surfaces as an exception from the harness constructor.
    for (const Value &channels : {Value{std::int32_t{0}}, Value{std::int32_t{65}}, Value{1.5}}) {
        EXPECT_THROW(ObjectHarness("soundout~", {std::string("file.wav"), channels}, options()), RuntimeError)
            << format_value(channels);
    }
}

INSTANTIATE_TEST_SUITE_P(Buffers, Builtins, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "InPlace" : "Separate");
                         });

}  // namespace
}  // namespace tamberlyn::testing
