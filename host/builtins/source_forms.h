// The sample loops of sine~ and whitenoise~ in their forms: the plain form
// for any processor and the AVX-512 form, chosen once when the classes are
// registered. Both forms perform the same operations in the same order (no
// fused multiply-adds), so their results are the same bits.
#ifndef TAMBERLYN_HOST_BUILTINS_SOURCE_FORMS_H
#define TAMBERLYN_HOST_BUILTINS_SOURCE_FORMS_H

#include <cstdint>

#include "toolkit/constants.h"

namespace tamberlyn::builtins {

// sin(2π·phase) for phase in [0, 1], within 7e-12: with k the nearest
// integer to 2·phase (0, 1 or 2, ties to even), sin(2π·phase) = (−1)^k ·
// sin(2π·z) for z = phase − k/2 in [−1/4, 1/4], which is exact (a difference
// of numbers within a factor of two); then the Taylor polynomial of degree 15
// in u = 2π·z, |u| <= π/2, whose alternating remainder is below
// (π/2)^17 / 17! = 6.1e-12. Only additions and products, so that it
// vectorises.
[[gnu::always_inline]] inline double sine_of_cycles(double phase) {
    constexpr double round_to_integer = 6755399441055744.0;  // 1.5 · 2^52
    const double k = (2.0 * phase + round_to_integer) - round_to_integer;
    const double sign = 1.0 - 2.0 * k * (2.0 - k);  // (−1)^k for k = 0, 1, 2
    const double z = phase - 0.5 * k;
    const double u = toolkit_two_pi * z;
    const double u2 = u * u;
    double p = -1.0 / 1307674368000.0;  // −1/15!
    p = p * u2 + 1.0 / 6227020800.0;    //  1/13!
    p = p * u2 - 1.0 / 39916800.0;      // −1/11!
    p = p * u2 + 1.0 / 362880.0;        //  1/9!
    p = p * u2 - 1.0 / 5040.0;          // −1/7!
    p = p * u2 + 1.0 / 120.0;           //  1/5!
    p = p * u2 - 1.0 / 6.0;             // −1/3!
    return sign * (u + u * u2 * p);
}

// One step of the SplitMix64 generator: any state, zero included, gives a
// full-period sequence. The step adds a constant, so the state after i steps
// is the first plus i times it (mod 2^64).
inline constexpr uint64_t noise_step = 0x9E3779B97F4A7C15ull;
[[gnu::always_inline]] inline uint64_t mixed(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A noise sample from one generator output: its top 24 bits map exactly onto
// the floats k / 2^23 − 1, k = 0 … 2^24 − 1, then times scale.
[[gnu::always_inline]] inline float noise_sample(uint64_t random, float scale) {
    return static_cast<float>(static_cast<int32_t>(random >> 40) - 8388608) * scale;
}

// out[i] = amplitude · sine_of_cycles(phases[i]) rounded to float, i < count.
void write_sines_plain(const double *phases, int32_t count, double amplitude, float *out);
// count noise samples from the generator at *state, which is advanced.
void write_noise_plain(uint64_t *state, int32_t count, float scale, float *out);

#if defined(__x86_64__)
// Eight (sines) or eight (noise) samples per register; only where cpu_has_avx512().
void write_sines_avx512(const double *phases, int32_t count, double amplitude, float *out);
void write_noise_avx512(uint64_t *state, int32_t count, float scale, float *out);
#endif

}  // namespace tamberlyn::builtins

#endif
