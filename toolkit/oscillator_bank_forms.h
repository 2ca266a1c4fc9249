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

// What a form's gathering of eight bins k … k + 7 at once needs and gives:
// the scalar bookkeeping's values for each sounding bin, appended in bin
// order to the group's g.filled bins (their numbers to bins), or −1, with
// nothing appended, when one of them would not wrap once per sample or the
// group would overflow (the caller then takes the eight one by one).
struct BankChunk {
    const float *frame, *last_amp, *last_freq, *position;
    float threshold, step;
    int32_t count;
    double length;
    int group_size;
};
using GatherBankChunk = int (*)(const BankChunk &c, int32_t k, BankGroup &g, int32_t *bins);

// Saves the state of the group's first `played` bins after it played: each
// bin's new amplitude and increment from the frame and its final position
// as a float, a position that rounds up to the length kept as 0.
using SaveBankGroup = void (*)(const BankChunk &c, const BankGroup &g, const int32_t *bins, int played,
                               float *last_freq, float *last_amp, float *position);

#if defined(__x86_64__)
// The AVX2 form's group size, and the AVX-512 form's: two AVX2 groups side by
// side, bins 0 … 15 in the low four lanes of four registers of eight doubles
// and bins 16 … 31 in the high four, each lane running the AVX2 form's
// operations in its order, so that the sums come out the same bits. Only
// where cpu_has_avx512().
inline constexpr int bank_group_avx2 = 16;
inline constexpr int bank_group_avx512 = 2 * bank_group_avx2;
void play_bank_group_avx512(BankGroup &g, float *output, int32_t count, const float *table, double length);
int gather_bank_chunk_avx512(const BankChunk &c, int32_t k, BankGroup &g, int32_t *bins);
void save_bank_group_avx512(const BankChunk &c, const BankGroup &g, const int32_t *bins, int played,
                            float *last_freq, float *last_amp, float *position);
#endif

}  // namespace tamberlyn::toolkit

#endif
