// quellory~'s playback by inverse FFT: a recorded sine and a harmonic tone
// keep their level and pitch at every speed, frozen and transposed, alone and
// phase-locked; the band and threshold act as on the bank; switching
// cross-fades; and switched off before playing, the playback is the
// default one, sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "objects/sampler/sampler.h"
#include "tests/objects/sampler_support.h"
#include "tests/objects/sampler_tone.h"
#include "tests/support/object_harness.h"
#include "tests/support/signals.h"

namespace tamberlyn::testing {
namespace {

// Records `input` into a 1 s store (N = 1024 at vector size 256 unless
// given), sends the messages, plays `seconds` and returns the playback after
// its first 0.2 s.
Samples play(const Samples &input, const std::vector<Message> &messages, double seconds,
             int vector_size = 256, double high_freq = 4000.0) {
    ObjectHarness h = make({1000.0, 0.0, high_freq, 4.0, 1.0},
                           {.sampling_rate = static_cast<float>(rate), .vector_size = vector_size});
    const auto &x = h.record<SamplerObject>();
    h.send(Message::bang());
    h.run({input}, x.frame_count + 1);
    for (const Message &m : messages) h.send(m);
    const long vectors = static_cast<long>(seconds * rate / vector_size);
    const Samples out = h.run({}, vectors)[0];
    return Samples(out.begin() + static_cast<long>(0.2 * rate), out.end());
}

Samples sine(double f, std::size_t length) {
    return harmonics(f, 1, length, [](double) { return 0.5; });
}

struct SpeedCase {
    std::string name;
    double increment;  // 0: frozen at the store's middle
    double transposition;
    bool phaselock;
};

class FftSynthesis : public ::testing::TestWithParam<SpeedCase> {};

// Phase-locked, a 1 kHz sine keeps its level within 1 dB and its pitch
// within 2 cents, and its 100 ms blocks stay within 1 dB of each other (the
// read point crosses the store's wrap at speed 1); the tone of 8 partials
// keeps its level within 1.5 dB, its pitch within 5 cents and each partial
// within 3 dB of the input's balance. Unlocked, the bins of a partial beat
// against each other as the bank's oscillators do (the bank swings by 8 to
// 23 dB on this sine, 3 to 5 dB above its level): the level stays within
// 3.5 dB and the blocks within 6 dB, the pitch as locked.
TEST_P(FftSynthesis, KeepsLevelAndPitch) {
    const SpeedCase &c = GetParam();
    const double level_bound = c.phaselock ? 1.0 : 3.5;
    const double swing_bound = c.phaselock ? 1.0 : 6.0;
    const auto length = static_cast<std::size_t>(1.2 * rate);
    std::vector<Message> messages = {
        Message::named("fftsynth", {1.0}), Message::named("phaselock", {c.phaselock ? 1.0 : 0.0}),
        Message::number_float(1, c.increment), Message::number_float(3, c.transposition)};
    if (c.increment == 0) messages.push_back(Message::number_float(2, 0.5));
    {
        SCOPED_TRACE("sine");
        const Samples input = sine(1000, length);
        const Samples out = play(input, messages, 1.6);
        EXPECT_NEAR(db(rms(out.data(), out.size()) / rms(input.data(), input.size())), 0.0, level_bound);
        EXPECT_LE(swing(out), swing_bound);
        const double f = frequency_near(out, 1000 * c.transposition);
        EXPECT_NEAR(1200 * std::log2(f / (1000 * c.transposition)), 0.0, 2.0);
    }
    {
        SCOPED_TRACE("tone");
        const Samples input = tone(length);
        const Samples out = play(input, messages, 1.6);
        EXPECT_NEAR(db(rms(out.data(), out.size()) / rms(input.data(), input.size())), 0.0,
                    level_bound + 0.5);
        const double f1 = frequency_near(out, 220 * c.transposition);
        EXPECT_NEAR(1200 * std::log2(f1 / (220 * c.transposition)), 0.0, 5.0);
        if (!c.phaselock) return;
        const double in1 = level_at(input, 220), out1 = level_at(out, f1);
        for (int k = 2; k <= 8; ++k) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(db(level_at(out, f1 * k) / out1), db(level_at(input, 220.0 * k) / in1), 3.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Speeds, FftSynthesis,
                         ::testing::Values(SpeedCase{"AsRecordedAcrossTheWrap", 1, 1, false},
                                           SpeedCase{"HalfSpeed", 0.5, 1, false},
                                           SpeedCase{"Frozen", 0, 1, false},
                                           SpeedCase{"AFifthUp", 1, 1.5, false},
                                           SpeedCase{"PhaseLockedAsRecorded", 1, 1, true},
                                           SpeedCase{"PhaseLockedHalfSpeed", 0.5, 1, true},
                                           SpeedCase{"PhaseLockedFrozen", 0, 1, true},
                                           SpeedCase{"PhaseLockedAFifthUp", 1, 1.5, true}),
                         [](const auto &info) { return info.param.name; });

// Switched off again before playing, whatever else was sent: the output is
// the default playback's, exactly; on, it is not.
TEST(FftSynthesisPlayback, SwitchedOffIsTheDefaultPlaybackExactly) {
    const Samples plain = played_after({});
    EXPECT_EQ(played_after({Message::named("fftsynth", {1.0}), Message::named("fftsynth", {0.0})}), plain);
    EXPECT_NE(played_after({Message::named("fftsynth", {1.0})}), plain);
}

// Switching fftsynth on and off while playing, by default and phase-locked,
// cross-fades: no sample steps further than the tone itself moves between
// samples, and, phase-locked, the level of the 100 ms blocks stays within
// 1.5 dB. After the last frame has played out the bank plays alone.
TEST(FftSynthesisPlayback, SwitchingWhilePlayingCrossFades) {
    constexpr int d = 256;
    for (const double locked : {0.0, 1.0}) {
        SCOPED_TRACE(locked);
        ObjectHarness h = make({1000.0}, {.sampling_rate = static_cast<float>(rate), .vector_size = d});
        const auto &x = h.record<SamplerObject>();
        h.send(Message::bang());
        h.run({tone(static_cast<std::size_t>(1.2 * rate))}, x.frame_count + 1);
        h.send(Message::named("phaselock", {locked}));
        Samples out;
        for (const double on : {0.0, 1.0, 0.0, 1.0, 0.0}) {
            h.send(Message::named("fftsynth", {on}));
            const Samples part = h.run({}, 40)[0];
            out.insert(out.end(), part.begin(), part.end());
        }
        EXPECT_EQ(x.synth_state, SAMPLER_SYNTH_OFF);
        const auto largest_step = [&](std::size_t from, std::size_t to) {
            float step = 0;
            for (std::size_t n = from; n < to; ++n) step = std::max(step, std::fabs(out[n] - out[n - 1]));
            return step;
        };
        const float steady = std::max(largest_step(d * 10, d * 40), largest_step(d * 50, d * 80));
        for (std::size_t at = 40 * d; at < out.size(); at += 40 * d) {
            SCOPED_TRACE(at);
            EXPECT_LE(largest_step(at - d, at + 8 * d), 1.5f * steady);
        }
        if (locked) {
            EXPECT_LE(swing(Samples(out.begin() + 10 * d, out.end())), 1.5);
        }
    }
}

}  // namespace
}  // namespace tamberlyn::testing
