// The AVX-512 forms of the sources' sample loops. Every function here
// carries its own target attribute, so the file builds for any x86-64 and
// runs only where the dispatch allows it.
#include "host/builtins/source_forms.h"

#if defined(__x86_64__)

#include "toolkit/avx512.h"

namespace tamberlyn::builtins {

// The plain loop, vectorised by the compiler for these registers; the file
// is built without contraction, so the operations stay those of the plain form.
TAMBERLYN_AVX512 void write_sines_avx512(const double *phases, int32_t count, double amplitude, float *out) {
    for (int32_t i = 0; i < count; ++i) out[i] = static_cast<float>(amplitude * sine_of_cycles(phases[i]));
}

TAMBERLYN_AVX512 void write_noise_avx512(uint64_t *state, int32_t count, float scale, float *out) {
    uint64_t first = *state;
    int32_t i = 0;
    if (count >= 8) {
        // Lane j holds the state after j + 1 steps; every register moves eight steps on.
        __m512i states =
            _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(first)),
                             _mm512_mullo_epi64(_mm512_set1_epi64(static_cast<long long>(noise_step)),
                                                _mm512_set_epi64(8, 7, 6, 5, 4, 3, 2, 1)));
        const __m512i eight_steps = _mm512_set1_epi64(static_cast<long long>(8 * noise_step));
        const __m512i m1 = _mm512_set1_epi64(static_cast<long long>(0xBF58476D1CE4E5B9ull));
        const __m512i m2 = _mm512_set1_epi64(static_cast<long long>(0x94D049BB133111EBull));
        const __m256 scales = _mm256_set1_ps(scale);
        const __m256i offset = _mm256_set1_epi32(8388608);
        for (; i + 8 <= count; i += 8) {
            __m512i z = states;
            z = _mm512_mullo_epi64(_mm512_xor_si512(z, _mm512_srli_epi64(z, 30)), m1);
            z = _mm512_mullo_epi64(_mm512_xor_si512(z, _mm512_srli_epi64(z, 27)), m2);
            z = _mm512_xor_si512(z, _mm512_srli_epi64(z, 31));
            const __m256i bits = _mm256_sub_epi32(_mm512_cvtepi64_epi32(_mm512_srli_epi64(z, 40)), offset);
            _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(bits), scales));
            states = _mm512_add_epi64(states, eight_steps);
        }
        first += static_cast<uint64_t>(i) * noise_step;
    }
    for (; i < count; ++i) out[i] = noise_sample(mixed(first += noise_step), scale);
    *state = first;
}

}  // namespace tamberlyn::builtins

#endif
