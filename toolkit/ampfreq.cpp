// Phase-vocoder analysis of packed spectra and the table-lookup oscillator bank.
#include "toolkit/ampfreq.h"

#include <cmath>

namespace {

// The collection's stored constants; 2π is rounded to ten decimals, so it is not exactly twice π.
constexpr double kTwoPi = 6.2831853072;
constexpr double kPi = 3.141592653589793;

// Wraps p into [0, length) in bounded time. One subtraction or addition of
// length wraps every p in [−length, 2·length), as increments below the table
// length give; fmod reduces what is left, whatever its size. A sum that rounds
// up to length itself, and a NaN, become 0.
double wrap_position(double p, double length) {
    if (p >= length) {
        p -= length;
        if (p >= length) p = std::fmod(p, length);
    } else if (p < 0) {
        p += length;
        if (p < 0) p = std::fmod(p, length) + length;
    }
    return p < length ? p : 0;
}

// The 32-bit position to keep for the next call: rounding p may give length itself, which is 0.
float stored_position(double p, double length) {
    const float stored = static_cast<float>(p);
    return stored < length ? stored : 0.0f;
}

}  // namespace

extern "C" void convert_to_ampfreq(const float *spectrum, float *frame, int32_t half,
                                   float *last_phase, float fundamental, float factor) {
    for (int32_t k = 0; k <= half; ++k) {
        const double re = k < half ? spectrum[2 * k] : spectrum[1];
        const double im = k == 0 || k == half ? 0.0 : spectrum[2 * k + 1];
        const double amp = std::hypot(re, im);
        frame[2 * k] = static_cast<float>(amp);
        double d = 0;
        if (amp != 0) {
            const double phase = -std::atan2(im, re);
            d = phase - last_phase[k];
            last_phase[k] = static_cast<float>(phase);
            while (d > kPi) d -= kTwoPi;
            while (d < -kPi) d += kTwoPi;
        }
        frame[2 * k + 1] = static_cast<float>(k * static_cast<double>(fundamental) + d * factor);
    }
}

extern "C" void oscillator_bank(const float *frame, float *output, int32_t count, float step,
                                float *last_freq, float *last_amp, float *position,
                                const float *table, int32_t table_length, float threshold,
                                int32_t lo, int32_t hi) {
    const double length = table_length;
    for (int32_t k = lo; k < hi; ++k) {
        const float a1 = frame[2 * k];
        const float f1 = frame[2 * k + 1];
        if (!(a1 > threshold)) continue;
        double a = last_amp[k];
        double f = last_freq[k];
        double p = position[k];
        const double da = (a1 - a) * step;
        const double df = (f1 - f) * step;
        for (int32_t n = 0; n < count; ++n) {
            output[n] = static_cast<float>(output[n] + a * table[static_cast<int32_t>(p)]);
            p = wrap_position(p + f, length);
            a += da;
            f += df;
        }
        last_freq[k] = f1;
        last_amp[k] = a1;
        position[k] = stored_position(p, length);
    }
}
