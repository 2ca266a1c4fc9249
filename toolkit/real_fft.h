/* Real FFT of a power-of-two size N, 2 to 16384, in single precision.
 *
 * Packed spectrum. For N real samples x[0 … N−1] and bins k = 0 … N/2, let
 *     C(k) = Σ_j x[j]·cos(2π·j·k/N),    S(k) = Σ_j x[j]·sin(2π·j·k/N).
 * The forward transform leaves N floats in place of x:
 *     [0]     C(0)    the DC sum Σ x[j]
 *     [1]     C(N/2)  the Nyquist sum Σ (−1)^j·x[j]
 *     [2k]    C(k)    for 1 ≤ k < N/2
 *     [2k+1]  S(k)    for 1 ≤ k < N/2, with a PLUS sign
 * (C(k), S(k)) is therefore the complex conjugate of the usual
 * X(k) = Σ x[j]·e^(−2πi·jk/N). DC and Nyquist are real and have no imaginary
 * slot. Nothing is scaled: a cosine of amplitude 1 at bin 0 < k < N/2 gives
 * C(k) = N/2.
 *
 * The inverse is unscaled too: inverse(forward(x)) = (N/2)·x. Callers that
 * want x back multiply by 2/N.
 *
 * Accuracy: single-precision arithmetic with single-precision tables; the
 * error relative to the exact transform grows with log2(N), about 1e-7 (rms,
 * relative to the spectrum's norm) at every supported N for random input.
 *
 * Memory: both arrays are owned by the caller and must not overlap the data;
 * the transform works in place, never allocates and calls no trigonometric
 * function (all angles come from the tables). No alignment is required.
 *
 * Forms. The transform runs in one of these, chosen at run time (see
 * cpu_features.h):
 *   N = 64, 128, 256, with AVX2 and FMA: a codelet that loads the N floats
 *       once, runs every stage on them held in vector registers (the bit
 *       reversal folded into the loads, in the inverse into the register
 *       reads after the split stage) and stores them once: N/8 registers of
 *       four complex pairs or, where the processor also has AVX-512 F, DQ
 *       and VL, N/16 512-bit registers of eight for N = 128 and 256 (N = 64
 *       in eight registers of four, compiled for AVX-512's 32). It reads each
 *       float of data once and writes it once, and uses under 2 KB of stack.
 *       Tables built for a larger size run the passes below instead.
 *   N = 512 … 16384, with AVX2 and FMA: passes over the data, four complex
 *       pairs per register, or eight where the processor has AVX-512 (there
 *       the bit reversal folded into the first pass's loads).
 *   N < 64, or without AVX2 and FMA: the plain form.
 * All vector forms perform the same operations in the same order, so their
 * results are the same bits whichever of them runs, on any processor that
 * has AVX2 and FMA (outputs compared between machines or hosts do not depend
 * on the register width). They read the same tables as the plain form and
 * differ from it in the last bits only, since they fuse some products and
 * sums into one rounding: on random input the relative rms difference stays
 * below 2^-24·log2(N). Results whose every intermediate value is exact in
 * single precision (an impulse, a constant, DC or Nyquist alone) are the same
 * exact values in every form. */
#ifndef TAMBERLYN_TOOLKIT_REAL_FFT_H
#define TAMBERLYN_TOOLKIT_REAL_FFT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes. The transform serves every power of two N from REAL_FFT_MIN_SIZE to
 * REAL_FFT_MAX_SIZE. The spectral objects analyse windows of Nw = N × window
 * factor samples, at most REAL_FFT_MAX_WINDOW_SIZE. FftTables with
 * REAL_FFT_MAX_WORK_LENGTH ints and REAL_FFT_MAX_TRIG_LENGTH floats have room
 * for every size. */
enum {
    REAL_FFT_MIN_SIZE = 2,
    REAL_FFT_MAX_SIZE = 16384,
    REAL_FFT_MAX_WINDOW_SIZE = 65536,
    REAL_FFT_MAX_WORK_LENGTH = 2 + 64, /* 2 + sqrt(REAL_FFT_MAX_SIZE / 2) */
    REAL_FFT_MAX_TRIG_LENGTH = REAL_FFT_MAX_SIZE / 2
};

