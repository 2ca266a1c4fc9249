// quellory~'s reinitialising messages (size, overlap, winfac): which of them
// rebuild the store, and what survives each.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/objects/sampler_support.h"

namespace tamberlyn::testing {
namespace {

// Records a ten-frame store into quellory~, sends a message that reinitialises the object, and
// compares its fields, frames and cosine table with copies taken before. The environment
// registered here loads the class ahead of the tests, which keeps the banner out of consoles they
// expect to be empty. record_noise() has to fill the store before a frame is worth copying, and
// record<SamplerObject>() gives the live fields read after the message. The store tests build a
// new harness for each message, while the cosine table test sends a sequence to one object, so the
// order of its steps matters.
const auto *const loading_lines = ::testing::AddGlobalTestEnvironment(new LoadingLines);

// A short recorded store, then a reinitialising message; what survives.
TEST(SamplerReinitialisation, SizeAndOverlapDiscardTheStoreWinfacKeepsIt) {
    struct Case {
        Message message;
        int frame_count;
        int fft_size;
        int window_size;
        bool frames_kept;
    };
    // N is vector size × overlap and the window is N × winfac. Overlap 8 gives 64 × 8 = 512 for
    // both; winfac 2 leaves N at 256 and doubles the window. 2000 ms hold 2 × 44100 / 64 = 1378.1
    // vectors, cut to 1378.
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
        h.send(Message::named("mute", {0.0}));
        h.run({}, 2);
        const std::vector<float> recorded = frame(x, 3);
        // Were this frame silent, a kept frame and a discarded one would look alike below.
        ASSERT_NE(recorded, std::vector<float>(258, 0.0f));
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
        EXPECT_EQ(x.nothing_recorded, 1);
        EXPECT_EQ(x.read_location, 0.0f);
        EXPECT_EQ(x.frame_position, 0.0f);
        EXPECT_EQ(x.last_position, 0.0f);
        EXPECT_EQ(x.osc_last_amp[2], 0.0f);
        // With a window of 512 this is index 511, outside the former 256 samples, so the ring has
        // to be zero up to its new end.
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
    const std::vector<float> at_256(x.cosine_table, x.cosine_table + SAMPLER_TABLE_LENGTH);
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
    h.runtime().set_sampling_rate(48000.0f);
    expect_table_for(512);
    h.runtime().set_vector_size(128);
    // The overlap of 8 from the first message still holds, so N = 128 × 8 = 1024.
    expect_table_for(1024);
    h.runtime().set_vector_size(64);
    h.send(Message::named("overlap", {4.0}));
    EXPECT_EQ(std::vector<float>(x.cosine_table, x.cosine_table + SAMPLER_TABLE_LENGTH), at_256);
}

TEST(SamplerReinitialisation, SizeOfZeroOrLessIsIgnored) {
    // A bare "size" reaches the object as 0, so it takes the same path as the explicit zero.
    for (const Message &m :
         {Message::named("size", {0.0}), Message::named("size", {-5.0}), Message::named("size")}) {
        ObjectHarness h = make({store_ms(10)});
        record_noise(h);
        const auto &x = h.record<SamplerObject>();
        const std::vector<float> recorded = frame(x, 5);
        ASSERT_TRUE(h.send(m));
        EXPECT_EQ(x.frame_count, 10);
        EXPECT_EQ(x.nothing_recorded, 0);
        EXPECT_EQ(frame(x, 5), recorded);
        EXPECT_TRUE(h.console().lines().empty());
    }
    ObjectHarness h = make();
    h.send(Message::named("size", {std::int32_t{2000}}));
    EXPECT_EQ(h.record<SamplerObject>().frame_count, 1378);  // 2 s at 64 / 44100 s per frame
}

}  // namespace
}  // namespace tamberlyn::testing
