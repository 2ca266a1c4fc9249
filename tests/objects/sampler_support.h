// quellory~ instances and their frame store, shared by the sampler's tests.
#ifndef TAMBERLYN_TESTS_OBJECTS_SAMPLER_SUPPORT_H
#define TAMBERLYN_TESTS_OBJECTS_SAMPLER_SUPPORT_H

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "objects/sampler/sampler.h"
#include "tests/support/object_harness.h"
#include "tests/support/signals.h"

namespace tamberlyn::testing {

// Loads quellory~ once in a test process before any test, keeping the lines
// of loading (the banner) apart from every test's console. A test program
// registers it with ::testing::AddGlobalTestEnvironment.
class LoadingLines : public ::testing::Environment {
public:
    void SetUp() override {
        auto console = std::make_shared<CapturedConsole>();
        RuntimeOptions options;
        options.console = console;
        Runtime runtime(options);
        runtime.load_class("quellory~");
        lines = console->lines();
    }
    static inline std::vector<ConsoleLine> lines;  // posted while loading
};

// A quellory~ driven through the runtime; throws RuntimeError if creation fails.
inline ObjectHarness make(std::vector<Value> arguments = {}, HarnessOptions options = {}) {
    return ObjectHarness("quellory~", std::move(arguments), std::move(options));
}

// A store length in milliseconds that holds exactly `frames` vectors of
// `vector_size` samples at `sampling_rate` Hz.
inline double store_ms(int frames, int vector_size = 64, double sampling_rate = 44100.0) {
    return (frames + 0.5) * vector_size / sampling_rate * 1000.0;
}

// Stored frame `index` (0 ≤ index < frame_count): fft_size + 2 floats.
inline std::vector<float> frame(const SamplerObject &x, int index) {
    const float *f = x.frames[index];
    return {f, f + x.fft_size + 2};
}

// Records noise (seed 7, amplitude 0.5) into the whole store and runs the
// vector that finds it full.
inline void record_noise(ObjectHarness &h) {
    const auto &x = h.record<SamplerObject>();
    h.send(Message::bang());
    const long vectors = x.frame_count + 1;
    h.run({noise(static_cast<std::size_t>(vectors * x.vector_size), 7, 0.5f)}, vectors);
    ASSERT_EQ(x.recording, 0);
    ASSERT_EQ(x.frames_recorded, x.frame_count);
}

// Records 16 vectors of noise (seed 7, amplitude 0.5) into a store of 16
// frames, sends speed 0.5, transposition 1.5 and then messages, and returns
// the next 40 vectors played: with every playback switch off, the default
// playback.
inline std::vector<float> played_after(const std::vector<Message> &messages) {
    ObjectHarness h = make({store_ms(16)});
    h.send(Message::bang());
    h.run({noise(static_cast<std::size_t>(20 * 64), 7, 0.5f)}, 17);
    h.send(Message::number_float(1, 0.5));
    h.send(Message::number_float(3, 1.5));
    for (const Message &m : messages) h.send(m);
    return h.run({}, 40)[0];
}

}  // namespace tamberlyn::testing

#endif
