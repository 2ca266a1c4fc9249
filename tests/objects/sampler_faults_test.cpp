// quellory~'s sizing faults: tiny and huge stores, a store that cannot be
// had at creation, vector sizes beyond the FFT size or of zero.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/objects/sampler_support.h"

// The huge-store cases make allocations fail; under the address sanitizer a
// failed allocation must return null as it does without it.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace tamberlyn::testing {
namespace {

const auto *const loading_lines = ::testing::AddGlobalTestEnvironment(new LoadingLines);

constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(SamplerFaults, AStoreShorterThanOneVectorKeepsOneFrame) {
    for (const std::vector<Value> &arguments : {std::vector<Value>{1.0}, std::vector<Value>{0.01}}) {
        ObjectHarness h = make(arguments);
        auto &x = h.record<SamplerObject>();
        EXPECT_EQ(x.frame_count, 1);
        h.send(Message::bang());
        const auto out = h.run({noise(64 * 6, 7, 0.5f)}, 6);
        EXPECT_EQ(out[1][0], 0.0f);   // frame 0 recorded
        EXPECT_EQ(out[1][64], 1.0f);  // store full
        EXPECT_EQ(x.recording, 0);
        EXPECT_EQ(x.read_location, 0.0f);  // playback wraps within the one frame
        EXPECT_EQ(x.playback_channel[10], frame(x, 0)[10]);
        for (float sample : out[0]) ASSERT_TRUE(std::isfinite(sample));
    }
    ObjectHarness h = make({store_ms(10)});
    h.send(Message::named("size", {0.5}));
    EXPECT_EQ(h.record<SamplerObject>().frame_count, 1);
}

// A store the frame count or the memory cannot hold: "memory error", silence
// until a later size succeeds, and nothing released that was not allocated.
TEST(SamplerFaults, AStoreTooLargeReportsAMemoryErrorAndStaysSilent) {
    const double sizes[] = {
        1e12,   // more frames than a count holds
        2.9e9,  // two billion frames: terabytes
        infinity,
    };
    for (double size : sizes) {
        SCOPED_TRACE(size);
        ObjectHarness h = make({store_ms(10)}, {.signal_inlets = {0, 1}});
        auto &x = h.record<SamplerObject>();
        record_noise(h);
        h.console().clear();
        ASSERT_TRUE(h.send(Message::named("size", {size})));
        EXPECT_EQ(h.console().lines(), (std::vector<ConsoleLine>{{LineKind::error, "memory error"}}));
        EXPECT_EQ(x.busy, 1);
        EXPECT_EQ(x.frames, nullptr);
        EXPECT_EQ(x.frame_count, 0);
        h.send(Message::bang());
        const auto out = h.run({noise(64 * 3, 7, 0.5f), std::vector<float>(64 * 3, 1.0f)}, 3);
        EXPECT_EQ(out[0], std::vector<float>(64 * 3, 0.0f));
        EXPECT_EQ(out[1], std::vector<float>(64 * 3, 1.0f));  // the last sync value

        h.console().clear();
        h.send(Message::named("size", {store_ms(20)}));
        EXPECT_EQ(h.console().texts(), std::vector<std::string>{"free: null memory"});
        EXPECT_EQ(x.busy, 0);
        EXPECT_EQ(x.frame_count, 20);
        h.send(Message::bang());
        h.run({noise(64 * 2, 7, 0.5f)}, 2);
        EXPECT_EQ(x.frames_recorded, 2);
    }
}

TEST(SamplerFaults, AStoreThatCannotBeHadAtCreationRefusesTheObject) {
    for (double size : {1e12, infinity}) {
        SCOPED_TRACE(size);
        auto console = std::make_shared<CapturedConsole>();
        Runtime runtime({.console = console});
        const std::vector<Value> arguments{size};
        EXPECT_THAT(
            [&] { runtime.create("quellory~", arguments); },
            ::testing::ThrowsMessage<RuntimeError>(::testing::HasSubstr("could not create the object")));
        // What it never had is not reported as a null buffer met while releasing.
        EXPECT_TRUE(console->contains("memory error"));
        EXPECT_FALSE(console->contains("free: null memory"));
    }
}

// The host never runs vectors this long, so the routines are called directly.
TEST(SamplerFaults, AVectorSizeBeyondTheLargestFftIsReportedAndSilent) {
    ObjectHarness h = make({100.0});
    auto &x = h.record<SamplerObject>();
    h.console().clear();

    constexpr int vector_size = 32768;
    x.vector_size = vector_size;
    x.vector_size_float = static_cast<float>(vector_size);
    h.runtime().call_as_host([&] { sampler_init(&x, SAMPLER_INIT_RESIZE); });
    EXPECT_EQ(h.console().texts(),
              (std::vector<std::string>{
                  "quellory~: N set to maximum FFT size of 16384",
                  "quellory~: Nw set to maximum window size of 65536",
                  "quellory~: vector size 32768 exceeds the maximum FFT size of 16384; output is "
                  "silent"}));
    EXPECT_EQ(x.busy, 1);

    std::vector<float> input(vector_size, 0.5f), controls(vector_size, 1.0f);
    std::vector<float> output(vector_size, 1.0f), sync(vector_size, 1.0f);
    DspWord words[9] = {0,
                        reinterpret_cast<DspWord>(&x),
                        reinterpret_cast<DspWord>(input.data()),
                        reinterpret_cast<DspWord>(controls.data()),
                        reinterpret_cast<DspWord>(controls.data()),
                        reinterpret_cast<DspWord>(controls.data()),
                        reinterpret_cast<DspWord>(output.data()),
                        reinterpret_cast<DspWord>(sync.data()),
                        vector_size};
    x.recording = 1;
    EXPECT_EQ(sampler_perform(words), words + 9);
    EXPECT_EQ(output, std::vector<float>(vector_size, 0.0f));
    EXPECT_EQ(sync, std::vector<float>(vector_size, 0.0f));

    x.vector_size = 64;
    x.vector_size_float = 64.0f;
    h.runtime().call_as_host([&] { sampler_init(&x, SAMPLER_INIT_RESIZE); });
    EXPECT_EQ(x.busy, 0);
}

TEST(SamplerFaults, ZeroVectorSizeFloatIsReportedAndSilent) {
    ObjectHarness h = make({100.0});
    auto &x = h.record<SamplerObject>();
    h.console().clear();
    x.vector_size_float = 0.0f;
    h.runtime().call_as_host([&] { sampler_init(&x, SAMPLER_INIT_RESIZE); });
    EXPECT_EQ(h.console().texts(),
              std::vector<std::string>{"zero vector size - something is really screwed up here!"});
    EXPECT_EQ(x.busy, 1);
    x.vector_size_float = 64.0f;
    h.runtime().call_as_host([&] { sampler_init(&x, SAMPLER_INIT_RESIZE); });
    EXPECT_EQ(x.busy, 0);
}

}  // namespace
}  // namespace tamberlyn::testing