/* Nonzero when n is a size the transform serves: a power of two from
 * REAL_FFT_MIN_SIZE to REAL_FFT_MAX_SIZE. */
int real_fft_is_size(int32_t n);

/* The FFT and window sizes of an analysis, capped the way both spectral
 * objects cap them. */
typedef struct SpectralSizes {
    int32_t fft_size;           /* N = overlap × hop, at most REAL_FFT_MAX_SIZE */
    int32_t window_size;        /* Nw = overlap × hop × winfac, at most REAL_FFT_MAX_WINDOW_SIZE */
    int16_t fft_size_capped;    /* nonzero when overlap × hop was above its cap */
    int16_t window_size_capped; /* nonzero when Nw was above its cap */
} SpectralSizes;

/* N and Nw from their factors. Both products are formed in 64 bits
 * (saturating), Nw from the uncapped N, so capping N never shrinks the
 * window; each is then capped at its largest size and stored as int32.
 * Nothing else is checked: a negative factor gives a negative size, passed on
 * uncapped (its low 32 bits), and callers refuse sizes too small for them. */
SpectralSizes cap_spectral_sizes(int32_t overlap, int32_t hop, int32_t winfac);

/* Caller-owned tables of the transform, filled by init_fft_tables.
 *
 * Lengths for size N (N = 16384 needs 66 ints and 8192 floats):
 *   work: 2 + √(N/2) ints (2 + 64 suffice for every supported N);
 *   trig: N/2 floats.
 * Layout after init_fft_tables(N):
 *   work[0] = nw = N/4, length in floats of the twiddle table;
 *   work[1] = nc = N/4, length in floats of the cosine table;
 *   work[2 …] scratch: bit-reversal offsets, which a transform may rewrite
 *       (the plain form does, the vector form needs none);
 *   trig[0, nw): (cos, sin) pairs of j·δ for even j < nw, δ = 2π/N, the first
 *       quarter circle of the twiddles of an N/2-point complex transform, in
 *       bit-reversed pair order; written only when nw > 2 (N ≥ 16);
 *   trig[nw, nw + nc): 0.5·cos(j·δ) for j ≤ nc/2, 0.5·sin((nc − j)·δ) above;
 *       written only when nc > 1 (N ≥ 8).
 * δ is rounded to a 32-bit float before it is multiplied by j.
 *
 * The transform reads nw and nc from work[0] and work[1] and finds the cosine
 * table at trig + nw, so tables built for a larger N also serve a smaller
 * transform. Because a transform may rewrite work[2 …], one FftTables must
 * not serve two transforms at the same time. */
typedef struct FftTables {
    int32_t *work; /* at least 2 + sqrt(N/2) ints: nw, nc, bit-reversal scratch */
    float *trig;   /* at least N/2 floats: twiddle table, then cosine table */
} FftTables;

/* Fills tables for size n. Run it once before the first transform and again
 * whenever n grows. Refused (returns, writing nothing) unless
 * real_fft_is_size(n). Calls trigonometric functions; not for perform
 * routines. */
void init_fft_tables(int32_t n, FftTables *tables);

/* Transforms the n floats of data in place.
 *   sign >= 0 (callers pass 1): forward; data holds x[0 … n−1] on entry and
 *       its packed spectrum on return.
 *   sign < 0 (callers pass −1): inverse; data holds a packed spectrum P on
 *       entry and on return data[j] = ½·(P[0] + P[1]·(−1)^j)
 *       + Σ_{k=1}^{n/2−1} (P[2k]·cos(2π·jk/n) + P[2k+1]·sin(2π·jk/n)).
 * tables must have been filled by init_fft_tables for n or a larger size; it
 * is not checked (a smaller size makes the transform read past the tables).
 * Refused (returns, touching neither data nor tables) unless
 * real_fft_is_size(n). No allocation, no locks, no system calls. */
void real_fft(int32_t n, int32_t sign, float *data, const FftTables *tables);

#ifdef __cplusplus
}
#endif

#endif
