// The real FFT's forms, internal to the toolkit (and its tests): the plain
// form for any processor, the AVX2+FMA form and the AVX-512 form, with the
// stages they share. real_fft (real_fft.h) chooses among them at run time;
// all follow the same contract, and results differ between the plain and
// the vector forms in the last bits only (the vector forms fuse some
// products and sums into one rounding).
#ifndef TAMBERLYN_TOOLKIT_REAL_FFT_FORMS_H
#define TAMBERLYN_TOOLKIT_REAL_FFT_FORMS_H

#include <cstdint>

#include "toolkit/real_fft.h"

namespace tamberlyn::toolkit {

// Permutes the n/2 complex pairs of a into bit-reversed order; ip receives the
// offsets it derives (at most sqrt(n/2) of them).
void bit_reverse_pairs(int32_t n, int32_t *ip, float *a);

// Turns the n/2-point complex transform in a into the spectrum of n real
// samples (and back, under conjugation); c is the cosine table of length nc,
// read with stride 4·nc/n.
void real_split_stage(int32_t n, float *a, int32_t nc, const float *c);

// One pair of the split stage: slots j, j + 1 and k = n − j, k + 1, with the
// twiddle (wkr, wki). Both forms use it, so both round it alike (the AVX2
// form's file is built without contraction).
inline void split_pair(float *a, int32_t j, int32_t k, float wkr, float wki) {
    const float xr = a[j] - a[k];
    const float xi = a[j + 1] + a[k + 1];
    const float yr = wkr * xr - wki * xi;
    const float yi = wkr * xi + wki * xr;
    a[j] -= yr;
    a[j + 1] -= yi;
    a[k] += yr;
    a[k + 1] -= yi;
}

// The plain form: every n that real_fft accepts, on any processor.
void real_fft_plain(int32_t n, int32_t sign, float *data, const FftTables *tables);

// The low `bits` bits of value in reverse order (bits from 1 to 32).
constexpr int32_t reverse_bits(int32_t value, int32_t bits) {
    uint32_t v = static_cast<uint32_t>(value);
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    v = (v >> 16) | (v << 16);
    return static_cast<int32_t>(v >> (32 - bits));
}

#if defined(__x86_64__) || defined(__i386__)
// Smallest size the AVX2 form serves; real_fft runs smaller ones in the plain form.
inline constexpr int32_t real_fft_avx2_min_size = 64;

// The AVX2+FMA form: n a power of two from real_fft_avx2_min_size to
// REAL_FFT_MAX_SIZE, and only on a processor where cpu_has_avx2_fma().
void real_fft_avx2(int32_t n, int32_t sign, float *data, const FftTables *tables);

// Largest size with a codelet (below); real_fft runs the codelets from
// real_fft_avx2_min_size up to it and the passes of the vector forms above.
inline constexpr int32_t real_fft_codelet_max_size = 256;

// The codelets: for n = 64, 128 and 256 the AVX2 form's operations in its
// order with all n floats held in registers from one load to one store, so
// its results bit for bit. Other sizes, and tables built for a larger size,
// run real_fft_avx2. Only where cpu_has_avx2_fma().
void real_fft_avx2_codelet(int32_t n, int32_t sign, float *data, const FftTables *tables);

// The stage of the AVX2 form that the AVX-512 form runs as it is, for
// n >= 64: pairs p … p + 3 of the split stage (with their mirrors, half =
// n/2, tables of stride 1), conjugated first for the inverse.
void split_four_pairs_avx2(float *a, int32_t half, int32_t p, int32_t nc, const float *c, bool conjugate);

// The AVX-512 form: the AVX2 form's sizes, only where cpu_has_avx512(). Its
// passes (the first of which reads the data in bit-reversed order, so the bit
// reversal is no pass of its own) and its split stage run eight pairs per
// register with the AVX2 form's operations lane for lane, so its results are
// the AVX2 form's bit for bit.
void real_fft_avx512(int32_t n, int32_t sign, float *data, const FftTables *tables);

// The AVX-512 codelets, for tables built for n: at n = 128 and 256 the
// transform in n/16 512-bit registers of eight pairs, from one load to one
// store of each float, under 2 KB of stack; at n = 64, where that is no
// faster, the AVX2 codelet compiled with AVX-512 VL's 32 vector registers
// (real_fft_avx2_codelet_64_32_registers). Each float sees the AVX2
// codelet's operations in its order, so the results are its bits. Other
// sizes and tables run real_fft_avx512. Only where cpu_has_avx512().
void real_fft_avx512_codelet(int32_t n, int32_t sign, float *data, const FftTables *tables);

// The 64-point AVX2 codelet compiled for 32 vector registers, with tables
// (twiddles, cosines) built for 64. Only where cpu_has_avx512().
void real_fft_avx2_codelet_64_32_registers(int32_t sign, float *data, const float *twiddles,
                                           const float *cosines);
#endif

}  // namespace tamberlyn::toolkit

#endif
