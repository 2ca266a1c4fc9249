// Tones to record into quellory~; the measures of what it plays back are in
// tests/support/tone_measures.h.
#ifndef TAMBERLYN_TESTS_OBJECTS_SAMPLER_TONE_H
#define TAMBERLYN_TESTS_OBJECTS_SAMPLER_TONE_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "tests/support/tone_measures.h"

namespace tamberlyn::testing {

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

}  // namespace tamberlyn::testing

#endif
