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

#if defined(__x86_64__)
// The AVX-512 form of bins 1 … half − 1, eight at a time (the last group
// masked), with the scalar form's correctly rounded operations, so the same
// results bit for bit. Only where cpu_has_avx512().
void cross_bins_avx512(float *driver, const float *filter, float *channel, int32_t half, float threshold);
#endif

}  // namespace tamberlyn::crosssynth

#endif
