// quellory~ recording and playing through the runtime, in separate and in
// shared (in-place) buffer mode: record sync, the read point's jumps and
// wraps, controls from numbers and signals, band, threshold, mute,
// playthrough, hostile control values, and what the played sound contains.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "objects/sampler/sampler.h"
#include "tests/objects/sampler_support.h"
#include "tests/support/object_harness.h"
#include "tests/support/signals.h"

namespace tamberlyn::testing {
namespace {

constexpr float rate = 44100.0f;
constexpr double two_pi = 6.283185307179586;
constexpr int vector_size = 64;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

std::vector<float> constant(float value, long vectors) {
    return std::vector<float>(static_cast<std::size_t>(vectors * vector_size), value);
}

// Frequency of the strongest component of the last `length` samples
// (Hann-windowed), on the grid of rate / length.
double peak_frequency(const std::vector<float> &samples, std::size_t length) {
    const std::size_t start = samples.size() - length;
    std::vector<double> windowed(length);
    for (std::size_t n = 0; n < length; ++n)
        windowed[n] = samples[start + n] * (0.5 - 0.5 * std::cos(two_pi * n / length));
    std::size_t best = 0;
    double best_power = -1.0;
    for (std::size_t k = 1; k < length / 2; ++k) {
        const double coefficient = 2.0 * std::cos(two_pi * k / length);
        double s1 = 0.0, s2 = 0.0;
        for (double x : windowed) {
            const double s0 = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        if (power > best_power) {
            best_power = power;
            best = k;
        }
    }
    return static_cast<double>(best) * rate / static_cast<double>(length);
}

class SamplerPlaybackTest : public ::testing::TestWithParam<bool> {
protected:
    ObjectHarness make(std::vector<Value> arguments, std::vector<int> signal_inlets = {0}) {
        return ObjectHarness("quellory~", std::move(arguments),
                             {.sampling_rate = rate,
                              .vector_size = vector_size,
                              .in_place = GetParam(),
                              .signal_inlets = std::move(signal_inlets)});
    }

    // Records `input` from the next vector until the store is full, including
    // the vector that finds it full.
    static void record(ObjectHarness &h, const std::vector<float> &input) {
        const auto &x = h.record<SamplerObject>();
        h.send(Message::bang());
        h.run({input}, x.frame_count + 1);
        ASSERT_EQ(x.recording, 0);
    }

    // The frame that the last playback vector copied: amplitudes as stored,
    // band frequencies scaled by the pitch increment, the others as stored.
    static void expect_played_frame(const SamplerObject &x, int index) {
        ASSERT_GE(index, 0);
        ASSERT_LT(index, x.frame_count);
        const float *stored = x.frames[index];
        for (int k = 0; k < x.half_fft_size; ++k) {
            ASSERT_EQ(x.playback_channel[2 * k], stored[2 * k]) << "bin " << k;
            const bool in_band = k >= x.low_bin && k < x.high_bin;
            ASSERT_EQ(x.playback_channel[2 * k + 1],
                      in_band ? stored[2 * k + 1] * x.pitch_increment : stored[2 * k + 1])
                << "bin " << k;
        }
    }
};

INSTANTIATE_TEST_SUITE_P(BufferModes, SamplerPlaybackTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("InPlace") : std::string("Separate");
                         });

TEST_P(SamplerPlaybackTest, RecordSyncRampsWhileTheStoreFillsThenHoldsOne) {
    ObjectHarness h = make({store_ms(4)});
    const auto &x = h.record<SamplerObject>();
    ASSERT_EQ(x.frame_count, 4);
    h.send(Message::bang());
    const std::vector<float> input = noise(64 * 8, 3, 0.5f);
    std::vector<std::vector<float>> frames;
    const float expected_sync[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f, 1.0f};
    for (int v = 0; v < 8; ++v) {
        SCOPED_TRACE("vector " + std::to_string(v));
        const auto out = h.run({slice(input, 64 * v, 64 * (v + 1))}, 1);
        EXPECT_EQ(out[1], std::vector<float>(64, expected_sync[v]));
        EXPECT_EQ(x.frames_recorded, std::min(v + 1, 4));
        EXPECT_EQ(x.recording, v < 4 ? 1 : 0);  // the fifth vector finds the store full
        if (v < 5) {
            EXPECT_EQ(out[0], std::vector<float>(64, 0.0f));
        } else {
            EXPECT_NE(out[0], std::vector<float>(64, 0.0f));  // from the sixth vector on it plays
        }
        if (v >= 3) {
            frames.push_back(std::vector<float>(x.frames[3], x.frames[3] + 258));
            EXPECT_EQ(frames.back(), frames.front());  // the full vector stores nothing
        }
        EXPECT_EQ(x.input_time, v < 3 ? -256 + 64 * (v + 1) : 64 * (v - 3) % 256);
    }
    EXPECT_EQ(x.sync_value, 1.0f);
    EXPECT_EQ(x.nothing_recorded, 0);
    EXPECT_EQ(x.read_location, 3.0f);  // vectors 6, 7, 8 played frames 1, 2, 3
}

// Each case: steps of messages, then one vector, and the read point and
// frame it lands on. Store of 100 frames of noise; playback starts at 0.
TEST_P(SamplerPlaybackTest, ReadPointJumpsAndWrapsByPositionAndIncrement) {
    struct Step {
        std::vector<Message> messages;
        float location;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
    };
    const auto increment = [](float value) { return Message::number_float(1, value); };
    const auto position = [](float value) { return Message::number_float(2, value); };
    const Case cases[] = {
        {"first playback plays frame 1", {{{}, 1.0f}, {{}, 2.0f}, {{}, 3.0f}}},
        {"jump to half", {{{position(0.5f)}, 51.0f}, {{}, 52.0f}, {{}, 53.0f}}},
        {"same position does not jump again", {{{position(0.5f)}, 51.0f}, {{position(0.5f)}, 52.0f}}},
        {"jump back to 0", {{{position(0.5f)}, 51.0f}, {{position(0.0f)}, 1.0f}}},
        {"position above 1 is 1 and wraps", {{{position(1.5f)}, 1.0f}, {{}, 2.0f}}},
        {"increment 0.5 plays frames twice", {{{increment(0.5f)}, 0.5f}, {{}, 1.0f}, {{}, 1.5f}, {{}, 2.0f}}},
        {"negative increment wraps below 0",
         {{{increment(0.5f)}, 0.5f}, {{increment(-1.0f)}, 99.5f}, {{}, 98.5f}}},
        {"increment 0 holds",
         {{{increment(0.0f)}, 0.0f}, {{}, 0.0f}, {{position(0.25f)}, 25.0f}, {{}, 25.0f}}},
        {"increments beyond the store wrap in one step",
         {{{increment(250.0f)}, 50.0f}, {{increment(-275.0f)}, 75.0f}}},
        // -1e-6 + 100 rounds to 100 itself: such a location reads frame 0.
        {"a location rounding up to the store length is 0", {{{increment(-1e-6f)}, 0.0f}}},
    };
    const std::vector<float> input = noise(64 * 101, 3, 0.5f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ObjectHarness h = make({store_ms(100)});
        const auto &x = h.record<SamplerObject>();
        record(h, input);
        for (std::size_t s = 0; s < c.steps.size(); ++s) {
            SCOPED_TRACE("step " + std::to_string(s));
            for (const Message &m : c.steps[s].messages) ASSERT_TRUE(h.send(m));
            h.run({}, 1);
            EXPECT_EQ(x.read_location, c.steps[s].location);
            expect_played_frame(x, static_cast<int>(c.steps[s].location));
        }
    }
    ObjectHarness h = make({store_ms(100)});
    record(h, input);
    h.send(Message::number_float(2, 1.5f));
    h.run({}, 1);
    EXPECT_EQ(h.record<SamplerObject>().frame_position, 1.0f);
}

TEST_P(SamplerPlaybackTest, SignalsDriveIncrementPositionAndTransposition) {
    ObjectHarness h = make({store_ms(100)}, {0, 1, 2, 3});
    const auto &x = h.record<SamplerObject>();
    h.send(Message::bang());
    h.run({noise(64 * 101, 3, 0.5f), constant(9.0f, 101), constant(0.0f, 101), constant(1.0f, 101)}, 101);
    ASSERT_EQ(x.recording, 0);
    EXPECT_EQ(x.frame_increment, 9.0f);  // written back on every vector that is not silent
    const float base = x.pitch_base;

    struct Step {
        float increment, position, transposition;
        float location;
        float pitch;
    };
    const Step steps[] = {
        {2.0f, 0.0f, 1.0f, 2.0f, base},
        {2.0f, 0.25f, 1.0f, 27.0f, base},  // jump, then the increment
        {-3.0f, 0.25f, 2.0f, 24.0f, base * 2.0f},
        {nan, nan, nan, 21.0f, base * 2.0f},  // not finite: the last values stay
        {infinity, -infinity, infinity, 18.0f, base * 2.0f},
        {1.0f, 2.0f, 0.5f, 1.0f, base * 0.5f},  // a position above 1 is 1
    };
    for (std::size_t s = 0; s < std::size(steps); ++s) {
        SCOPED_TRACE("step " + std::to_string(s));
        const Step &step = steps[s];
        // Only the first sample of a control vector counts.
        std::vector<float> increment = constant(100.0f, 1), position = constant(0.9f, 1),
                           transposition = constant(7.0f, 1);
        increment[0] = step.increment;
        position[0] = step.position;
        transposition[0] = step.transposition;
        const auto out = h.run({{}, increment, position, transposition}, 1);
        EXPECT_EQ(x.read_location, step.location);
        EXPECT_EQ(x.pitch_increment, step.pitch);
        expect_played_frame(x, static_cast<int>(step.location));
        EXPECT_EQ(out[1], std::vector<float>(64, 1.0f));
    }
    // A number sent to a connected inlet lasts until the next vector.
    h.send(Message::number_float(1, 5.0f));
    EXPECT_EQ(x.frame_increment, 5.0f);
    std::vector<float> increment = constant(1.0f, 1);
    h.run({{}, increment, constant(1.0f, 1), constant(0.5f, 1)}, 1);
    EXPECT_EQ(x.frame_increment, 1.0f);
    EXPECT_EQ(x.read_location, 2.0f);
}

TEST_P(SamplerPlaybackTest, TranspositionScalesTheBandsTableIncrements) {
    ObjectHarness h = make({store_ms(20), 500.0, 3000.0});
    const auto &x = h.record<SamplerObject>();
    record(h, noise(64 * 21, 3, 0.5f));
    const float base = x.pitch_base;
    ASSERT_EQ(x.low_bin, 3);
    ASSERT_EQ(x.high_bin, 19);

    h.run({}, 1);
    EXPECT_EQ(x.pitch_increment, base);
    expect_played_frame(x, 1);

    h.send(Message::number_float(3, 2.0));
    EXPECT_EQ(x.pitch_increment, static_cast<float>(base * 2.0));
    h.run({}, 1);
    expect_played_frame(x, 2);
    for (int k = x.low_bin; k < x.high_bin; ++k)
        EXPECT_EQ(x.osc_last_freq[k], x.frames[2][2 * k + 1] * base * 2.0f);
    EXPECT_EQ(x.osc_last_freq[x.high_bin], 0.0f);  // outside the band nothing plays
    EXPECT_EQ(x.osc_last_freq[x.low_bin - 1], 0.0f);

    // Factor 0: after one vector ramping down, the oscillators stand still.
    h.send(Message::number_int(3, 0));
    h.run({}, 1);
    const std::vector<float> positions(x.osc_table_position, x.osc_table_position + 129);
    h.run({}, 2);
    EXPECT_EQ(std::vector<float>(x.osc_table_position, x.osc_table_position + 129), positions);

    // The next initialisation restores factor 1.
    h.send(Message::named("winfac", {2.0}));
    EXPECT_EQ(x.pitch_increment, base);
}

TEST_P(SamplerPlaybackTest, ThresholdSoundsOnlyLouderBins) {
    ObjectHarness h = make({store_ms(30)});
    const auto &x = h.record<SamplerObject>();
    record(h, sine(64 * 31, 1000.0, 0.5, rate));
    float loudest = 0.0f;
    for (int f = 0; f < x.frame_count; ++f)
        for (int k = x.low_bin; k < x.high_bin; ++k) loudest = std::max(loudest, x.frames[f][2 * k]);
    ASSERT_GT(loudest, 0.1f);

    struct Case {
        float threshold;
        bool silent;
    };
    for (const Case c : {Case{loudest, true}, Case{loudest * 0.5f, false}, Case{0.0f, false}}) {
        SCOPED_TRACE(c.threshold);
        ObjectHarness copy = make({store_ms(30)});
        record(copy, sine(64 * 31, 1000.0, 0.5, rate));
        copy.send(Message::named("abs_thresh", {static_cast<double>(c.threshold)}));
        const auto out = copy.run({}, 60);
        const auto &y = copy.record<SamplerObject>();
        int sounding = 0;
        for (int k = y.low_bin; k < y.high_bin; ++k) sounding += y.osc_last_amp[k] > 0.0f;
        if (c.silent) {
            EXPECT_EQ(out[0], std::vector<float>(64 * 60, 0.0f));
            EXPECT_EQ(sounding, 0);
        } else {
            EXPECT_GT(rms(out[0]), 0.05);
            if (c.threshold > 0.0f)
                EXPECT_LT(sounding, 6);  // the peak bins only
            else
                EXPECT_EQ(sounding, y.high_bin - y.low_bin);
        }
    }
}

TEST_P(SamplerPlaybackTest, MuteFreezesRecordingAndInputTime) {
    const std::vector<float> input = noise(64 * 6, 3, 0.5f);
    ObjectHarness h = make({store_ms(10)});
    const auto &x = h.record<SamplerObject>();
    h.send(Message::bang());
    h.run({slice(input, 0, 128)}, 2);
    ASSERT_EQ(x.frames_recorded, 2);
    const std::vector<float> ring(x.input_ring, x.input_ring + x.window_size);

    h.send(Message::named("mute", {1.0}));
    const auto muted = h.run({noise(64 * 3, 99, 0.5f)}, 3);
    EXPECT_EQ(muted[0], std::vector<float>(64 * 3, 0.0f));
    EXPECT_EQ(muted[1], std::vector<float>(64 * 3, 0.1f));  // the last sync value
    EXPECT_EQ(x.frames_recorded, 2);
    EXPECT_EQ(x.input_time, -128);
    EXPECT_EQ(std::vector<float>(x.input_ring, x.input_ring + x.window_size), ring);

    h.send(Message::named("mute", {0.0}));
    h.run({slice(input, 128, 192)}, 1);
    EXPECT_EQ(x.frames_recorded, 3);
    EXPECT_EQ(x.input_time, -64);

    // The same input without the muted vectors records the same frames.
    ObjectHarness reference = make({store_ms(10)});
    reference.send(Message::bang());
    reference.run({input}, 3);
    const auto &y = reference.record<SamplerObject>();
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(std::vector<float>(x.frames[f], x.frames[f] + 258),
                  std::vector<float>(y.frames[f], y.frames[f] + 258))
            << "frame " << f;

    // Muted playback keeps the read point.
    h.run({}, 8);
    const float location = x.read_location;
    h.send(Message::named("mute", {1.0}));
    h.run({}, 4);
    EXPECT_EQ(x.read_location, location);
}

TEST_P(SamplerPlaybackTest, PlaythroughPassesTheInputAtHalfLevel) {
    struct Case {
        double winfac;
        std::size_t delay;  // while recording: Nw - N
    };
    for (const Case c : {Case{1.0, 0}, Case{2.0, 256}, Case{4.0, 768}}) {
        SCOPED_TRACE(c.winfac);
        ObjectHarness h = make({store_ms(20), 0.0, 4000.0, 4.0, c.winfac});
        const auto &x = h.record<SamplerObject>();
        const std::vector<float> input = noise(64 * 20, 3, 0.5f);
        h.send(Message::named("playthrough", {1.0}));

        // Waiting for a first recording: no delay.
        const auto waiting = h.run({input}, 4);
        for (std::size_t n = 0; n < waiting[0].size(); ++n) ASSERT_EQ(waiting[0][n], 0.5f * input[n]) << n;

        h.send(Message::bang());
        const auto recording = h.run({input}, 20);
        for (std::size_t n = 0; n < recording[0].size(); ++n)
            ASSERT_EQ(recording[0][n], n < c.delay ? 0.0f : 0.5f * input[n - c.delay]) << n;

        // After the recording it plays; a window change waits again.
        h.run({}, 2);
        EXPECT_EQ(x.nothing_recorded, 0);
        h.send(Message::named("winfac", {1.0}));
        const auto after = h.run({input}, 2);
        for (std::size_t n = 0; n < after[0].size(); ++n) ASSERT_EQ(after[0][n], 0.5f * input[n]);
        EXPECT_EQ(after[1], std::vector<float>(128, 1.0f));
    }
    // Without playthrough a recording is silent.
    ObjectHarness h = make({store_ms(20)});
    h.send(Message::bang());
    EXPECT_EQ(h.run({noise(64 * 5, 3, 0.5f)}, 5)[0], std::vector<float>(64 * 5, 0.0f));
}

// Control values that would make the read point or the oscillators' table
// positions leave their range or wrap without end.
TEST_P(SamplerPlaybackTest, HostileControlValuesKeepEveryIndexInRange) {
    struct Case {
        const char *name;
        int inlet;
        float value;
        bool as_signal;
    };
    const float huge = std::numeric_limits<float>::max();
    const Case cases[] = {
        {"increment 1e30", 1, 1e30f, false},           {"increment -max", 1, -huge, false},
        {"increment signal 3e38", 1, 3e38f, true},     {"increment signal NaN", 1, nan, true},
        {"increment signal -inf", 1, -infinity, true}, {"position signal NaN", 2, nan, true},
        {"position signal inf", 2, infinity, true},    {"transposition 1e30", 3, 1e30f, false},
        {"transposition signal 1e30", 3, 1e30f, true}, {"transposition signal -3e38", 3, -3e38f, true},
        {"transposition signal NaN", 3, nan, true},
    };
    const std::vector<float> input = noise(64 * 51, 3, 0.5f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ObjectHarness h = make({store_ms(50), 0.0, 22050.0},
                               c.as_signal ? std::vector<int>{0, c.inlet} : std::vector<int>{0});
        const auto &x = h.record<SamplerObject>();
        const float usual = c.inlet == 2 ? 0.0f : 1.0f;
        h.send(Message::bang());
        h.run({input, constant(usual, 51)}, 51);
        ASSERT_EQ(x.recording, 0);
        if (!c.as_signal) h.send(Message::number_float(c.inlet, c.value));
        const auto out = h.run({{}, constant(c.value, 30)}, 30)[0];

        EXPECT_GE(x.read_location, 0.0f);
        EXPECT_LT(x.read_location, static_cast<float>(x.frame_count));
        for (int k = 0; k <= x.fft_size; ++k) {
            ASSERT_GE(x.osc_table_position[k], 0.0f) << k;
            ASSERT_LT(x.osc_table_position[k], 8192.0f) << k;
        }
        for (float sample : out) ASSERT_TRUE(std::isfinite(sample));
        EXPECT_TRUE(std::isfinite(x.frame_increment));
        EXPECT_TRUE(std::isfinite(x.frame_position));
        EXPECT_TRUE(std::isfinite(x.pitch_increment));
    }
}

// What a listener hears: a recorded 1 kHz sine played back.
TEST_P(SamplerPlaybackTest, PlaybackKeepsOrTransposesTheRecordedPitch) {
    struct Case {
        const char *name;
        std::vector<Message> messages;
        double frequency;
    };
    const Case cases[] = {
        {"increment 1", {}, 1000.0},
        {"transposition 2", {Message::number_float(3, 2.0)}, 2000.0},
        {"transposition 1.5", {Message::number_float(3, 1.5)}, 1500.0},
        {"increment 0.5", {Message::number_float(1, 0.5)}, 1000.0},
        {"increment 0", {Message::number_float(2, 0.5), Message::number_float(1, 0.0)}, 1000.0},
    };
    constexpr std::size_t length = 8192;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ObjectHarness h = make({store_ms(200)});
        record(h, sine(64 * 201, 1000.0, 0.5, rate));
        for (const Message &m : c.messages) ASSERT_TRUE(h.send(m));
        const auto out = h.run({}, 2 * length / 64)[0];
        EXPECT_NEAR(peak_frequency(out, length), c.frequency, rate / length);
        EXPECT_GT(rms(slice(out, out.size() - length, out.size())), 0.1);
    }
}

TEST_P(SamplerPlaybackTest, IncrementZeroHoldsASteadyTone) {
    ObjectHarness h = make({store_ms(100)});
    record(h, sine(64 * 101, 1000.0, 0.5, rate));
    h.send(Message::number_float(2, 0.5));
    h.send(Message::number_float(1, 0.0));
    const auto out = h.run({}, 200)[0];
    double lowest = 1e9, highest = 0.0;
    // Levels over 10-vector stretches (a whole number of 1 kHz periods is not needed at this length).
    for (std::size_t v = 20; v < 200; v += 10) {
        const double level = rms(slice(out, v * 64, (v + 10) * 64));
        lowest = std::min(lowest, level);
        highest = std::max(highest, level);
    }
    EXPECT_GT(lowest, 0.1);
    EXPECT_LT(highest / lowest, 1.01);
    EXPECT_EQ(h.record<SamplerObject>().read_location, 50.0f);
}

// Amplitude of the component at `frequency` in the last `length` samples, by
// projection onto a Hann-windowed cosine and sine.
double tone_amplitude(const std::vector<float> &samples, double frequency, std::size_t length) {
    const std::size_t start = samples.size() - length;
    double c = 0.0, q = 0.0, window_sum = 0.0;
    for (std::size_t n = 0; n < length; ++n) {
        const double window = 0.5 - 0.5 * std::cos(two_pi * n / length);
        const double angle = two_pi * frequency * n / rate;
        c += window * samples[start + n] * std::cos(angle);
        q += window * samples[start + n] * std::sin(angle);
        window_sum += window;
    }
    return 2.0 * std::hypot(c, q) / window_sum;
}

// Transposed up, a partial that would land at or above half the sampling
// rate does not sound (it would alias back down: 15 kHz × 2 at 44.1 kHz
// comes back at 14.1 kHz); one that stays below sounds at its new pitch.
TEST_P(SamplerPlaybackTest, TranspositionAboveHalfTheRateDoesNotAlias) {
    ObjectHarness h = make({store_ms(100), 0.0, 22050.0});
    std::vector<float> input = sine(64 * 101, 5000.0, 0.25, rate);
    const std::vector<float> high = sine(input.size(), 15000.0, 0.25, rate);
    for (std::size_t n = 0; n < input.size(); ++n) input[n] += high[n];
    record(h, input);
    h.send(Message::number_float(3, 2.0));
    constexpr std::size_t length = 4096;
    const auto out = h.run({}, 2 * length / 64)[0];
    EXPECT_GT(tone_amplitude(out, 10000.0, length), 0.02);  // 5 kHz × 2
    EXPECT_LT(tone_amplitude(out, 14100.0, length), 1e-3);  // 15 kHz × 2, folded
}

// Frames hold every bin; the band chooses at playback which of them sound.
TEST_P(SamplerPlaybackTest, BandChoosesTheBinsThatSound) {
    ObjectHarness h = make({store_ms(100)});
    const auto &x = h.record<SamplerObject>();
    h.send(Message::named("high_freq", {500.0}));
    record(h, sine(64 * 101, 2000.0, 0.5, rate));
    EXPECT_GT(x.frames[50][2 * 12], 0.1f);  // 2 kHz lies in bin 11.6, outside the band
    const auto banded = h.run({}, 100)[0];
    h.send(Message::named("high_freq", {4000.0}));
    const auto full = h.run({}, 100)[0];
    const double full_level = rms(slice(full, 64 * 20, full.size()));
    EXPECT_GT(full_level, 0.1);
    // What remains is the analysis window's sidelobes in the band's bins: 30 dB down.
    EXPECT_LT(rms(slice(banded, 64 * 20, banded.size())), 0.0316 * full_level);
    EXPECT_NEAR(peak_frequency(full, 4096), 2000.0, rate / 4096);
}

}  // namespace
}  // namespace tamberlyn::testing
