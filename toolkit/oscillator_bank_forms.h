// The oscillator bank's vector forms, internal to the toolkit: the scalar
// bookkeeping that gathers sounding bins into groups (oscillator_bank.cpp),
// and the routines that play one group in the registers of each form.
#ifndef TAMBERLYN_TOOLKIT_OSCILLATOR_BANK_FORMS_H
#define TAMBERLYN_TOOLKIT_OSCILLATOR_BANK_FORMS_H

#include <cstdint>

namespace tamberlyn::toolkit {

// The largest group any form plays at once.
inline constexpr int bank_group_capacity = 32;

// The state of one group of bins in double lanes, bins 0 … filled − 1 used.
// Lanes from filled up have amplitude, increment and position 0 and add
// nothing. A form plays the group over the hop, adding the sum of each AVX2
// group's terms (16 bins) into each float output sample once, and leaves the
// final positions in p.
struct alignas(64) BankGroup {
    double a[bank_group_capacity], da[bank_group_capacity];  // amplitude and its step per sample
    double f[bank_group_capacity], df[bank_group_capacity];  // increment and its step per sample
    double p[bank_group_capacity];                           // position in [0, length)
    int32_t filled;                                          // bins used, 1 … the form's group size
};

using PlayBankGroup = void (*)(BankGroup &g, float *output, int32_t count, const float *table, double length);

#if defined(__x86_64__)
// The AVX2 form's group size, and the AVX-512 form's: two AVX2 groups side by
// side, bins 0 … 15 in the low four lanes of four registers of eight doubles
// and bins 16 … 31 in the high four, each lane running the AVX2 form's
// operations in its order, so that the sums come out the same bits. Only
// where cpu_has_avx512().
inline constexpr int bank_group_avx2 = 16;
inline constexpr int bank_group_avx512 = 2 * bank_group_avx2;
void play_bank_group_avx512(BankGroup &g, float *output, int32_t count, const float *table, double length);
#endif

}  // namespace tamberlyn::toolkit

#endif
