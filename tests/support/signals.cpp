/*
 * Builds test signals as float vectors and reduces sample spans to one number or a yes/no answer.
 * The functions share no state; noise seeds its own generator on each call. The measures sum in
 * double, which keeps float rounding from building up over long spans.
 */
#include "tests/support/signals.h"

#include <cmath>
#include <complex>
#include <random>

namespace tamberlyn::testing {
namespace {

constexpr double two_pi = 6.283185307179586;

}  // namespace

std::vector<float> sine(std::size_t length, double frequency, double amplitude, double sampling_rate) {
    std::vector<float> samples(length);
    for (std::size_t n = 0; n < length; ++n)
        samples[n] = static_cast<float>(
            amplitude * std::sin(two_pi * frequency * static_cast<double>(n) / sampling_rate));
    return samples;
}

std::vector<float> noise(std::size_t length, unsigned seed, float amplitude) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> sample(-amplitude, amplitude);
    std::vector<float> samples(length);
    // Samples are drawn in order, so a shorter call with the same seed and amplitude gives the
    // beginning of a longer one.
    for (float &s : samples) s = sample(generator);
    return samples;
}

std::vector<float> impulse(std::size_t length, std::size_t index, float value) {
    std::vector<float> samples(length, 0.0f);
    samples[index] = value;
    return samples;
}

std::vector<float> alternating(std::size_t length) {
    std::vector<float> samples(length);
    for (std::size_t n = 0; n < length; ++n) samples[n] = n % 2 == 0 ? 1.0f : -1.0f;
    return samples;
}

std::vector<float> packed_impulse_spectrum(std::size_t n) {
    std::vector<float> packed(n, 1.0f);
    // Starts at k = 1 so that slot 1, the Nyquist value, keeps its 1. For n = 8, slots 3, 5 and 7
    // are cleared.
    for (std::size_t k = 1; k < n / 2; ++k) packed[2 * k + 1] = 0.0f;
    return packed;
}

std::vector<float> slice(std::span<const float> samples, std::size_t from, std::size_t to) {
    return {samples.begin() + static_cast<long>(from), samples.begin() + static_cast<long>(to)};
}

std::vector<float> tail(std::span<const float> samples, std::size_t count) {
    return slice(samples, samples.size() - count, samples.size());
}

double rms(std::span<const float> samples) {
    double sum = 0.0;
    for (float sample : samples) sum += static_cast<double>(sample) * sample;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

double amplitude_at(std::span<const float> samples, double frequency, double sampling_rate,
                    std::size_t length) {
    std::complex<double> sum = 0.0;
    for (std::size_t n = samples.size() - length; n < samples.size(); ++n)
        sum += static_cast<double>(samples[n]) *
               std::polar(1.0, -two_pi * frequency * static_cast<double>(n) / sampling_rate);
    // Over whole periods, a sine of amplitude A between DC and Nyquist sums to magnitude A ·
    // length / 2, hence the factor 2: 0.5 over 100 samples gives 25, then 2 · 25 / 100 = 0.5.
    return 2.0 * std::abs(sum) / static_cast<double>(length);
}

// A NaN compares unequal to 0, so it gives false; an empty span gives true.
bool all_zero(std::span<const float> samples) {
    for (float sample : samples)
        if (sample != 0.0f) return false;
    return true;
}

bool all_finite(std::span<const float> samples) {
    for (float sample : samples)
        if (!std::isfinite(sample)) return false;
    return true;
}

}  // namespace tamberlyn::testing
