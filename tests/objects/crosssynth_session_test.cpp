// trembalk~'s whole state as bytes for a host's session: what a restored
// instance plays, and bytes it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "objects/crosssynth/crosssynth.h"
#include "tests/support/object_harness.h"
#include "tests/support/signals.h"

namespace tamberlyn::testing {
namespace {

HarnessOptions two_signals() {
    HarnessOptions options;
    options.signal_inlets = {0, 1};
    return options;
}

const StateRoutines &routines_of(ObjectHarness &h) {
    return *h.runtime().class_of(h.id()).description->state;
}

// The buffer gets the length that size() reports for this record, and save() must return that same
// length, so a short or failed write fails the test here.
std::vector<unsigned char> saved(ObjectHarness &h) {
    const StateRoutines &state = routines_of(h);
    const void *record = &h.record<CrossSynthObject>();
    std::vector<unsigned char> bytes(static_cast<std::size_t>(state.size(record)));
    EXPECT_EQ(state.save(record, bytes.data(), static_cast<std::int64_t>(bytes.size())),
              static_cast<std::int64_t>(bytes.size()));
    return bytes;
}

// Passes on the routine's own result: 0 when the bytes were taken, -1 when they were refused.
int restore(ObjectHarness &h, const std::vector<unsigned char> &bytes) {
    return routines_of(h).restore(&h.record<CrossSynthObject>(), bytes.data(),
                                  static_cast<std::int64_t>(bytes.size()));
}

// The same frame count and seed give the same two signals, so separate instances can be compared
// sample for sample.
std::vector<std::vector<float>> inputs(std::size_t frames, unsigned seed) {
    return {sine(frames, 330.0, 0.5, 44100.0), noise(frames, seed, 0.4f)};
}

// Other settings and amplitudes held from frames already analysed.
ObjectHarness playing() {
    // Overlap 8 and winfac 2 on 64-sample vectors give an FFT of 512 and a window of 1024; the 37
    // vectors (2368 samples) fill that window more than twice.
    ObjectHarness h("trembalk~", {Value(8), Value(2)}, two_signals());
    h.send(Message::number_float(2, 0.05));
    h.send(Message::named("autonorm", {1.0}));
    h.run(inputs(64 * 37, 3), 37);
    return h;
}

TEST(CrossSynthSession, ARestoredInstancePlaysOnAsTheSavedOne) {
    ObjectHarness original = playing();
    const auto bytes = saved(original);
    // Created with the defaults, overlap 4 and winfac 1, so the 8 and 2 checked below can only
    // come from the bytes.
    ObjectHarness copy("trembalk~", {}, two_signals());
    ASSERT_EQ(restore(copy, bytes), 0);
    EXPECT_EQ(copy.record<CrossSynthObject>().overlap, 8);
    EXPECT_EQ(copy.record<CrossSynthObject>().winfac, 2);
    const auto input = inputs(64 * 60, 5);
    const auto expected = original.run(input, 60);
    // Two silent outputs would also compare equal, so the original has to be sounding.
    EXPECT_GT(rms(expected[0]), 0.0);
    EXPECT_EQ(copy.run(input, 60), expected);
}

// Refused before anything changes: the instance plays on as it would have.
TEST(CrossSynthSession, BadBytesAreRefusedAndNothingChanges) {
    ObjectHarness source = playing();
    const auto good = saved(source);
    auto set_int = [](int index, std::int32_t value) {
        // The integers start at byte 16, four bytes each: index 3, the overlap, is at byte 28.
        return
            [=](std::vector<unsigned char> &bytes) { std::memcpy(bytes.data() + 16 + 4 * index, &value, 4); };
    };
    struct Case {
        const char *name;
        std::function<void(std::vector<unsigned char> &)> damage;
    };
    const Case cases[] = {
        {"empty", [](auto &bytes) { bytes.clear(); }},
        {"cut short", [](auto &bytes) { bytes.resize(bytes.size() - 4); }},
        {"another object", [](auto &bytes) { bytes[0] = 'q'; }},
        {"another version", set_int(0, 9)},
        {"another rate", set_int(1, 96000)},
        {"another vector size", set_int(2, 256)},
        {"overlap not a power of two", set_int(3, 6)},
        {"winfac below 1", set_int(4, 0)},
        {"FFT size not the settings'", set_int(5, 256)},
    };
    const auto input = inputs(64 * 20, 8);
    // The reference gets the same 10 vectors of history as each damaged case, but no restore
    // attempt.
    ObjectHarness untouched("trembalk~", {}, two_signals());
    untouched.run(inputs(64 * 10, 2), 10);
    const auto expected = untouched.run(input, 20);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ObjectHarness h("trembalk~", {}, two_signals());
        h.run(inputs(64 * 10, 2), 10);
        // Each case damages a fresh copy, so one case's damage never reaches the next.
        auto bytes = good;
        c.damage(bytes);
        EXPECT_EQ(restore(h, bytes), -1);
        EXPECT_EQ(h.run(input, 20), expected);
    }
}

}  // namespace
}  // namespace tamberlyn::testing
