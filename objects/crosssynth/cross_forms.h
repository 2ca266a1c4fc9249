// The cross step's vector forms, internal to trembalk~: crosssynth_perform.cpp
// frames every form (a silent driver, the real bins, the bins left over) and
// each form's own file crosses the complex bins it can in its registers.
#ifndef TAMBERLYN_OBJECTS_CROSSSYNTH_CROSS_FORMS_H
#define TAMBERLYN_OBJECTS_CROSSSYNTH_CROSS_FORMS_H

#include <cstdint>

namespace tamberlyn::crosssynth {

// Rebuilds bin k of driver from the driver's parts (re, im) and the amplitude
// already stored in channel[2k], from the angle, as the scalar form does.
void rebuild_bin_from_angle(float *driver, const float *channel, int32_t k, double re, double im);

// The rings' steps of one call, each in one pass over its ring, with the
// products and sums of fold_frame and overlap_add_frame in their order, so
// the same bits as shifting, copying, folding and overlap-adding apart.
//
// shift_and_fold: moves the time-ordered ring of nw samples d towards the
// start, appends the d samples of input, and folds the ring through window
// into the buffer of n samples at time (as fold_frame). input must not
// overlap the ring or the buffer.
void shift_and_fold_plain(float *ring, const float *input, int32_t d, const float *window, int32_t nw,
                          float *buffer, int32_t n, int32_t time);
// overlap_add_and_shift: overlap-adds the frame of n samples through window
// into the ring of nw samples at time (as overlap_add_frame), writes the
// ring's first d samples times multiplier to out, then moves the ring d
// towards the start and clears its last d. out must not overlap the others.
void overlap_add_and_shift_plain(const float *frame, int32_t n, const float *window, float *ring, int32_t nw,
                                 int32_t time, int32_t d, float multiplier, float *out);

#if defined(__x86_64__)
// The same loops built for AVX-512 registers; only where cpu_has_avx512().
void shift_and_fold_avx512(float *ring, const float *input, int32_t d, const float *window, int32_t nw,
                           float *buffer, int32_t n, int32_t time);
void overlap_add_and_shift_avx512(const float *frame, int32_t n, const float *window, float *ring, int32_t nw,
                                  int32_t time, int32_t d, float multiplier, float *out);

// The AVX-512 form of bins 1 … half − 1, eight at a time (the last group
// masked), with the scalar form's correctly rounded operations, so the same
// results bit for bit. Only where cpu_has_avx512().
void cross_bins_avx512(float *driver, const float *filter, float *channel, int32_t half, float threshold);
#endif

}  // namespace tamberlyn::crosssynth

#endif
