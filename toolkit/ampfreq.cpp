// Phase-vocoder analysis of packed spectra into amplitude-frequency frames.
#include "toolkit/ampfreq.h"

#include <cmath>

#include "toolkit/constants.h"

extern "C" void convert_to_ampfreq(const float *spectrum, float *frame, int32_t half, float *last_phase,
                                   float fundamental, float factor) {
    for (int32_t k = 0; k <= half; ++k) {
        // The last bin is packed at index 1, so neither end bin has an imaginary part. With half =
        // 4, bin 4 reads spectrum[1]; spectrum[8] would be past the end.
        const double re = k < half ? spectrum[2 * k] : spectrum[1];
        const double im = k == 0 || k == half ? 0.0 : spectrum[2 * k + 1];
        const double amp = std::hypot(re, im);
        frame[2 * k] = static_cast<float>(amp);
        double d = 0;
        if (amp != 0) {
            const double phase = -std::atan2(im, re);
            // Taken before last_phase is overwritten. From 3 to −3 radians, d = −6 becomes about
            // 0.283 once a turn is added.
            d = phase - last_phase[k];
            last_phase[k] = static_cast<float>(phase);
            while (d > toolkit_pi) d -= toolkit_two_pi_stored;
            while (d < -toolkit_pi) d += toolkit_two_pi_stored;
        }
        frame[2 * k + 1] = static_cast<float>(k * static_cast<double>(fundamental) + d * factor);
    }
}
