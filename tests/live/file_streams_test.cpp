// The streams between files and the real-time thread: nothing lost while the
// rings have room, and a late source or a slow sink counted, never hidden.
#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "host/jack/file_streams.h"

namespace tamberlyn::jack {
namespace {

// A source counting up from 0 on channel 0, down from 0 on channel 1.
struct Counter {
    float next = 0;
    void operator()(std::span<float *const> channels, std::int64_t frames) {
        for (std::int64_t i = 0; i < frames; ++i, ++next) {
            channels[0][i] = next;
            channels[1][i] = -next;
        }
    }
};

TEST(FileStreams, InputDeliversEveryFrameInOrderThenCountsWhatWasLate) {
    InputStream stream(2, 1000, Counter{});
    stream.refill();
    std::vector<float> left(600), right(600);
    std::vector<float *> channels = {left.data(), right.data()};
    stream.pull(channels, 600);
    EXPECT_EQ(left[599], 599.0f);
    EXPECT_EQ(right[599], -599.0f);
    EXPECT_EQ(stream.missed(), 0);
    stream.pull(channels, 600);  // the ring held 1000 or a little more: the rest is late
    EXPECT_EQ(left[0], 600.0f);
    EXPECT_GT(stream.missed(), 0);
    EXPECT_EQ(left[599], 0.0f);
    EXPECT_EQ(right[599], 0.0f);
    stream.refill();
    stream.pull(channels, 1);
    EXPECT_EQ(left[0],
              600.0f + static_cast<float>(600 - stream.missed()));  // the source goes on where it was
}

TEST(FileStreams, OutputRefusesAWholePeriodWhenFullAndTheThreadDrainsTheRestOnStop) {
    std::vector<float> sunk;
    OutputStream stream(1, 256, [&](std::span<const float *const> channels, std::int64_t frames) {
        sunk.insert(sunk.end(), channels[0], channels[0] + frames);
    });
    std::vector<float> period(100);
    std::iota(period.begin(), period.end(), 0.0f);
    const std::vector<const float *> channels = {period.data()};
    while (stream.dropped() == 0) stream.push(channels, 100);
    EXPECT_EQ(stream.dropped(), 100);
    StreamThread thread({}, {&stream});
    thread.start();
    thread.stop();
    ASSERT_FALSE(thread.failed());
    ASSERT_EQ(sunk.size() % 100, 0u);
    ASSERT_GE(sunk.size(), 200u);
    for (std::size_t i = 0; i < sunk.size(); ++i) ASSERT_EQ(sunk[i], static_cast<float>(i % 100)) << i;
}

TEST(FileStreams, AFailingSinkIsReportedAndTheHealthyOnesStillGetEveryFrame) {
    int failing_calls = 0;
    OutputStream failing(1, 64, [&](std::span<const float *const>, std::int64_t) {
        ++failing_calls;
        throw std::runtime_error("disk full");
    });
    std::vector<float> sunk;
    OutputStream healthy(1, 64, [&](std::span<const float *const> channels, std::int64_t frames) {
        sunk.insert(sunk.end(), channels[0], channels[0] + frames);
    });
    std::vector<float> period(8);
    std::iota(period.begin(), period.end(), 1.0f);
    const std::vector<const float *> channels = {period.data()};
    failing.push(channels, 8);
    healthy.push(channels, 8);
    StreamThread thread({}, {&failing, &healthy});
    thread.start();
    while (!thread.failed()) std::this_thread::yield();
    // Pushed after the failure: still reaches the healthy sink.
    failing.push(channels, 8);
    healthy.push(channels, 8);
    thread.stop();
    EXPECT_EQ(thread.failure(), "disk full");
    EXPECT_EQ(failing_calls, 1);
    ASSERT_EQ(sunk.size(), 16u);
    EXPECT_EQ(sunk[15], 8.0f);
}

}  // namespace
}  // namespace tamberlyn::jack
