// The built-in building blocks for patches: *~ and +~, phasor~, the
// band-limited saw~ and pulse~, line~ and adsr~, in separate and in shared
// (in-place) buffers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/cli/builtin_fixture.h"
#include "tests/support/signals.h"

namespace tamberlyn::testing {
namespace {

// Feeds short vectors to the arithmetic objects, oscillators and envelopes through ObjectHarness
// and compares the output with values worked out by hand. Messages are sent between run calls, and
// a later run carries on from the state the earlier one left, so the order of the calls matters.
// options() sets 1000 Hz and vectors of 4, which makes one millisecond one sample; the
// band-limiting test sets 44100 Hz itself. The parameter switches in-place buffers on or off, and
// the expected samples are the same in both.
class BuildingBlocks : public BuiltinFixture {};

TEST_P(BuildingBlocks, ArithmeticTakesANumberOrASignalOnInlet1) {
    const std::vector<float> in = {1, -2, 3, 0.5f};
    const std::vector<float> operand = {2, 0, -1, 4};
    struct Case {
        const char *name;
        std::vector<float> with_number;  // the argument 3, then 0.5 into inlet 1
        std::vector<float> with_signal;
    };
    for (const Case &c : {Case{"*~", {0.5f, -1, 1.5f, 0.25f}, {2, 0, -3, 2}},
                          Case{"+~", {1.5f, -1.5f, 3.5f, 1}, {3, -2, 2, 4.5f}}}) {
        ObjectHarness numbers(c.name, {3.0}, options({0}));
        const auto first = numbers.run({in}, 1)[0];
        EXPECT_EQ(first[0], c.name[0] == '*' ? 3.0f : 4.0f) << c.name;
        numbers.send(Message::number_float(1, 0.5));
        numbers.send(Message::number_float(0, 100.0));  // inlet 0 takes no number
        EXPECT_EQ(numbers.run({in}, 1)[0], c.with_number) << c.name;
        // The connected signal takes the place of the argument 3, so -2 times 0 has to give 0. In
        // floating point that product is -0.0f, which still compares equal to 0.
        ObjectHarness signals(c.name, {3.0}, options({0, 1}));
        EXPECT_EQ(signals.run({in, operand}, 1)[0], c.with_signal) << c.name;
    }
}

TEST_P(BuildingBlocks, PhasorRampsFromZeroBothWaysAndTakesAPhase) {
    ObjectHarness h("phasor~", {250.0}, options());
    EXPECT_EQ(h.run({}, 2)[0], (std::vector<float>{0, 0.25f, 0.5f, 0.75f, 0, 0.25f, 0.5f, 0.75f}));
    h.send(Message::number_float(0, -250.0));
    h.send(Message::named("phase", {0.5}));
    // At 1000 Hz the step is -250 / 1000 = -0.25, so the phase falls 0.5, 0.25, 0 and then wraps
    // to 0.75 rather than going below 0. These quarters are exact in binary, which is why plain
    // equality works.
    EXPECT_EQ(h.run({}, 1)[0], (std::vector<float>{0.5f, 0.25f, 0, 0.75f}));
}

// At 44.1 kHz a 2500 Hz wave's 17th harmonic (42.5 kHz) folds back to 1600 Hz.
struct AliasCase {
    const char *name;
    std::vector<Value> arguments;
    double fundamental;            // amplitude of the 2500 Hz partial
    float (*naive)(double phase);  // the same wave without band-limiting
};

TEST_P(BuildingBlocks, SawAndPulseAreBandLimited) {
    constexpr int rate = 44100;
    const AliasCase cases[] = {
        {"saw~",
         {2500.0},
         2.0 / 3.141592653589793,
         [](double t) { return static_cast<float>(2.0 * t - 1.0); }},
        {"pulse~", {2500.0, 0.5}, 4.0 / 3.141592653589793, [](double t) { return t < 0.5 ? 1.0f : -1.0f; }},
    };
    for (const AliasCase &c : cases) {
        ObjectHarness h(
            c.name, c.arguments,
            {.sampling_rate = rate, .vector_size = 64, .in_place = GetParam(), .signal_inlets = {}});
        // (44100 + 63) / 64 gives 690 vectors or 44160 samples, cut to one second below. One
        // second holds whole cycles of both 2500 and 1600 Hz, so the strong fundamental does not
        // leak into the alias measurement.
        std::vector<float> out = h.run({}, (rate + 63) / 64)[0];
        out.resize(rate);
        std::vector<float> naive(rate);
        for (int n = 0; n < rate; ++n) naive[n] = c.naive(std::fmod(2500.0 * n / rate, 1.0));
        // The smoothing takes about 1 % (0.1 dB) off a partial this high.
        EXPECT_NEAR(amplitude_at(out, 2500, rate, out.size()), c.fundamental, 0.02 * c.fundamental) << c.name;
        const double alias = amplitude_at(out, 1600, rate, out.size());
        const double naive_alias = amplitude_at(naive, 1600, rate, naive.size());
        // Makes sure there is an alias to suppress before comparing: the naive saw's 17th harmonic
        // has amplitude 2 / (17 pi), about 0.037, and the pulse's has twice that.
        EXPECT_GT(naive_alias, 0.02) << c.name;
        EXPECT_LT(alias, naive_alias / 10.0) << c.name << ": " << alias << " against " << naive_alias;
    }
}

TEST_P(BuildingBlocks, SawRisesAndJumpsDown) {
    ObjectHarness h("saw~", {1.0, 0.5}, options());  // slow enough that the band-limiting is not seen
    const auto out = h.run({}, 250)[0];
    EXPECT_NEAR(out[0], 0.0, 1e-3);      // the jump is smoothed to its middle
    // The second argument scales the wave to a peak of 0.5, so here it is 0.5 * (2 * 0.25 - 1) =
    // -0.25.
    EXPECT_NEAR(out[250], -0.25, 1e-6);  // a quarter cycle on
    EXPECT_NEAR(out[750], 0.25, 1e-6);
}

TEST_P(BuildingBlocks, PulseWidthComesFromANumberOrASignal) {
    ObjectHarness h("pulse~", {10.0, 0.25}, options());  // 100 samples a cycle
    const auto out = h.run({}, 25)[0];
    EXPECT_EQ(out[10], 1.0f);
    EXPECT_EQ(out[40], -1.0f);
    double mean = 0;
    for (float s : out) mean += s;
    EXPECT_NEAR(mean / out.size(), -0.5, 0.01);  // +1 a quarter of the time
    ObjectHarness wide("pulse~", {10.0}, options({1}));
    const auto signal_width = wide.run({std::vector<float>(100, 0.75f)}, 25)[0];
    // Sample 60 lies past half a cycle but before three quarters, so it is high because the
    // signal's 0.75 sets the width.
    EXPECT_EQ(signal_width[60], 1.0f);
    EXPECT_EQ(signal_width[90], -1.0f);
}

TEST_P(BuildingBlocks, LineRunsStraightAndExponentialSegments) {
    ObjectHarness h("line~", {}, options());
    ASSERT_TRUE(h.send(Message::named("to", {4.0, 4.0, 0.0, 2.0})));
    EXPECT_EQ(h.run({}, 2)[0], (std::vector<float>{1, 2, 3, 4, 2, 0, 0, 0}));
    // The line has come to rest at 0, from which exp would be refused; the jump to 1 gives the
    // doubling a start.
    h.send(Message::number_float(0, 1.0));
    ASSERT_TRUE(h.send(Message::named("exp", {8.0, 3.0, 2.0, 0.0})));  // doubling, then a jump
    EXPECT_EQ(h.run({}, 1)[0], (std::vector<float>{2, 4, 8, 2}));
    h.send(Message::named("to", {10.0, 100.0}));
    h.send(Message::named("stop"));
    EXPECT_EQ(h.run({}, 1)[0], std::vector<float>(4, 2.0f));
}

TEST_P(BuildingBlocks, LineSweepsFrequenciesEvenly) {
    ObjectHarness h("line~", {150.0}, options());
    h.send(Message::named("exp", {3500.0, 1000.0}));
    const auto out = h.run({}, 250)[0];
    EXPECT_NEAR(out[499], std::sqrt(150.0 * 3500.0), 0.01);  // half-way in time is half-way in pitch
    // Equal times must give equal ratios: the first and the last quarter both multiply the
    // frequency by (3500 / 150)^(1/4), about 2.198.
    EXPECT_NEAR(out[249] / 150.0, out[999] / out[749], 1e-4);
    EXPECT_EQ(out[999], 3500.0f);
}

TEST_P(BuildingBlocks, LineRefusesBadListsAndKeepsGoing) {
    for (const std::vector<Value> &list : {std::vector<Value>{1.0}, std::vector<Value>{-2.0, 5.0}}) {
        ObjectHarness h("line~", {1.0}, options());
        h.send(Message::named("to", {3.0, 2.0}));
        h.send(Message::named("exp", list));  // odd count; a change of sign
        // The refused exp leaves the earlier segment from 1 to 3 in place, so the line still gets
        // there in two steps and holds.
        EXPECT_EQ(h.run({}, 1)[0], (std::vector<float>{2, 3, 3, 3}));
        ASSERT_EQ(h.console().lines().size(), 1u);
        EXPECT_EQ(h.console().lines()[0].kind, LineKind::error);
        EXPECT_EQ(h.console().lines()[0].text.rfind("line~: ", 0), 0u);
    }
    ObjectHarness zero("line~", {}, options());
    zero.send(Message::named("exp", {5.0, 2.0}));
    EXPECT_TRUE(zero.console().contains("line~: exp needs values of one sign and not 0: 0 to 5"));
}

TEST_P(BuildingBlocks, AdsrRisesDecaysHoldsAndReleases) {
    ObjectHarness h("adsr~", {4.0, 2.0, 0.5, 4.0}, options());
    EXPECT_EQ(h.run({}, 1)[0], std::vector<float>(4, 0.0f));
    h.send(Message::bang());
    EXPECT_EQ(h.run({}, 3)[0],
              (std::vector<float>{0.25f, 0.5f, 0.75f, 1, 0.75f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}));
    h.send(Message::number_int(0, 0));
    EXPECT_EQ(h.run({}, 2)[0], (std::vector<float>{0.375f, 0.25f, 0.125f, 0, 0, 0, 0, 0}));
    // A start at peak 2 during the release rises from where it is.
    h.send(Message::number_float(0, 2.0));
    h.send(Message::named("attack", {1.0}));  // applies from the next start
    // The rise still takes the 4 ms attack, four steps of 0.5 from 0 to 2; with the new 1 ms it
    // would reach 2 on the first sample.
    EXPECT_EQ(h.run({}, 1)[0], (std::vector<float>{0.5f, 1, 1.5f, 2}));
}

// Runs the suite twice, with test names that end in Separate or InPlace instead of 0 or 1.
INSTANTIATE_TEST_SUITE_P(Buffers, BuildingBlocks, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "InPlace" : "Separate");
                         });

}  // namespace
}  // namespace tamberlyn::testing
