// quellory~ and the host's "dsp": an unchanged rate and vector size keep the
// store, a changed one rebuilds it and says so when a recording is lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/objects/sampler_support.h"

namespace tamberlyn::testing {
namespace {

const auto *const loading_lines = ::testing::AddGlobalTestEnvironment(new LoadingLines);

constexpr float rate = 44100.0f;

TEST(SamplerDsp, UnchangedRateAndVectorSizeKeepTheStoreAndUpdateTheConnections) {
    ObjectHarness h = make({store_ms(10)}, {.sampling_rate = rate, .signal_inlets = {0, 1}});
    auto &x = h.record<SamplerObject>();
    record_noise(h);
    EXPECT_EQ(x.increment_connected, 1);
    EXPECT_EQ(x.position_connected, 0);
    EXPECT_EQ(x.transposition_connected, 0);
    const std::vector<float> recorded = frame(x, 9);
    // A second instance feeding inlets 2 and 3 makes the host rebuild its chain.
    Runtime &runtime = h.runtime();
    const InstanceId source = runtime.create("quellory~");
    runtime.connect(source, 0, h.id(), 2);
    runtime.connect(source, 1, h.id(), 3);
    EXPECT_EQ(x.position_connected, 1);
    EXPECT_EQ(x.transposition_connected, 1);
    runtime.disconnect(source, 0, h.id(), 2);
    EXPECT_EQ(x.position_connected, 0);
    EXPECT_EQ(frame(x, 9), recorded);
    EXPECT_EQ(x.nothing_recorded, 0);
}

TEST(SamplerDsp, ChangedRateOrVectorSizeReinitialises) {
    struct Case {
        float sampling_rate;
        int vector_size;
        int frame_count;
        int fft_size;
    };
    const Case cases[] = {
        {48000.0f, 64, 750, 256}, {44100.0f, 128, 344, 512}, {22050.7f, 64, 344, 256},  // truncated to 22050
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sampling_rate);
        ObjectHarness h = make();
        auto &x = h.record<SamplerObject>();
        h.send(Message::bang());
        h.run({noise(64 * 5, 7, 0.5f)}, 5);
        ASSERT_EQ(x.frames_recorded, 5);
        h.runtime().set_sampling_rate(c.sampling_rate);
        h.runtime().set_vector_size(c.vector_size);
        EXPECT_EQ(x.sampling_rate, static_cast<int>(c.sampling_rate));
        EXPECT_EQ(x.vector_size, c.vector_size);
        EXPECT_EQ(x.vector_size_float, static_cast<float>(c.vector_size));
        EXPECT_EQ(x.frame_count, c.frame_count);
        EXPECT_EQ(x.fft_size, c.fft_size);
        EXPECT_EQ(x.pitch_base, 8192.0f / static_cast<float>(x.sampling_rate));
        EXPECT_EQ(x.recording, 0);
        EXPECT_EQ(frame(x, 2), std::vector<float>(c.fft_size + 2, 0.0f));
        EXPECT_EQ(x.busy, 0);
    }
}

// A change of rate or vector size rebuilds the store: one console line says
// so when it held recorded frames, none when there was nothing to lose.
TEST(SamplerDsp, DiscardingARecordingPostsOneLine) {
    const std::string discarded = "quellory~: the recording is discarded, since the vector size or "
                                  "sampling rate changed (now ";
    struct Case {
        const char *name;
        void (*before)(ObjectHarness &);  // what the store holds before the change
        float sampling_rate;
        int vector_size;
        std::string line;  // empty: no line
    };
    const auto record = [](ObjectHarness &h) { record_noise(h); };
    const Case cases[] = {
        {"RecordingThenVectorSize", record, rate, 128, discarded + "128 at 44100 Hz)"},
        {"RecordingThenRate", record, 48000.0f, 64, discarded + "64 at 48000 Hz)"},
        {"PartOfARecording",
         [](ObjectHarness &h) {
             h.send(Message::bang());
             h.run({noise(64 * 3, 7, 0.5f)}, 3);
         },
         rate, 32, discarded + "32 at 44100 Hz)"},
        {"FramesKeptByWinfac",
         [](ObjectHarness &h) {
             record_noise(h);
             h.send(Message::named("winfac", {2.0}));
         },
         rate, 128, discarded + "128 at 44100 Hz)"},
        {"NothingRecorded", [](ObjectHarness &) {}, rate, 128, ""},
        {"BangWithoutAVector", [](ObjectHarness &h) { h.send(Message::bang()); }, rate, 128, ""},
        {"StoreAlreadyRebuiltBySize",
         [](ObjectHarness &h) {
             record_noise(h);
             h.send(Message::named("size", {store_ms(12)}));
         },
         rate, 128, ""},
        {"SameRateAndSize", record, rate, 64, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ObjectHarness h = make({store_ms(10)});
        auto &x = h.record<SamplerObject>();
        c.before(h);
        h.console().clear();
        h.runtime().set_sampling_rate(c.sampling_rate);
        h.runtime().set_vector_size(c.vector_size);
        if (c.line.empty()) {
            EXPECT_TRUE(h.console().lines().empty());
        } else {
            EXPECT_EQ(h.console().lines(), (std::vector<ConsoleLine>{{LineKind::post, c.line}}));
            EXPECT_EQ(frame(x, 1), std::vector<float>(x.fft_size + 2, 0.0f));
            // Nothing is left to discard at the next change.
            h.console().clear();
            h.runtime().set_vector_size(256);
            EXPECT_TRUE(h.console().lines().empty());
        }
    }
}

// The stored rate is the truncated host rate, so a fractional host rate
// matches it and a rebuilt chain keeps the recording.
TEST(SamplerDsp, FractionalHostRateKeepsTheStore) {
    ObjectHarness h = make({store_ms(10)}, {.sampling_rate = 44100.5f});
    auto &x = h.record<SamplerObject>();
    EXPECT_EQ(x.sampling_rate, 44100);
    record_noise(h);
    const std::vector<float> recorded = frame(x, 4);
    h.runtime().set_sampling_rate(44100.9f);
    EXPECT_EQ(x.sampling_rate, 44100);
    EXPECT_EQ(x.nothing_recorded, 0);
    EXPECT_EQ(frame(x, 4), recorded);
}

}  // namespace
}  // namespace tamberlyn::testing
