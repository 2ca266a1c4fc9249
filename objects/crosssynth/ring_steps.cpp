// trembalk~'s ring steps (cross_forms.h): one loop body for every form, each
// form the body built for its registers. Built without contraction, so every
// form rounds each product, then each sum, as the toolkit's folding does.
#include <cstring>

#include "objects/crosssynth/cross_forms.h"

namespace tamberlyn::crosssynth {

namespace {

// n mod size in [0, size), for any int n and size >= 1.
inline int32_t wrap_time(int32_t n, int32_t size) {
    const int32_t r = n % size;
    return r < 0 ? r + size : r;
}

// The ring's samples i … i + count − 1 after the shift: the ring's own from
// d further on, or the input's once those run out.
inline const float *shifted(const float *ring, const float *input, int32_t d, int32_t nw, int32_t i) {
    return i < nw - d ? ring + d + i : input + (i - (nw - d));
}

// Ring positions i … i + count − 1 take their shifted samples and fold into
// buffer positions p …; first: the positions' first product (0 plus it, as
// the folding of a cleared buffer gives), else added to what is there.
[[gnu::always_inline]] inline void fold_run(float *ring, const float *source, const float *window,
                                            float *__restrict buffer, int32_t i, int32_t p, int32_t count,
                                            bool first) {
    if (first) {
        for (int32_t r = 0; r < count; ++r) {
            const float v = source[r];
            ring[i + r] = v;
            buffer[p + r] = 0.0f + v * window[i + r];
        }
    } else {
        for (int32_t r = 0; r < count; ++r) {
            const float v = source[r];
            ring[i + r] = v;
            buffer[p + r] += v * window[i + r];
        }
    }
}

[[gnu::always_inline]] inline void shift_and_fold_body(float *ring, const float *input, int32_t d,
                                                       const float *window, int32_t nw, float *buffer,
                                                       int32_t n, int32_t time) {
    // A window shorter than the frame leaves positions no sample reaches: clear them all first.
    const bool cleared = nw < n;
    if (cleared) std::memset(buffer, 0, static_cast<std::size_t>(n) * sizeof(float));
    int32_t p = wrap_time(time, n);
    for (int32_t i = 0; i < nw;) {
        // Runs of contiguous buffer positions, of one source, and all first or all not.
        int32_t run = n - p < nw - i ? n - p : nw - i;
        if (i < nw - d && nw - d - i < run) run = nw - d - i;
        if (i < n && n - i < run) run = n - i;
        fold_run(ring, shifted(ring, input, d, nw, i), window, buffer, i, p, run, !cleared && i < n);
        i += run;
        p += run;
        if (p == n) p = 0;
    }
}

[[gnu::always_inline]] inline void overlap_add_and_shift_body(const float *frame, int32_t n,
                                                              const float *window, float *ring, int32_t nw,
                                                              int32_t time, int32_t d, float multiplier,
                                                              float *__restrict out) {
    int32_t p = wrap_time(time, n);
    for (int32_t i = 0; i < nw;) {
        // Runs of contiguous frame positions that all go out, or all stay.
        int32_t run = n - p < nw - i ? n - p : nw - i;
        if (i < d && d - i < run) run = d - i;
        if (i < d) {
            for (int32_t r = 0; r < run; ++r)
                out[i + r] = multiplier * (ring[i + r] + frame[p + r] * window[i + r]);
        } else {
            float *to = ring + i - d;
            for (int32_t r = 0; r < run; ++r) to[r] = ring[i + r] + frame[p + r] * window[i + r];
        }
        i += run;
        p += run;
        if (p == n) p = 0;
    }
    std::memset(ring + nw - d, 0, static_cast<std::size_t>(d) * sizeof(float));
}

}  // namespace

void shift_and_fold_plain(float *ring, const float *input, int32_t d, const float *window, int32_t nw,
                          float *buffer, int32_t n, int32_t time) {
    shift_and_fold_body(ring, input, d, window, nw, buffer, n, time);
}

void overlap_add_and_shift_plain(const float *frame, int32_t n, const float *window, float *ring, int32_t nw,
                                 int32_t time, int32_t d, float multiplier, float *out) {
    overlap_add_and_shift_body(frame, n, window, ring, nw, time, d, multiplier, out);
}

#if defined(__x86_64__)

[[gnu::target("avx512f,avx512dq,avx512vl,avx2,fma")]] void
shift_and_fold_avx512(float *ring, const float *input, int32_t d, const float *window, int32_t nw,
                      float *buffer, int32_t n, int32_t time) {
    shift_and_fold_body(ring, input, d, window, nw, buffer, n, time);
}

[[gnu::target("avx512f,avx512dq,avx512vl,avx2,fma")]] void
overlap_add_and_shift_avx512(const float *frame, int32_t n, const float *window, float *ring, int32_t nw,
                             int32_t time, int32_t d, float multiplier, float *out) {
    overlap_add_and_shift_body(frame, n, window, ring, nw, time, d, multiplier, out);
}

#endif

}  // namespace tamberlyn::crosssynth
