// Tones to record into quellory~ and measures of what it plays back: level,
// the level and frequency of one component, and steadiness.
#ifndef TAMBERLYN_TESTS_OBJECTS_SAMPLER_TONE_H
#define TAMBERLYN_TESTS_OBJECTS_SAMPLER_TONE_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace tamberlyn::testing {

constexpr double rate = 44100.0;
constexpr double pi = 3.141592653589793;
constexpr std::size_t block = 8192;  // samples of each analysis stretch

using Samples = std::vector<float>;

// Sum of harmonics k = 1 … count of `fundamental`, amplitude gain(k · fundamental) · scale.
template <class Gain>
Samples harmonics(double fundamental, int count, std::size_t length, Gain gain) {
    Samples s(length);
    for (int k = 1; k <= count; ++k)
        for (std::size_t n = 0; n < length; ++n)
            s[n] +=
                static_cast<float>(gain(k * fundamental) * std::cos(2 * pi * k * fundamental * n / rate + k));
    return s;
}

// The 220 Hz tone of 8 partials with amplitudes 0.25 / k.
inline Samples tone(std::size_t length) {
    return harmonics(220, 8, length, [](double f) { return 0.25 * 220 / f; });
}

// A vowel's envelope: resonances at 730, 1090 and 2440 Hz in parallel.
inline double vowel_envelope(double f) {
    const double formants[3][3] = {{730, 90, 1.0}, {1090, 110, 0.5}, {2440, 170, 0.25}};
    std::complex<double> sum = 0;
    for (const auto &[centre, width, level] : formants)
        sum += level * width * centre / (centre * centre - f * f + std::complex<double>(0, f * width));
    return std::abs(sum);
}

inline double db(double ratio) { return 20 * std::log10(ratio); }

inline double rms(const float *s, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
    return std::sqrt(sum / static_cast<double>(n));
}

// The Hann-windowed component at f Hz of the stretch starting at `at`, as an amplitude.
inline std::complex<double> component(const Samples &s, std::size_t at, double f) {
    std::complex<double> sum = 0, turn = 1;
    const std::complex<double> step = std::polar(1.0, -2 * pi * f / rate);
    for (std::size_t n = 0; n < block; ++n, turn *= step)
        sum += s[at + n] * (0.5 - 0.5 * std::cos(2 * pi * n / block)) * turn;
    return sum * (4.0 / block);
}

inline double level_at(const Samples &s, double f) {
    double power = 0;
    int count = 0;
    for (std::size_t at = 0; at + block <= s.size(); at += block, ++count)
        power += std::norm(component(s, at, f));
    return std::sqrt(power / count);
}

// The frequency near `guess`, from the component's phase advance over 2048 samples.
inline double frequency_near(const Samples &s, double guess) {
    constexpr std::size_t lag = 2048;
    double f = guess;
    for (int pass = 0; pass < 2; ++pass) {
        const double advance = std::arg(component(s, lag, f) / component(s, 0, f));
        f += std::remainder(advance - 2 * pi * f * lag / rate, 2 * pi) * rate / (2 * pi * lag);
    }
    return f;
}

// Largest minus smallest level of the 100 ms blocks, in dB.
inline double swing(const Samples &s) {
    const auto length = static_cast<std::size_t>(0.1 * rate);
    double lo = 1e9, hi = -1e9;
    for (std::size_t at = 0; at + length <= s.size(); at += length) {
        const double level = db(rms(s.data() + at, length) + 1e-12);
        lo = std::min(lo, level);
        hi = std::max(hi, level);
    }
    return hi - lo;
}

}  // namespace tamberlyn::testing

#endif
