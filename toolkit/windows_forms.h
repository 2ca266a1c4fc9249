// The forms of folding and overlap-add, internal to the toolkit (and its
// tests): the plain form for any processor and the AVX-512 form. fold_frame
// and overlap_add_frame (windows.h) choose between them at run time; both
// perform the same roundings (a product, then a sum, per sample), so their
// results are the same bits.
#ifndef TAMBERLYN_TOOLKIT_WINDOWS_FORMS_H
#define TAMBERLYN_TOOLKIT_WINDOWS_FORMS_H

#include <cstdint>

namespace tamberlyn::toolkit {

// n mod size in [0, size), for any int n and size >= 1.
inline int32_t wrap_time(int32_t n, int32_t size) {
    const int32_t r = n % size;
    return r < 0 ? r + size : r;
}

void fold_frame_plain(const float *input, const float *window, int32_t nw, float *buffer, int32_t n,
                      int32_t time);
void overlap_add_frame_plain(const float *buffer, int32_t n, const float *window, float *output, int32_t nw,
                             int32_t time);

#if defined(__x86_64__)
// Sixteen samples per register; only where cpu_has_avx512().
void fold_frame_avx512(const float *input, const float *window, int32_t nw, float *buffer, int32_t n,
                       int32_t time);
void overlap_add_frame_avx512(const float *buffer, int32_t n, const float *window, float *output, int32_t nw,
                              int32_t time);
#endif

}  // namespace tamberlyn::toolkit

#endif
