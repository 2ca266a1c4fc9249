// The sources' sample loops: every form this processor runs gives the plain
// form's bits, over the cycle's folding points and odd lengths.
#include "host/builtins/source_forms.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "toolkit/cpu_features.h"

namespace tamberlyn::builtins {
namespace {

// The bits of each sample, so that a sign of zero or a last-place step shows.
std::vector<uint32_t> bits(const std::vector<float> &samples) {
    std::vector<uint32_t> out;
    for (float s : samples) out.push_back(std::bit_cast<uint32_t>(s));
    return out;
}

struct SourceForm {
    const char *name;
    decltype(&write_sines_plain) sines;
    decltype(&write_noise_plain) noise;
    int (*runs_here)();
};

int everywhere() { return 1; }

const SourceForm kForms[] = {
#if defined(__x86_64__)
    {"AVX-512", write_sines_avx512, write_noise_avx512, cpu_has_avx512},
#endif
    {"plain", write_sines_plain, write_noise_plain, everywhere},
};

// Lengths around the registers' eight lanes, and none.
const int32_t kCounts[] = {0, 1, 7, 8, 9, 63, 64, 101};

TEST(SourceForms, SinesMatchThePlainFormBitForBit) {
    // The fold's branch points and their neighbours, the ends, then random phases.
    std::vector<double> phases = {0.0, 1.0, 0.25, 0.5, 0.75, 1e-300, 0x1p-60, 0.125, 0.375, 0.625, 0.875};
    for (double point : {0.25, 0.5, 0.75}) {
        phases.push_back(std::nextafter(point, 0.0));
        phases.push_back(std::nextafter(point, 1.0));
    }
    std::mt19937_64 generator(3);
    std::uniform_real_distribution<double> phase(0.0, 1.0);
    while (phases.size() < 101) phases.push_back(phase(generator));
    for (const SourceForm &form : kForms) {
        if (!form.runs_here()) continue;
        for (const int32_t count : kCounts) {
            for (const double amplitude : {0.75, -1.0}) {
                std::vector<float> expected(static_cast<size_t>(count), 9.0f), got = expected;
                write_sines_plain(phases.data(), count, amplitude, expected.data());
                form.sines(phases.data(), count, amplitude, got.data());
                EXPECT_EQ(bits(got), bits(expected)) << form.name << ", " << count << " samples";
            }
        }
    }
}

TEST(SourceForms, NoiseMatchesThePlainFormAndLeavesTheSameState) {
    for (const SourceForm &form : kForms) {
        if (!form.runs_here()) continue;
        for (const uint64_t seed : {uint64_t{0}, uint64_t{7}, ~uint64_t{0} - 3}) {
            for (const int32_t count : kCounts) {
                uint64_t plain_state = seed, form_state = seed;
                std::vector<float> expected(static_cast<size_t>(count), 9.0f), got = expected;
                write_noise_plain(&plain_state, count, 0.5f / 8388608.0f, expected.data());
                form.noise(&form_state, count, 0.5f / 8388608.0f, got.data());
                EXPECT_EQ(bits(got), bits(expected)) << form.name << ", seed " << seed << ", " << count;
                EXPECT_EQ(form_state, plain_state) << form.name << ", seed " << seed << ", " << count;
            }
        }
    }
}

// The plain form is the generator itself: state advanced by the step, then mixed.
TEST(SourceForms, PlainNoiseIsTheMixedStateSequence) {
    uint64_t state = 11;
    std::vector<float> samples(3);
    write_noise_plain(&state, 3, 1.0f, samples.data());
    for (int i = 0; i < 3; ++i) {
        const uint64_t z = mixed(11 + noise_step * static_cast<uint64_t>(i + 1));
        EXPECT_EQ(samples[static_cast<size_t>(i)],
                  static_cast<float>(static_cast<int32_t>(z >> 40) - 8388608));
    }
    EXPECT_EQ(state, 11 + 3 * noise_step);
}

}  // namespace
}  // namespace tamberlyn::builtins
