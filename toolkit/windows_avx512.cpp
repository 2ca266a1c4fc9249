// The AVX-512 form of folding and overlap-add: the plain form's runs of
// contiguous positions, sixteen samples per register, the last few masked.
// Every function here carries its own target attribute, so the file builds
// for any x86-64 and runs only where the dispatch allows it.
#include "toolkit/windows_forms.h"

#if defined(__x86_64__)

#include "toolkit/avx512.h"

namespace tamberlyn::toolkit {

namespace {

// out[r] += a[r]·b[r] for r < count: the product rounded, then the sum, as
// the plain form rounds them.
TAMBERLYN_AVX512 inline void add_products(float *out, const float *a, const float *b, int32_t count) {
    int32_t r = 0;
    for (; r + 16 <= count; r += 16)
        _mm512_storeu_ps(out + r,
                         _mm512_add_ps(_mm512_loadu_ps(out + r),
                                       _mm512_mul_ps(_mm512_loadu_ps(a + r), _mm512_loadu_ps(b + r))));
    if (r < count) {
        const auto mask = static_cast<__mmask16>((1u << (count - r)) - 1);
        const __m512 product =
            _mm512_mul_ps(_mm512_maskz_loadu_ps(mask, a + r), _mm512_maskz_loadu_ps(mask, b + r));
        _mm512_mask_storeu_ps(out + r, mask, _mm512_add_ps(_mm512_maskz_loadu_ps(mask, out + r), product));
    }
}

}  // namespace

TAMBERLYN_AVX512 void fold_frame_avx512(const float *input, const float *window, int32_t nw, float *buffer,
                                        int32_t n, int32_t time) {
    int32_t p = 0;
    for (; p + 16 <= n; p += 16) _mm512_storeu_ps(buffer + p, _mm512_setzero_ps());
    for (; p < n; ++p) buffer[p] = 0;
    p = wrap_time(time, n);
    for (int32_t i = 0; i < nw; p = 0) {
        const int32_t run = n - p < nw - i ? n - p : nw - i;
        add_products(buffer + p, input + i, window + i, run);
        i += run;
    }
}

TAMBERLYN_AVX512 void overlap_add_frame_avx512(const float *buffer, int32_t n, const float *window,
                                               float *output, int32_t nw, int32_t time) {
    int32_t p = wrap_time(time, n);
    for (int32_t i = 0; i < nw; p = 0) {
        const int32_t run = n - p < nw - i ? n - p : nw - i;
        add_products(output + i, buffer + p, window + i, run);
        i += run;
    }
}

}  // namespace tamberlyn::toolkit

#endif
