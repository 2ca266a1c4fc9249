// quellory~'s phase-locked and formant-keeping playback: a recorded harmonic
// tone keeps its level, steadiness, harmonic balance and pitch at every speed,
// frozen, backwards and across the loop's wrap; the band, the threshold and
// transposition act on it; a transposed vowel keeps its envelope; and with
// both switches off the playback is the default one, sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "objects/sampler/sampler.h"
#include "tests/objects/sampler_support.h"
#include "tests/objects/sampler_tone.h"
#include "tests/support/object_harness.h"
#include "tests/support/signals.h"

namespace tamberlyn::testing {
namespace {

struct Settings {
    int vector_size = 256;
    int winfac = 1;
    std::vector<Message> messages;  // sent after the recording
};

// Records `input` into a 1 s store from creation, sends the messages, plays
// `seconds` and returns the playback after its first 0.2 s.
Samples play(const Samples &input, const Settings &settings, double seconds) {
    ObjectHarness h = make({1000.0, 0.0, 4000.0, 4.0, static_cast<double>(settings.winfac)},
                           {.sampling_rate = static_cast<float>(rate), .vector_size = settings.vector_size});
    const auto &x = h.record<SamplerObject>();
    h.send(Message::bang());
    h.run({input}, x.frame_count + 1);
    for (const Message &m : settings.messages) h.send(m);
    const long vectors = static_cast<long>(seconds * rate / settings.vector_size);
    const Samples out = h.run({}, vectors)[0];
    return Samples(out.begin() + static_cast<long>(0.2 * rate), out.end());
}

struct ToneCase {
    std::string name;
    double increment;  // 0: frozen at the store's middle
    int winfac;
    double transposition;
    double position = -1;  // a jump there before playing; -1 none
};

class LockedTone : public ::testing::TestWithParam<ToneCase> {};

// Level within 1.5 dB of the input's, 100 ms blocks within 1.5 dB of each
// other, harmonics 1-8 within 3 dB of the input's balance, pitch within 5 cents.
TEST_P(LockedTone, KeepsLevelSteadinessBalanceAndPitch) {
    const ToneCase &c = GetParam();
    const Samples input = tone(static_cast<std::size_t>(1.2 * rate));
    Settings settings{.winfac = c.winfac,
                      .messages = {Message::named("phaselock", {1.0}), Message::number_float(1, c.increment),
                                   Message::number_float(3, c.transposition)}};
    if (c.increment == 0) settings.messages.push_back(Message::number_float(2, 0.5));
    if (c.position >= 0) settings.messages.push_back(Message::number_float(2, c.position));
    // 1.4 s from location 0: at increment 1 or -1 the read point crosses the wrap.
    const Samples out = play(input, settings, 1.6);

    EXPECT_NEAR(db(rms(out.data(), out.size()) / rms(input.data(), input.size())), 0.0, 1.5);
    EXPECT_LE(swing(out), 1.5);
    const double f1 = frequency_near(out, 220 * c.transposition);
    EXPECT_NEAR(1200 * std::log2(f1 / (220 * c.transposition)), 0.0, 5.0);
    const double in1 = level_at(input, 220), out1 = level_at(out, f1);
    for (int k = 2; k <= 8; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(db(level_at(out, f1 * k) / out1), db(level_at(input, 220.0 * k) / in1), 3.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, LockedTone,
    ::testing::Values(ToneCase{"AsRecordedAcrossTheWrap", 1, 1, 1}, ToneCase{"HalfSpeed", 0.5, 1, 1},
                      ToneCase{"QuarterSpeed", 0.25, 1, 1}, ToneCase{"BackwardsAcrossTheWrap", -1, 1, 1},
                      ToneCase{"Frozen", 0, 1, 1}, ToneCase{"HalfSpeedWindowFactor2", 0.5, 2, 1},
                      ToneCase{"FrozenWindowFactor2", 0, 2, 1},
                      // The frames recorded while the window filled come round 0.2 s in.
                      ToneCase{"HalfSpeedWindowFactor2AcrossTheWrap", 0.5, 2, 1, 0.9},
                      ToneCase{"AFifthUpAtHalfSpeed", 0.5, 1, 1.5}),
    [](const auto &info) { return info.param.name; });

// The band and the threshold choose which partials sound: the level at each
// partial, relative to the input's, is 0 dB (within 1.5) inside and far down
// outside, through the bank and through the inverse FFT. The threshold acts
// on every bin, so under the inverse FFT the partial just above it loses the
// lower bins of its lobe and plays up to 3 dB down.
TEST(LockedPlayback, BandAndThresholdChooseThePartials) {
    struct Case {
        const char *name;
        double low, high;     // band edges in Hz
        bool threshold;       // between the stored peaks of partials 4 and 5
        int lowest, highest;  // partials expected to sound
    };
    const Case cases[] = {
        {"BandUpTo500Hz", 0, 500, false, 1, 2},
        {"BandFrom600Hz", 600, 4000, false, 3, 8},
        {"ThresholdBelowPartial4", 0, 4000, true, 1, 4},
    };
    const Samples input = tone(static_cast<std::size_t>(1.2 * rate));
    for (const Case &c : cases) {
        for (const bool fft : {false, true}) {  // through the bank, then the inverse FFT
            SCOPED_TRACE(std::string(c.name) + (fft ? " fftsynth" : ""));
            ObjectHarness h = make({1000.0, c.low, c.high},
                                   {.sampling_rate = static_cast<float>(rate), .vector_size = 256});
            const auto &x = h.record<SamplerObject>();
            h.send(Message::bang());
            h.run({input}, x.frame_count + 1);
            if (c.threshold) {
                // The largest stored amplitude near a partial, in the store's middle frame.
                const auto peak = [&](int k) {
                    const int bin = static_cast<int>(std::lround(220.0 * k / x.fundamental));
                    const float *f = x.frames[x.frame_count / 2];
                    return std::max({f[2 * bin - 2], f[2 * bin], f[2 * bin + 2]});
                };
                h.send(Message::named("abs_thresh", {0.5 * (peak(4) + peak(5))}));
            }
            if (fft) h.send(Message::named("fftsynth", {1.0}));
            h.send(Message::named("phaselock", {1.0}));
            const Samples played = h.run({}, 160)[0];
            const Samples out(played.begin() + 8192, played.end());
            for (int k = 1; k <= 8; ++k) {
                SCOPED_TRACE(k);
                const double gain = db(level_at(out, 220.0 * k) / level_at(input, 220.0 * k) + 1e-12);
                if (k >= c.lowest && k <= c.highest)
                    EXPECT_NEAR(gain, 0.0, fft && c.threshold && k == c.highest ? 3.0 : 1.5);
                else
                    EXPECT_LT(gain, -30.0);
            }
        }
    }
}

// A vowel transposed a fifth up: its harmonics below 4 kHz stay within 3 dB
// (mean absolute error after matching the level) of the envelope, with and
// without phaselock, and its pitch moves exactly; without `formant` the
// envelope moves with the pitch.
TEST(LockedPlayback, FormantKeepsTheVowelsEnvelopeWhenTransposed) {
    const Samples input = harmonics(140, 39, static_cast<std::size_t>(1.2 * rate),
                                    [](double f) { return 0.1 * vowel_envelope(f); });
    const auto error_of = [](const Samples &out) {
        std::vector<double> differences;
        for (int k = 1; 210.0 * k < 4000; ++k)
            differences.push_back(db(level_at(out, 210.0 * k) + 1e-12) - db(vowel_envelope(210.0 * k)));
        double mean = 0, error = 0;
        for (double d : differences) mean += d / static_cast<double>(differences.size());
        for (double d : differences) error += std::fabs(d - mean) / static_cast<double>(differences.size());
        return error;
    };
    for (const double phaselock : {0.0, 1.0}) {
        SCOPED_TRACE(phaselock);
        const std::vector<Message> common = {Message::named("phaselock", {phaselock}),
                                             Message::number_float(3, 1.5)};
        Settings kept{.messages = common};
        kept.messages.push_back(Message::named("formant", {1.0}));
        // Without phaselock the bins of neighbouring harmonics still beat, so
        // the envelope holds on average: over 3 s rather than in every second.
        const Samples out = play(input, kept, phaselock ? 1.0 : 3.2);
        EXPECT_LE(error_of(out), 3.0);
        EXPECT_NEAR(1200 * std::log2(frequency_near(out, 210) / 210), 0.0, 5.0);
        EXPECT_GE(error_of(play(input, Settings{.messages = common}, 1.0)), 6.0);
    }
}

// Both switches off, whatever was sent before the playback: the output is
// the default playback's, exactly.
TEST(LockedPlayback, SwitchedOffIsTheDefaultPlaybackExactly) {
    const Samples plain = played_after({});
    EXPECT_EQ(played_after({Message::named("phaselock", {0.0}), Message::named("formant", {0.0})}), plain);
    EXPECT_EQ(played_after({Message::named("phaselock", {1.0}), Message::named("formant", {1.0}),
                            Message::named("phaselock", {0.0}), Message::named("formant", {0.0})}),
              plain);
    EXPECT_NE(played_after({Message::named("phaselock", {1.0})}), plain);
}

// Switching phaselock on and off while playing cross-fades over one vector:
// no sample steps further than the tone itself moves between samples.
TEST(LockedPlayback, SwitchingWhilePlayingCrossFades) {
    constexpr int d = 256;
    ObjectHarness h = make({1000.0}, {.sampling_rate = static_cast<float>(rate), .vector_size = d});
    const auto &x = h.record<SamplerObject>();
    h.send(Message::bang());
    h.run({tone(static_cast<std::size_t>(1.2 * rate))}, x.frame_count + 1);
    Samples out;
    for (const double on : {0.0, 1.0, 0.0, 1.0}) {
        h.send(Message::named("phaselock", {on}));
        const Samples part = h.run({}, 30)[0];
        out.insert(out.end(), part.begin(), part.end());
    }
    const auto largest_step = [&](std::size_t from, std::size_t to) {
        float step = 0;
        for (std::size_t n = from; n < to; ++n) step = std::max(step, std::fabs(out[n] - out[n - 1]));
        return step;
    };
    // Each mode's own largest step, settled: the locked partials start in phase.
    const float steady = std::max(largest_step(d * 10, d * 30), largest_step(d * 40, d * 60));
    for (std::size_t at = 30 * d; at < out.size(); at += 30 * d) {
        SCOPED_TRACE(at);
        EXPECT_LE(largest_step(at - d, at + d), 1.5f * steady);
    }
}

// Partials that start together do not start in phase: 40 harmonics of equal
// amplitude would peak at 40 times each one's amplitude, about 18 dB above
// their RMS level; started at spread phases they stay well below that.
TEST(LockedPlayback, HarmonicsStartingTogetherDoNotPileUp) {
    ObjectHarness h =
        make({1000.0, 0.0, 22050.0}, {.sampling_rate = static_cast<float>(rate), .vector_size = 256});
    const auto &x = h.record<SamplerObject>();
    h.send(Message::bang());
    h.run({harmonics(220, 40, static_cast<std::size_t>(1.2 * rate), [](double) { return 0.01; })},
          x.frame_count + 1);
    h.send(Message::named("phaselock", {1.0}));
    const Samples out = h.run({}, 40)[0];
    float peak = 0;
    for (float s : out) peak = std::max(peak, std::fabs(s));
    EXPECT_LT(db(peak / rms(out.data(), out.size())), 12.0);
}

// A store that holds nothing plays silence, with no oscillator left behind.
TEST(LockedPlayback, AnEmptyStorePlaysSilence) {
    ObjectHarness h = make({store_ms(8)});
    h.send(Message::named("phaselock", {1.0}));
    h.send(Message::named("formant", {1.0}));
    h.send(Message::number_float(3, 1.5));
    const Samples out = h.run({}, 20)[0];
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.0f; }));
    EXPECT_EQ(h.record<SamplerObject>().track_count, 0);
}

}  // namespace
}  // namespace tamberlyn::testing
