// Test signals and measures on them. Every generator is deterministic: the
// same arguments give the same samples, bit for bit, on every run.
#ifndef TAMBERLYN_TESTS_SUPPORT_SIGNALS_H
#define TAMBERLYN_TESTS_SUPPORT_SIGNALS_H

#include <cstddef>
#include <span>
#include <vector>

namespace tamberlyn::testing {

// ---- generators

// `length` samples of amplitude × sin(2π · frequency · n / sampling_rate),
// frequency and sampling rate in Hz. The phase of each sample is computed
// from n in double precision (no accumulated phase), then rounded to float.
std::vector<float> sine(std::size_t length, double frequency, double amplitude, double sampling_rate);

// `length` samples drawn uniformly from [−amplitude, amplitude) by a
// std::mt19937 seeded with `seed` through std::uniform_real_distribution<float>.
std::vector<float> noise(std::size_t length, unsigned seed, float amplitude);

// `length` zeros but `value` at `index` (index < length).
std::vector<float> impulse(std::size_t length, std::size_t index, float value);

// `length` samples alternating 1, −1, 1, … from index 0.
std::vector<float> alternating(std::size_t length);

// The real FFT's packed spectrum of a unit impulse at 0, for an even size n:
// [0] = DC, [1] = Nyquist, then (re, im) of bins 1 … n/2 − 1; every real
// part is 1, every imaginary part 0.
std::vector<float> packed_impulse_spectrum(std::size_t n);

// ---- pieces

// Samples [from, to) of `samples` (from ≤ to ≤ size).
std::vector<float> slice(std::span<const float> samples, std::size_t from, std::size_t to);
// The last `count` samples (count ≤ size).
std::vector<float> tail(std::span<const float> samples, std::size_t count);

// ---- measures

// Root mean square, summed in double; the span must not be empty.
double rms(std::span<const float> samples);

// Amplitude of the component at `frequency` Hz in the last `length` samples
// (length ≤ size, > 0): 2 |Σ x[n] e^(−2πi · frequency · n / sampling_rate)| / length,
// unwindowed, n counted from the start of `samples`. Exact for a sinusoid
// whole periods long; others leak.
double amplitude_at(std::span<const float> samples, double frequency, double sampling_rate,
                    std::size_t length);

// True if every sample is 0 (either sign) / every sample is finite.
bool all_zero(std::span<const float> samples);
bool all_finite(std::span<const float> samples);

}  // namespace tamberlyn::testing

#endif
