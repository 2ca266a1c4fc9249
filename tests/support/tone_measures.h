// Measures of a played-back tone at 44.1 kHz, shared by the sampler's tests
// and its playback-quality benchmark (bench/sampler_quality.cpp): level,
// steadiness, the level and frequency of one component, and the envelope of
// the vowel both play. Standard library only.
#ifndef TAMBERLYN_TESTS_SUPPORT_TONE_MEASURES_H
#define TAMBERLYN_TESTS_SUPPORT_TONE_MEASURES_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace tamberlyn::testing {

constexpr double rate = 44100.0;
constexpr double pi = 3.141592653589793;
constexpr std::size_t block = 8192;  // samples of each analysis stretch

// A vowel's envelope at f Hz: two-pole resonances at 730, 1090 and 2440 Hz
// (bandwidths 90, 110 and 170 Hz, peak levels 1, 0.5 and 0.25) in parallel.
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

// Largest minus smallest level of the 100 ms blocks, in dB.
inline double swing(const std::vector<float> &s) {
    const auto length = static_cast<std::size_t>(0.1 * rate);
    double lo = 1e300, hi = -1e300;
    for (std::size_t at = 0; at + length <= s.size(); at += length) {
        const double level = db(rms(s.data() + at, length) + 1e-12);
        lo = std::min(lo, level);
        hi = std::max(hi, level);
    }
    return hi - lo;
}

// The Hann-windowed component at f Hz of the stretch of `block` samples
// starting at `at`, as an amplitude.
inline std::complex<double> component(const std::vector<float> &s, std::size_t at, double f) {
    std::complex<double> sum = 0, turn = 1;
    const std::complex<double> step = std::polar(1.0, -2 * pi * f / rate);
    for (std::size_t n = 0; n < block; ++n, turn *= step)
        sum += s[at + n] * (0.5 - 0.5 * std::cos(2 * pi * static_cast<double>(n) / block)) * turn;
    return sum * (4.0 / block);
}

// Level of the component at f Hz (amplitude, as a power average over the
// stretches); 0 for a signal shorter than one stretch.
inline double level_at(const std::vector<float> &s, double f) {
    double power = 0;
    int count = 0;
    for (std::size_t at = 0; at + block <= s.size(); at += block, ++count)
        power += std::norm(component(s, at, f));
    return count ? std::sqrt(power / count) : 0;
}

// The frequency near `guess` Hz, from the phase advance of that component
// between stretches 2048 samples apart, refined once: the median over the
// stretches; 0 for a signal too short for one.
inline double frequency_near(const std::vector<float> &s, double guess) {
    constexpr std::size_t lag = 2048;
    std::vector<double> estimates;
    for (std::size_t at = 0; at + block + lag <= s.size(); at += block) {
        double f = guess;
        for (int pass = 0; pass < 2; ++pass) {
            const std::complex<double> a = component(s, at, f), b = component(s, at + lag, f);
            if (std::abs(a) < 1e-9 || std::abs(b) < 1e-9) break;
            f += std::remainder(std::arg(b / a) - 2 * pi * f * lag / rate, 2 * pi) * rate / (2 * pi * lag);
        }
        estimates.push_back(f);
    }
    if (estimates.empty()) return 0;
    std::nth_element(estimates.begin(), estimates.begin() + static_cast<long>(estimates.size() / 2),
                     estimates.end());
    return estimates[estimates.size() / 2];
}

}  // namespace tamberlyn::testing

#endif
