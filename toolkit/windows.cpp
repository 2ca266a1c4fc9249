// Window builders, folding of windowed input into an FFT frame, and overlap-add.
#include "toolkit/windows.h"

#include <cmath>

#include "toolkit/constants.h"
#include "toolkit/cpu_features.h"
#include "toolkit/windows_forms.h"

namespace {

enum class Shape { hamming, hann, root_hann };

double shape_value(Shape shape, int32_t i, int32_t nw) {
    const double angle = toolkit_two_pi_stored * i / (nw - 1);
    switch (shape) {
    case Shape::hamming: return 0.54 - 0.46 * std::cos(angle);
    case Shape::hann: return 0.5 * (std::cos(angle + toolkit_pi) + 1);
    case Shape::root_hann: return std::sqrt(0.5 * (std::cos(angle + toolkit_pi) + 1));
    }
    return 0;
}

// sin(π·x/width)·width/(π·x): the aliasing compensation of a window longer than the FFT.
double sinc_factor(double x, int32_t width) {
    return width * std::sin(toolkit_pi * x / width) / (toolkit_pi * x);
}

void scale(float *window, int32_t nw, double factor) {
    for (int32_t i = 0; i < nw; ++i) window[i] = static_cast<float>(window[i] * factor);
}

void make_windows(Shape shape, float *analysis, float *synthesis, int32_t nw, int32_t n, int32_t hop) {
    for (int32_t i = 0; i < nw; ++i) {
        analysis[i] = synthesis[i] = static_cast<float>(shape_value(shape, i, nw));
    }
    if (nw > n) {
        double x = (1 - nw) * 0.5;
        for (int32_t i = 0; i < nw; ++i, x += 1) {
            if (x == 0) continue;
            analysis[i] = static_cast<float>(analysis[i] * sinc_factor(x, n));
            if (hop != 0) synthesis[i] = static_cast<float>(synthesis[i] * sinc_factor(x, hop));
        }
    }
    // A sum of 0 cannot be normalised (a Hann window of two samples, or a hop
    // that reaches only the zero end sample): that step then leaves the window
    // as it is instead of filling it with infinities.
    double sum = 0;
    for (int32_t i = 0; i < nw; ++i) sum += analysis[i];
    if (sum != 0) {
        const double analysis_factor = 2 / sum;
        scale(analysis, nw, analysis_factor);
        scale(synthesis, nw, nw > n ? 1 / analysis_factor : analysis_factor);
    }
    if (nw <= n && hop != 0) {
        double overlap_sum = 0;
        for (int32_t i = 0; i < nw; i += hop) overlap_sum += static_cast<double>(synthesis[i]) * synthesis[i];
        if (overlap_sum != 0) scale(synthesis, nw, static_cast<float>(1 / overlap_sum));
    }
}

#if defined(__x86_64__)
// The processor's wider form, asked once when the library is loaded.
const bool avx512 = cpu_has_avx512();
#endif

}  // namespace

extern "C" void make_hamming_windows(float *analysis, float *synthesis, int32_t nw, int32_t n, int32_t hop) {
    make_windows(Shape::hamming, analysis, synthesis, nw, n, hop);
}

extern "C" void make_hann_windows(float *analysis, float *synthesis, int32_t nw, int32_t n, int32_t hop,
                                  int32_t root) {
    make_windows(root != 0 ? Shape::root_hann : Shape::hann, analysis, synthesis, nw, n, hop);
}

void tamberlyn::toolkit::fold_frame_plain(const float *input, const float *window, int32_t nw, float *buffer,
                                          int32_t n, int32_t time) {
    for (int32_t p = 0; p < n; ++p) buffer[p] = 0;
    int32_t p = wrap_time(time, n);
    // Runs of contiguous buffer positions, from p up to n or to the end of the input.
    for (int32_t i = 0; i < nw; p = 0) {
        const int32_t run = n - p < nw - i ? n - p : nw - i;
        for (int32_t r = 0; r < run; ++r) buffer[p + r] += input[i + r] * window[i + r];
        i += run;
    }
}

void tamberlyn::toolkit::overlap_add_frame_plain(const float *buffer, int32_t n, const float *window,
                                                 float *output, int32_t nw, int32_t time) {
    int32_t p = wrap_time(time, n);
    for (int32_t i = 0; i < nw; p = 0) {
        const int32_t run = n - p < nw - i ? n - p : nw - i;
        for (int32_t r = 0; r < run; ++r) output[i + r] += buffer[p + r] * window[i + r];
        i += run;
    }
}

extern "C" void fold_frame(const float *input, const float *window, int32_t nw, float *buffer, int32_t n,
                           int32_t time) {
#if defined(__x86_64__)
    if (avx512) return tamberlyn::toolkit::fold_frame_avx512(input, window, nw, buffer, n, time);
#endif
    tamberlyn::toolkit::fold_frame_plain(input, window, nw, buffer, n, time);
}

extern "C" void overlap_add_frame(const float *buffer, int32_t n, const float *window, float *output,
                                  int32_t nw, int32_t time) {
#if defined(__x86_64__)
    if (avx512) return tamberlyn::toolkit::overlap_add_frame_avx512(buffer, n, window, output, nw, time);
#endif
    tamberlyn::toolkit::overlap_add_frame_plain(buffer, n, window, output, nw, time);
}
