// quellory~'s whole state as bytes for a host's session: what a restored
// instance plays, and bytes it refuses or takes back to its ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "tests/objects/sampler_support.h"

namespace tamberlyn::testing {
namespace {

// The constant exists so that its initialiser runs before main, when the environment can still be
// registered. Googletest takes ownership of the pointer, so nothing here deletes it.
const auto *const loading_lines = ::testing::AddGlobalTestEnvironment(new LoadingLines);

// Dereferences the description's state pointer without a test, so the instance's class must have
// state routines.
const StateRoutines &routines_of(ObjectHarness &h) {
    return *h.runtime().class_of(h.id()).description->state;
}

// Asks for the size of this very record first, since it varies with the settings, then expects
// save to return the same count.
std::vector<unsigned char> saved(ObjectHarness &h) {
    const StateRoutines &state = routines_of(h);
    const void *record = &h.record<SamplerObject>();
    std::vector<unsigned char> bytes(static_cast<std::size_t>(state.size(record)));
    EXPECT_EQ(state.save(record, bytes.data(), static_cast<std::int64_t>(bytes.size())),
              static_cast<std::int64_t>(bytes.size()));
    return bytes;
}

// Hands back the routine's own result: the tests below expect 0 for bytes taken and -1 for bytes
// refused.
int restore(ObjectHarness &h, const std::vector<unsigned char> &bytes) {
    return routines_of(h).restore(&h.record<SamplerObject>(), bytes.data(),
                                  static_cast<std::int64_t>(bytes.size()));
}

// An instance with other settings, a recorded store and playback under way.
ObjectHarness playing() {
    // store_ms(40) is 40.5 × 64 / 44100 s, about 58.78 ms; the spare half vector keeps rounding
    // from costing a frame.
    ObjectHarness h = make({store_ms(40), 100.0, 6000.0, 8.0, 2.0});
    record_noise(h);
    h.send(Message::number_float(1, 0.7));
    h.send(Message::number_float(3, 1.25));
    h.send(Message::named("abs_thresh", {0.001}));
    h.run({noise(64 * 23, 9, 0.3f)}, 23);
    return h;
}

// A copy restored from the bytes of `original` plays on exactly as it does.
void expect_restored_plays_on(ObjectHarness &original) {
    const auto bytes = saved(original);
    // Created without arguments, so the overlap, window factor and frame count compared below have
    // to come from the bytes.
    ObjectHarness copy = make();
    ASSERT_EQ(restore(copy, bytes), 0);
    const auto &x = copy.record<SamplerObject>();
    EXPECT_EQ(x.overlap, 8);
    EXPECT_EQ(x.winfac, 2);
    EXPECT_EQ(x.frame_count, original.record<SamplerObject>().frame_count);
    const auto input = noise(64 * 90, 4, 0.3f);
    const auto expected = original.run({input}, 90);
    const auto got = copy.run({input}, 90);
    // Two silent outputs would also compare equal, so the original must be heard.
    EXPECT_GT(rms(expected[0]), 0.0);
    // Compares sample for sample with no tolerance: both instances run the same code on the same
    // input.
    EXPECT_EQ(got, expected);
    // Saving again after the 90 vectors also catches state that differs without having reached the
    // output yet.
    EXPECT_EQ(saved(copy), saved(original));
}

TEST(SamplerSession, ARestoredInstancePlaysOnAsTheSavedOne) {
    struct Case {
        const char *name;
        std::vector<const char *> switches;  // each turned on
        long vectors;                        // played after them
        int16_t synth_state;
    };
    // With N = 512 at vector size 64 an inverse-FFT frame spans 8 vectors.
    const Case cases[] = {
        {"per bin", {}, 0, SAMPLER_SYNTH_OFF},
        {"phase-locked, keeping formants", {"phaselock", "formant"}, 9, SAMPLER_SYNTH_OFF},
        {"by inverse FFT, fading in", {"fftsynth"}, 3, SAMPLER_SYNTH_FADING},
        {"by inverse FFT, phase-locked", {"fftsynth", "phaselock"}, 9, SAMPLER_SYNTH_FULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ObjectHarness original = playing();
        for (const char *selector : c.switches) original.send(Message::named(selector, {1.0}));
        // The run follows the switches, so 3 vectors stop inside the first 8-vector frame, still
        // fading, while 9 pass its end.
        original.run({noise(64 * c.vectors, 6, 0.3f)}, c.vectors);
        // Picks out the phase-locked case with formants, which must hold tracks or the restore
        // would have none to carry over.
        if (c.switches.size() == 2 && c.synth_state == SAMPLER_SYNTH_OFF) {
            ASSERT_GT(original.record<SamplerObject>().track_count, 0);
        }
        ASSERT_EQ(original.record<SamplerObject>().synth_state, c.synth_state);
        expect_restored_plays_on(original);
    }
}

// A state saved before the inverse-FFT playback existed (version 1: the
// same without its part) restores with it off.
TEST(SamplerSession, AVersion1StateRestoresWithTheInverseFftPlaybackOff) {
    ObjectHarness source = playing();
    auto bytes = saved(source);
    const auto &x = source.record<SamplerObject>();
    // Cuts the inverse-FFT part off the end, counted in 4-byte values; with an FFT size of 512
    // that is 4 + 2 × synth_length + 257.
    bytes.resize(bytes.size() - 4 * (4 + 2 * x.synth_length + x.fft_size / 2 + 1));
    const std::int32_t one = 1;
    // The version is the first value after the 16-byte header.
    std::memcpy(bytes.data() + 16, &one, 4);
    ObjectHarness h = make();
    // Switched on beforehand, so that the 0 below can only come from the restore.
    h.send(Message::named("fftsynth", {1.0}));
    ASSERT_EQ(restore(h, bytes), 0);
    EXPECT_EQ(h.record<SamplerObject>().fftsynth, 0);
    EXPECT_EQ(h.record<SamplerObject>().frame_count, x.frame_count);
}

TEST(SamplerSession, SaveRefusesTooSmallABuffer) {
    ObjectHarness h = make();
    std::vector<unsigned char> bytes(64);
    // The header and the 33 scalars alone take 16 + 4 × 33 = 148 bytes, so 64 cannot be enough.
    EXPECT_EQ(routines_of(h).save(&h.record<SamplerObject>(), bytes.data(), 64), -1);
}

// Refused before anything is rebuilt: the store and its recording stay.
TEST(SamplerSession, BadBytesAreRefusedAndTheRecordingStays) {
    ObjectHarness source = playing();
    const auto good = saved(source);
    // Value 0 lies at byte 16 and value 9, the FFT size, at byte 52.
    auto at_value = [](std::vector<unsigned char> &bytes, int index) {
        return bytes.data() + 16 + 4 * index;
    };
    auto set_int = [&](int index, std::int32_t value) {
        // Captures by copy, because the returned function outlives the call that holds index and
        // value.
        return [=](std::vector<unsigned char> &bytes) { std::memcpy(at_value(bytes, index), &value, 4); };
    };
    struct Case {
        const char *name;
        std::function<void(std::vector<unsigned char> &)> damage;
    };
    const Case cases[] = {
        {"empty", [](auto &bytes) { bytes.clear(); }},
        {"cut short", [](auto &bytes) { bytes.resize(bytes.size() - 4); }},
        {"one byte more", [](auto &bytes) { bytes.push_back(0); }},
        {"another object", [](auto &bytes) { bytes[0] = 'x'; }},
        {"another version", set_int(0, 3)},
        {"another rate", set_int(1, 48000)},
        {"another vector size", set_int(2, 128)},
        {"overlap not a power of two", set_int(3, 3)},
        {"frame count not the settings'", set_int(10, 7)},
        {"FFT size not the settings'", set_int(9, 1024)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Ten frames against the saved 40, so a store rebuilt from the bytes would show in the
        // frame count.
        ObjectHarness h = make({store_ms(10)});
        record_noise(h);
        // Copies the samples out, so the comparison holds even if the store is replaced.
        const auto before = frame(h.record<SamplerObject>(), 5);
        auto bytes = good;
        c.damage(bytes);
        EXPECT_EQ(restore(h, bytes), -1);
        EXPECT_EQ(h.record<SamplerObject>().frame_count, 10);
        EXPECT_EQ(frame(h.record<SamplerObject>(), 5), before);
    }
}

// Oscillator positions index the cosine table: damaged ones start again from 0.
TEST(SamplerSession, DamagedPositionsAreTakenBackToTheTable) {
    ObjectHarness source = playing();
    auto bytes = saved(source);
    const auto &x = source.record<SamplerObject>();
    // Past the header, the scalars and the arrays before the positions.
    const std::size_t positions = 16 + 4 * (12 + 21) + 4 * (2 * x.window_size + x.fft_size + x.fft_size + 2);
    // Too large, negative and NaN; NaN compares false with every bound, so a plain range test
    // would miss it.
    const float wild[] = {1e30f, -5.0f, std::nanf("")};
    for (std::size_t k = 0; k < 3; ++k) std::memcpy(bytes.data() + positions + 4 * k, &wild[k], 4);
    ObjectHarness h = make();
    // Unlike the bad settings above, these values do not make the restore fail.
    ASSERT_EQ(restore(h, bytes), 0);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(h.record<SamplerObject>().osc_table_position[k], 0.0f);
    const auto out = h.run({noise(64 * 20, 2, 0.3f)}, 20);
    EXPECT_TRUE(all_finite(out[0]));
}

}  // namespace
}  // namespace tamberlyn::testing
