// trembalk~ processing: the cross step of one frame, and whole signals driven
// through the runtime.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "objects/crosssynth/crosssynth.h"
#include "objects/crosssynth/cross_forms.h"
#include "toolkit/cpu_features.h"
#include "toolkit/windows.h"
#include "tests/support/object_harness.h"
#include "tests/support/signals.h"

namespace {

using tamberlyn::Message;
using tamberlyn::Value;
using tamberlyn::testing::all_finite;
using tamberlyn::testing::all_zero;
using tamberlyn::testing::amplitude_at;
using tamberlyn::testing::HarnessOptions;
using tamberlyn::testing::noise;
using tamberlyn::testing::ObjectHarness;
using tamberlyn::testing::rms;
using tamberlyn::testing::sine;
using tamberlyn::testing::slice;
using tamberlyn::testing::tail;

constexpr double rate = 44100.0;
constexpr double two_pi = 6.283185307179586;
constexpr int vector_size = 64;

using Signal = std::vector<float>;

Signal operator+(Signal a, const Signal &b) {
    for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
    return a;
}

Signal scaled(Signal a, float factor) {
    for (auto &sample : a) sample *= factor;
    return a;
}

// The frequency (on a 5 Hz grid from 50 Hz to 5 kHz) with the largest
// Hann-windowed magnitude.
double strongest_frequency(const Signal &s) {
    std::vector<double> windowed(s.size());
    for (std::size_t i = 0; i < s.size(); ++i)
        windowed[i] = s[i] * (0.5 - 0.5 * std::cos(two_pi * i / static_cast<double>(s.size())));
    double best = 0.0, best_magnitude = -1.0;
    for (double f = 50.0; f <= 5000.0; f += 5.0) {
        const std::complex<double> step = std::polar(1.0, -two_pi * f / rate);
        std::complex<double> rotor = 1.0, sum = 0.0;
        for (double sample : windowed) {
            sum += sample * rotor;
            rotor *= step;
        }
        if (std::abs(sum) > best_magnitude) {
            best_magnitude = std::abs(sum);
            best = f;
        }
    }
    return best;
}

HarnessOptions two_inputs() { return {.vector_size = vector_size, .signal_inlets = {0, 1}}; }

std::size_t samples(long vectors) { return static_cast<std::size_t>(vectors * vector_size); }

// ---- The cross step of one frame, on spectra written into a live record.

struct Slot {
    int index;
    float value;
};

struct CrossCase {
    const char *name;
    float threshold;
    std::vector<Slot> driver, filter, channel_before;  // the rest is zero
    std::vector<Slot> channel_after, driver_after;     // expected entries
};

void PrintTo(const CrossCase &c, std::ostream *out) { *out << c.name; }

class CrossSynthCrossStep : public ::testing::TestWithParam<CrossCase> {};

TEST_P(CrossSynthCrossStep, CombinesAmplitudesAndTakesTheDriverPhase) {
    const CrossCase &c = GetParam();
    ObjectHarness h("trembalk~", {2}, {.vector_size = 4});  // N = 8: bins 0 … 4
    auto &x = h.record<CrossSynthObject>();
    ASSERT_EQ(x.fft_size, 8);
    for (const Slot &s : c.driver) x.driver_spectrum[s.index] = s.value;
    for (const Slot &s : c.filter) x.filter_spectrum[s.index] = s.value;
    for (const Slot &s : c.channel_before) x.channel[s.index] = s.value;

    crosssynth_cross(&x, c.threshold);
    for (const Slot &s : c.channel_after)
        EXPECT_NEAR(x.channel[s.index], s.value, 1e-5) << "channel " << s.index;
    for (const Slot &s : c.driver_after)
        EXPECT_NEAR(x.driver_spectrum[s.index], s.value, 1e-5) << "slot " << s.index;
}

const float nan = std::nanf("");

INSTANTIATE_TEST_SUITE_P(
    Bins, CrossSynthCrossStep,
    ::testing::Values(CrossCase{"ProductWithDriverPhase",
                                0.001f,
                                {{2, 3}, {3, 4}},
                                {{2, 0}, {3, 2}},
                                {},
                                {{2, 10}},
                                {{2, 6}, {3, 8}}},
                      CrossCase{"DcAndNyquistAreReal",
                                0.001f,
                                {{0, -3}, {1, 0.5f}},
                                {{0, 2}, {1, -4}},
                                {},
                                {{0, 6}, {8, 2}},
                                {{0, -6}, {1, 2}}},
                      CrossCase{"AtOrBelowThresholdHoldsTheAmplitude",
                                0.5f,
                                {{2, 0}, {3, -2}, {4, 1}, {5, 0}},
                                {{2, 0.5f}, {4, 0.1f}},
                                {{2, 7}, {4, 3}},
                                {{2, 7}, {4, 3}},
                                {{2, 0}, {3, -7}, {4, 3}, {5, 0}}},
                      CrossCase{"NegativeThresholdTakesAZeroFilter",
                                -1.0f,
                                {{2, 3}, {3, 4}},
                                {},
                                {{2, 9}},
                                {{2, 0}},
                                {{2, 0}, {3, 0}}},
                      // A wholly silent driver frame stays silent; the amplitudes are held.
                      CrossCase{"SilentDriverGivesASilentFrameAndHoldsTheAmplitudes",
                                0.001f,
                                {},
                                {},
                                {{6, 5}, {0, 2}},
                                {{6, 5}, {0, 2}},
                                {{6, 0}, {7, 0}, {0, 0}, {1, 0}}},
                      // One silent driver bin in a sounding frame has no direction: it is
                      // rebuilt from the angle −atan2(0, 0) = 0, as the stored amplitude.
                      CrossCase{"SilentDriverBinInASoundingFrameTakesAngleZero",
                                0.001f,
                                {{2, 3}, {3, 4}},
                                {},
                                {{6, 5}},
                                {{6, 5}},
                                {{6, 5}, {7, 0}, {2, 0}, {3, 0}}},
                      // Zero real bins: the angle is 0 for +0 and π for −0, so each
                      // takes its held amplitude with the zero's sign.
                      CrossCase{"ZeroRealBinsTakeTheirHeldAmplitudeWithTheZerosSign",
                                0.001f,
                                {{0, -0.0f}, {1, 0.0f}, {2, 3}, {3, 4}},
                                {},
                                {{0, 5}, {8, 2}},
                                {{0, 5}, {8, 2}},
                                {{0, -5}, {1, 2}}},
                      CrossCase{"NanFilterHolds",
                                0.001f,
                                {{2, 3}, {3, 4}},
                                {{2, nan}},
                                {{2, 4}},
                                {{2, 4}},
                                {{2, 2.4f}, {3, 3.2f}}},
                      CrossCase{"NanThresholdHoldsEveryBin",
                                nan,
                                {{2, 3}, {3, 4}, {0, 1}},
                                {{2, 1}, {0, 1}},
                                {{2, 1}},
                                {{0, 0}, {2, 1}},
                                {{0, 0}, {2, 0.6f}, {3, 0.8f}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CrossSynthCrossStep, TouchesNothingPastTheSpectraAndChannel) {
    ObjectHarness h("trembalk~", {2}, {.vector_size = 4});
    auto &x = h.record<CrossSynthObject>();
    x.driver_spectrum[8] = x.filter_spectrum[8] = x.channel[10] = 42.0f;
    for (int i = 0; i < 8; ++i) x.driver_spectrum[i] = x.filter_spectrum[i] = 1.0f;
    crosssynth_cross(&x, -1.0f);
    EXPECT_EQ(x.driver_spectrum[8], 42.0f);
    EXPECT_EQ(x.filter_spectrum[8], 42.0f);
    EXPECT_EQ(x.channel[10], 42.0f);
}

// ---- Whole signals.

TEST(CrossSynthSignal, SineDriverThroughWhiteNoiseKeepsItsFrequency) {
    ObjectHarness h("trembalk~", {}, two_inputs());
    const long vectors = 200;
    const Signal driver = sine(samples(vectors), 1000.0, 0.5, rate);
    const Signal out = h.run({driver, noise(samples(vectors), 7, 0.5f)}, vectors)[0];
    ASSERT_TRUE(all_finite(out));
    const Signal steady = tail(out, 8192);
    EXPECT_GT(rms(steady), 1e-4);
    EXPECT_NEAR(strongest_frequency(steady), 1000.0, 10.0);
    // Most of the output is the driver's partial.
    EXPECT_GT(amplitude_at(steady, 1000.0, rate, steady.size()) / std::sqrt(2.0), 0.7 * rms(steady));
}

// Driver and filter the same sound, every bin crossed and the frame
// renormalised: each partial's amplitude is squared, then the frame scaled back
// to the driver's amplitude sum.
TEST(CrossSynthSignal, SelfCrossSquaresAndRenormalisesAmplitudes) {
    auto self_cross = [](const Signal &sound, bool autonorm) {
        ObjectHarness h("trembalk~", {}, two_inputs());
        h.send(Message::number_float(2, -1.0));
        h.send(Message::named("autonorm", {autonorm ? 1 : 0}));
        return tail(h.run({sound, sound}, static_cast<long>(sound.size() / vector_size))[0], 8192);
    };
    // Two partials at bin centres of N = 256: bins 10 and 24.
    const double low = 10 * rate / 256, high = 24 * rate / 256;
    const Signal sound = sine(samples(200), low, 0.4, rate) + sine(samples(200), high, 0.2, rate);
    const Signal out = self_cross(sound, true);
    ASSERT_TRUE(all_finite(out));
    const double a_low = amplitude_at(out, low, rate, out.size()),
                 a_high = amplitude_at(out, high, rate, out.size());
    EXPECT_NEAR(a_low / a_high, 4.0, 0.2);  // (0.4 / 0.2)²
    EXPECT_NEAR(strongest_frequency(out), low, 5.0);

    // Renormalised: ten times the sound gives ten times the output, where the
    // plain product would give a hundred times.
    const Signal louder = scaled(sound, 10.0f);
    const Signal out_louder = self_cross(louder, true);
    EXPECT_NEAR(amplitude_at(out_louder, low, rate, out_louder.size()) / a_low, 10.0, 0.01);
    const Signal plain = self_cross(sound, false);
    const Signal plain_louder = self_cross(louder, false);
    EXPECT_NEAR(amplitude_at(plain_louder, low, rate, plain_louder.size()) /
                    amplitude_at(plain, low, rate, plain.size()),
                100.0, 0.1);
}

// A filter falling silent: with a threshold of 0 every bin holds its last
// product, with a negative one every bin takes the product 0.
struct FallingFilterCase {
    float threshold;
    bool silent_afterwards;
};

void PrintTo(const FallingFilterCase &c, std::ostream *out) { *out << "threshold " << c.threshold; }

class CrossSynthFallingFilter : public ::testing::TestWithParam<FallingFilterCase> {};

TEST_P(CrossSynthFallingFilter, HoldsOrDropsTheLastAmplitudes) {
    const auto [threshold, silent_afterwards] = GetParam();
    ObjectHarness h("trembalk~", {}, two_inputs());
    h.send(Message::number_float(2, threshold));
    const Signal driver = sine(samples(80), 1500.0, 0.5, rate);
    const Signal filter = noise(samples(40), 7, 0.5f);  // zeros from vector 40 on
    const Signal out = h.run({driver, filter}, 80)[0];
    const Signal before = slice(out, samples(20), samples(40));
    const Signal after = tail(out, samples(20));
    ASSERT_GT(rms(before), 1e-4);
    if (silent_afterwards) {
        EXPECT_TRUE(all_zero(after));
    } else {
        // The last products come from frames holding the filter's windowed
        // tail, so the held level is lower, but it stays.
        EXPECT_GT(rms(after), 0.05 * rms(before));
        EXPECT_NEAR(strongest_frequency(after), 1500.0, 10.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Thresholds, CrossSynthFallingFilter,
                         ::testing::Values(FallingFilterCase{0.0f, false}, FallingFilterCase{0.001f, false},
                                           FallingFilterCase{-1.0f, true}));

// Both inputs falling silent: once the silence fills the analysis window the
// driver frames are wholly zero and the output falls silent (no frame rebuilt
// from the held amplitudes at angle 0 every hop, a click train); the held
// amplitudes stay and sound again with the driver.
TEST(CrossSynthSignal, BothInputsFallingSilentGiveSilenceAndHoldTheAmplitudes) {
    ObjectHarness h("trembalk~", {}, two_inputs());
    const Signal sound = sine(samples(30), 800.0, 0.5, rate) + noise(samples(30), 7, 0.5f);
    const Signal out = h.run({sound, sound}, 60)[0];
    ASSERT_GT(rms(slice(out, samples(10), samples(30))), 1e-4);
    EXPECT_TRUE(all_zero(tail(out, samples(20))));
    const auto &x = h.record<CrossSynthObject>();
    float held = 0.0f;
    for (int k = 0; k <= x.half_fft_size; ++k) held = std::max(held, x.channel[2 * k]);
    EXPECT_GT(held, 0.0f);
    const Signal driver_back = h.run({sine(samples(20), 800.0, 0.5, rate), {}}, 20)[0];
    EXPECT_GT(rms(tail(driver_back, samples(10))), 1e-4);
}

// The cross step's paths against each other and against the rebuild of
// every bin from its angle, on random spectra with silent bins among them:
// every vector path agrees with the scalar one bit for bit (sizes from N = 4
// cover the vector paths' partial last groups); against the angle, amplitudes are within one
// float rounding (2^-24 relative) of the product of the library's hypot
// values and each rebuilt part within 2^-22 of the amplitude.
struct CrossPathCase {
    int overlap;  // N = 4 × overlap at vector size 4
    float threshold;
};

void PrintTo(const CrossPathCase &c, std::ostream *out) {
    *out << "overlap " << c.overlap << ", threshold " << c.threshold;
}

class CrossSynthCrossPaths : public ::testing::TestWithParam<CrossPathCase> {};

TEST_P(CrossSynthCrossPaths, AgreeWithEachOtherAndWithTheAngle) {
    const CrossPathCase c = GetParam();
    ObjectHarness h("trembalk~", {c.overlap}, {.vector_size = 4});
    auto &x = h.record<CrossSynthObject>();
    const int n = x.fft_size, half = x.half_fft_size;
    std::mt19937 generator(static_cast<unsigned>(n));
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    Signal driver(static_cast<std::size_t>(n)), filter(driver.size()), held(static_cast<std::size_t>(n + 2));
    for (int i = 0; i < n; ++i) {
        driver[i] = i % 7 == 3 || i / 2 % 11 == 5 ? 0.0f : uniform(generator);  // silent slots and bins
        filter[i] = uniform(generator);
    }
    for (int k = 0; k <= half; ++k) held[2 * k] = std::fabs(uniform(generator));

    auto run = [&](void (*cross)(CrossSynthObject *, float)) {
        std::copy(driver.begin(), driver.end(), x.driver_spectrum);
        std::copy(filter.begin(), filter.end(), x.filter_spectrum);
        std::copy(held.begin(), held.end(), x.channel);
        cross(&x, c.threshold);
        return std::make_pair(Signal(x.driver_spectrum, x.driver_spectrum + n),
                              Signal(x.channel, x.channel + n + 2));
    };
    const auto scalar = run(crosssynth_cross_scalar);
    const struct {
        const char *name;
        void (*cross)(CrossSynthObject *, float);
        bool runs_here;
    } vector_paths[] = {{"AVX2", crosssynth_cross_avx2, cpu_has_avx2_fma() != 0},
                        {"AVX-512", crosssynth_cross_avx512, cpu_has_avx512() != 0}};
    for (const auto &path : vector_paths) {
        if (!path.runs_here) continue;
        const auto vector = run(path.cross);
        EXPECT_EQ(vector.first, scalar.first) << path.name;
        EXPECT_EQ(vector.second, scalar.second) << path.name;
    }

    for (int k = 0; k <= half; ++k) {
        const bool real = k == 0 || k == half;
        const double a1 = k == half ? driver[1] : driver[2 * k], b1 = real ? 0.0 : driver[2 * k + 1];
        const double a2 = k == half ? filter[1] : filter[2 * k], b2 = real ? 0.0 : filter[2 * k + 1];
        const double g = std::hypot(a2, b2);
        const double amplitude = g > c.threshold ? std::hypot(a1, b1) * static_cast<float>(g) : held[2 * k];
        ASSERT_NEAR(scalar.second[2 * k], amplitude, 0x1p-24 * amplitude) << "bin " << k;
        const double phase = -std::atan2(b1, a1);
        const float re = k == half ? scalar.first[1] : scalar.first[2 * k];
        ASSERT_NEAR(re, amplitude * std::cos(phase), 0x1p-22 * amplitude) << "bin " << k;
        if (!real) {
            ASSERT_NEAR(scalar.first[2 * k + 1], -amplitude * std::sin(phase), 0x1p-22 * amplitude)
                << "bin " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CrossSynthCrossPaths,
                         ::testing::Values(CrossPathCase{1, 0.5f}, CrossPathCase{2, 0.5f},
                                           CrossPathCase{4, -1.0f}, CrossPathCase{16, 0.5f},
                                           CrossPathCase{256, 0.5f}, CrossPathCase{4096, 1.0f},
                                           CrossPathCase{64, 0.0f}, CrossPathCase{256, -1.0f}));

// Every bin crossed at magnitudes where the float products underflow to
// subnormals or 0, or the stored product overflows (and its rebuild gives
// infinities and NaNs): the vector paths still give the scalar path's bits.
TEST(CrossSynthCrossPaths, AgreeAtExtremeMagnitudes) {
    ObjectHarness h("trembalk~", {64}, {.vector_size = 4});
    auto &x = h.record<CrossSynthObject>();
    const int n = x.fft_size;
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    const auto bits = [](const float *values, int count) {
        std::vector<uint32_t> out(static_cast<std::size_t>(count));
        std::memcpy(out.data(), values, out.size() * sizeof(float));
        return out;
    };
    const std::pair<float, float> scales[] = {
        {1e-30f, 1e-12f}, {1e-20f, 1e-20f}, {1e30f, 1e20f}, {3e38f, 1.0f}};
    for (const auto &[driver_scale, filter_scale] : scales) {
        Signal driver(static_cast<std::size_t>(n)), filter(driver.size());
        for (int i = 0; i < n; ++i) {
            driver[i] = driver_scale * uniform(generator);
            filter[i] = filter_scale * uniform(generator);
        }
        auto run = [&](void (*cross)(CrossSynthObject *, float)) {
            std::copy(driver.begin(), driver.end(), x.driver_spectrum);
            std::copy(filter.begin(), filter.end(), x.filter_spectrum);
            std::fill(x.channel, x.channel + n + 2, 0.5f);
            cross(&x, -1.0f);
            return std::make_pair(bits(x.driver_spectrum, n), bits(x.channel, n + 2));
        };
        const auto scalar = run(crosssynth_cross_scalar);
        if (cpu_has_avx2_fma()) {
            EXPECT_EQ(run(crosssynth_cross_avx2), scalar) << "AVX2, " << driver_scale;
        }
        if (cpu_has_avx512()) {
            EXPECT_EQ(run(crosssynth_cross_avx512), scalar) << "AVX-512, " << driver_scale;
        }
    }
}

// The rings' one-pass steps in every form against the steps taken apart
// (shift, copy, fold_frame; overlap_add_frame, output, shift, clear), bit for
// bit: window sizes equal to, twice and eight times the FFT size, hops of one
// sample up to the whole window, and times before and after the wrap.
struct RingCase {
    int32_t nw, n, d, time;
};

void PrintTo(const RingCase &c, std::ostream *out) {
    *out << "Nw " << c.nw << ", N " << c.n << ", D " << c.d << ", time " << c.time;
}

class CrossSynthRingSteps : public ::testing::TestWithParam<RingCase> {};

TEST_P(CrossSynthRingSteps, MatchTheStepsApart) {
    const RingCase c = GetParam();
    std::mt19937 generator(static_cast<unsigned>(c.nw + c.d));
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    const auto random = [&](int32_t count) {
        Signal v(static_cast<std::size_t>(count));
        for (float &s : v) s = uniform(generator);
        return v;
    };
    Signal ring = random(c.nw), input = random(c.d), window = random(c.nw), frame = random(c.n);
    ring[0] = -0.0f;  // a product of −0 still folds to +0
    const float multiplier = 0.375f;

    Signal expected_ring = ring, expected_buffer(static_cast<std::size_t>(c.n), 7.0f);
    std::memmove(expected_ring.data(), expected_ring.data() + c.d, static_cast<std::size_t>(c.nw - c.d) * 4);
    std::copy(input.begin(), input.end(), expected_ring.end() - c.d);
    fold_frame(expected_ring.data(), window.data(), c.nw, expected_buffer.data(), c.n, c.time);

    Signal expected_out(static_cast<std::size_t>(c.d)), expected_output_ring = ring;
    overlap_add_frame(frame.data(), c.n, window.data(), expected_output_ring.data(), c.nw, c.time);
    for (int32_t j = 0; j < c.d; ++j) expected_out[j] = multiplier * expected_output_ring[j];
    std::memmove(expected_output_ring.data(), expected_output_ring.data() + c.d,
                 static_cast<std::size_t>(c.nw - c.d) * 4);
    std::fill(expected_output_ring.end() - c.d, expected_output_ring.end(), 0.0f);

    const struct {
        const char *name;
        decltype(&tamberlyn::crosssynth::shift_and_fold_plain) fold;
        decltype(&tamberlyn::crosssynth::overlap_add_and_shift_plain) overlap_add;
        bool runs_here;
    } forms[] = {
        {"plain", tamberlyn::crosssynth::shift_and_fold_plain,
         tamberlyn::crosssynth::overlap_add_and_shift_plain, true},
#if defined(__x86_64__)
        {"AVX-512", tamberlyn::crosssynth::shift_and_fold_avx512,
         tamberlyn::crosssynth::overlap_add_and_shift_avx512, cpu_has_avx512() != 0},
#endif
    };
    const auto bits = [](const Signal &v) {
        std::vector<uint32_t> out(v.size());
        std::memcpy(out.data(), v.data(), v.size() * sizeof(float));
        return out;
    };
    for (const auto &form : forms) {
        if (!form.runs_here) continue;
        Signal folded_ring = ring, buffer(static_cast<std::size_t>(c.n), 7.0f);
        form.fold(folded_ring.data(), input.data(), c.d, window.data(), c.nw, buffer.data(), c.n, c.time);
        EXPECT_EQ(bits(folded_ring), bits(expected_ring)) << form.name;
        EXPECT_EQ(bits(buffer), bits(expected_buffer)) << form.name;

        Signal output_ring = ring, out(static_cast<std::size_t>(c.d));
        form.overlap_add(frame.data(), c.n, window.data(), output_ring.data(), c.nw, c.time, c.d, multiplier,
                         out.data());
        EXPECT_EQ(bits(out), bits(expected_out)) << form.name;
        EXPECT_EQ(bits(output_ring), bits(expected_output_ring)) << form.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, CrossSynthRingSteps,
                         ::testing::Values(RingCase{256, 256, 64, -192}, RingCase{256, 256, 64, 128},
                                           RingCase{1024, 1024, 256, 768}, RingCase{512, 256, 64, 320},
                                           RingCase{2048, 256, 64, -1984}, RingCase{16, 16, 16, 0},
                                           RingCase{8, 8, 1, 5}, RingCase{40, 20, 5, -35},
                                           RingCase{4, 2, 1, 3}));

struct SilentFilterCase {
    float threshold;
    bool autonorm;
};

void PrintTo(const SilentFilterCase &c, std::ostream *out) {
    *out << "threshold " << c.threshold << (c.autonorm ? ", autonorm" : "");
}

class CrossSynthSilentFilter : public ::testing::TestWithParam<SilentFilterCase> {};

// No filter amplitude ever enters (or the product is 0): the output is silent,
// and with autonorm the zero rebuilt sum does not turn it into NaN.
TEST_P(CrossSynthSilentFilter, GivesExactSilence) {
    const auto [threshold, autonorm] = GetParam();
    ObjectHarness h("trembalk~", {}, two_inputs());
    h.send(Message::number_float(2, threshold));
    h.send(Message::named("autonorm", {autonorm ? 1 : 0}));
    const Signal out = h.run({sine(samples(40), 440.0, 0.5, rate), {}}, 40)[0];
    EXPECT_TRUE(all_zero(out));
}

INSTANTIATE_TEST_SUITE_P(Settings, CrossSynthSilentFilter,
                         ::testing::Values(SilentFilterCase{0.0f, false}, SilentFilterCase{0.001f, false},
                                           SilentFilterCase{-1.0f, false}, SilentFilterCase{0.001f, true},
                                           SilentFilterCase{-1.0f, true}));

TEST(CrossSynthSignal, AutonormLeavesATinyDriverUnscaled) {
    auto run = [](bool autonorm) {
        ObjectHarness h("trembalk~", {}, two_inputs());
        h.send(Message::named("autonorm", {autonorm ? 1 : 0}));
        h.send(Message::number_float(2, -1.0));
        return h.run({sine(samples(40), 600.0, 1e-9, rate), noise(samples(40), 7, 0.5f)}, 40)[0];
    };
    const Signal plain = run(false);
    EXPECT_FALSE(all_zero(plain));
    EXPECT_EQ(run(true), plain);
}

// A loud driver crossed with a filter that falls to the subnormal range
// rebuilds frames whose amplitude sum is tiny but not 0: the ratio then
// overflows the frame multiplier, and that frame keeps the plain output
// scale instead of turning the tails of the loud frames into infinities and
// NaN (found by the soak).
TEST(CrossSynthSignal, AutonormKeepsTheOutputFiniteWhenTheRatioOverflows) {
    ObjectHarness h("trembalk~", {}, two_inputs());
    h.send(Message::named("autonorm", {1}));
    h.send(Message::number_float(2, -1.0));
    const Signal driver = sine(samples(40), 600.0, 1000.0, rate);
    Signal falling = noise(samples(40), 7, 0.5f);
    for (std::size_t i = samples(20); i < falling.size(); ++i) falling[i] *= 1e-41f;
    const Signal out = h.run({driver, falling}, 40)[0];
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << "sample " << i;
    EXPECT_GT(rms(tail(out, samples(1))), 0.0);
}

// Only the first sample of a connected threshold signal counts, and numbers
// into inlet 2 are then ignored.
struct ThresholdSignalCase {
    const char *name;
    float first, rest;
    double number;
    bool sounds;
};

void PrintTo(const ThresholdSignalCase &c, std::ostream *out) { *out << c.name; }

class CrossSynthThresholdSignal : public ::testing::TestWithParam<ThresholdSignalCase> {};

TEST_P(CrossSynthThresholdSignal, ReadsTheFirstSampleOfEachVector) {
    const ThresholdSignalCase &c = GetParam();
    ObjectHarness h("trembalk~", {}, {.vector_size = vector_size, .signal_inlets = {0, 1, 2}});
    h.send(Message::number_float(2, c.number));
    Signal threshold(samples(40), c.rest);
    for (std::size_t i = 0; i < threshold.size(); i += vector_size) threshold[i] = c.first;
    const Signal out =
        h.run({sine(samples(40), 700.0, 0.5, rate), noise(samples(40), 7, 0.5f), threshold}, 40)[0];
    EXPECT_EQ(!all_zero(out), c.sounds);
}

INSTANTIATE_TEST_SUITE_P(Vectors, CrossSynthThresholdSignal,
                         ::testing::Values(ThresholdSignalCase{"FirstHigh", 1e9f, -1.0f, -1.0, false},
                                           ThresholdSignalCase{"FirstLow", -1.0f, 1e9f, 1e9, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CrossSynthSignal, MuteSilencesAndResumesWhereItStopped) {
    const long before = 12, muted = 7, after = 20;
    const Signal driver = sine(samples(before + muted + after), 900.0, 0.5, rate);
    const Signal filter = noise(samples(before + muted + after), 7, 0.5f);
    auto part = [](const Signal &s, long from, long count) {
        return slice(s, samples(from), samples(from + count));
    };

    ObjectHarness reference("trembalk~", {}, two_inputs());
    reference.run({part(driver, 0, before), part(filter, 0, before)}, before);
    const Signal expected =
        reference.run({part(driver, before + muted, after), part(filter, before + muted, after)}, after)[0];

    ObjectHarness h("trembalk~", {}, two_inputs());
    h.run({part(driver, 0, before), part(filter, 0, before)}, before);
    const auto &x = h.record<CrossSynthObject>();
    const int32_t time = x.input_time;
    const float ring = x.driver_ring[x.window_size - 1];
    h.send(Message::named("mute", {1}));
    const Signal silent = h.run({part(driver, before, muted), part(filter, before, muted)}, muted)[0];
    EXPECT_TRUE(all_zero(silent));
    EXPECT_EQ(x.input_time, time);
    EXPECT_EQ(x.driver_ring[x.window_size - 1], ring);
    h.send(Message::named("mute", {0}));
    EXPECT_EQ(h.run({part(driver, before + muted, after), part(filter, before + muted, after)}, after)[0],
              expected);
}

TEST(CrossSynthSignal, OverlapOneReplacesTheRingsEveryVector) {
    ObjectHarness h("trembalk~", {1, 1}, two_inputs());
    auto &x = h.record<CrossSynthObject>();
    ASSERT_EQ(x.window_size, vector_size);
    const Signal driver = sine(samples(10), 2000.0, 0.5, rate);
    const Signal filter = noise(samples(10), 7, 0.5f);
    const Signal out = h.run({driver, filter}, 10)[0];
    EXPECT_EQ(Signal(x.driver_ring, x.driver_ring + vector_size), tail(driver, vector_size));
    EXPECT_EQ(Signal(x.filter_ring, x.filter_ring + vector_size), tail(filter, vector_size));
    EXPECT_TRUE(all_zero(Signal(x.output_ring, x.output_ring + vector_size)));
    EXPECT_TRUE(all_finite(out));
    EXPECT_GT(rms(tail(out, samples(5))), 1e-6);
}

TEST(CrossSynthSignal, InputTimeRisesToZeroThenWrapsModuloTheWindow) {
    ObjectHarness h("trembalk~", {4, 2}, two_inputs());  // Nw = 512, D = 64
    std::vector<int32_t> times;
    for (int call = 0; call < 12; ++call) {
        h.run({}, 1);
        times.push_back(h.record<CrossSynthObject>().input_time);
    }
    EXPECT_EQ(times, (std::vector<int32_t>{-448, -384, -320, -256, -192, -128, -64, 0, 64, 128, 192, 256}));
    for (int call = 0; call < 4; ++call) h.run({}, 1);
    EXPECT_EQ(h.record<CrossSynthObject>().input_time, 0);
}

TEST(CrossSynthSignal, InPlaceBuffersGiveTheSameOutput) {
    const Signal driver = sine(samples(40), 1200.0, 0.5, rate) + sine(samples(40), 300.0, 0.25, rate);
    const Signal filter = noise(samples(40), 7, 0.5f);
    ObjectHarness separate("trembalk~", {}, two_inputs());
    ObjectHarness in_place("trembalk~", {},
                           {.vector_size = vector_size, .in_place = true, .signal_inlets = {0, 1}});
    const Signal expected = separate.run({driver, filter}, 40)[0];
    EXPECT_FALSE(all_zero(expected));
    EXPECT_EQ(in_place.run({driver, filter}, 40)[0], expected);
}

// Nothing past N, N + 2 or Nw is read or written: past the sizes in use every
// buffer holds NaN, which would reach the output if read and change if
// written.
TEST(CrossSynthBounds, SmallSizesStayWithinTheirPrefixes) {
    ObjectHarness h("trembalk~", {4, 2}, two_inputs());  // N = 256, Nw = 512
    auto &x = h.record<CrossSynthObject>();
    const std::vector<std::pair<float *, int>> buffers = {
        {x.driver_ring, x.window_size},      {x.filter_ring, x.window_size},
        {x.output_ring, x.window_size},      {x.analysis_window, x.window_size},
        {x.synthesis_window, x.window_size}, {x.driver_spectrum, x.fft_size},
        {x.filter_spectrum, x.fft_size},     {x.channel, x.fft_size + 2}};
    const std::vector<int> capacities = {65536, 65536, 65536, 65536, 65536, 16384, 16384, 16386};
    for (std::size_t b = 0; b < buffers.size(); ++b)
        for (int i = buffers[b].second; i < capacities[b]; ++i) buffers[b].first[i] = nan;
    const Signal out = h.run({sine(samples(30), 1000.0, 0.5, rate), noise(samples(30), 7, 0.5f)}, 30)[0];
    EXPECT_TRUE(all_finite(out));
    EXPECT_GT(rms(out), 1e-4);
    for (std::size_t b = 0; b < buffers.size(); ++b)
        for (int i = buffers[b].second; i < capacities[b]; ++i)
            ASSERT_TRUE(std::isnan(buffers[b].first[i])) << "buffer " << b << " index " << i;
}

// At the caps the sizes equal the capacities, so the sanitizer build catches
// any access past N, N + 2 or Nw.
TEST(CrossSynthBounds, LargestSizesRun) {
    ObjectHarness h("trembalk~", {256, 4}, two_inputs());
    const auto &x = h.record<CrossSynthObject>();
    ASSERT_EQ(x.fft_size, 16384);
    ASSERT_EQ(x.window_size, 65536);
    h.send(Message::named("autonorm", {1}));
    const Signal out = h.run({sine(samples(12), 1000.0, 0.5, rate), noise(samples(12), 7, 0.5f)}, 12)[0];
    EXPECT_TRUE(all_finite(out));
}

TEST(CrossSynthBounds, OneSampleVectorsWithATwoPointFft) {
    ObjectHarness h("trembalk~", {2, 3}, {.vector_size = 1, .signal_inlets = {0, 1}});
    ASSERT_EQ(h.record<CrossSynthObject>().fft_size, 2);
    const Signal out = h.run({sine(500, 3000.0, 0.5, rate), noise(500, 7, 0.5f)}, 500)[0];
    EXPECT_TRUE(all_finite(out));
}

}  // namespace
