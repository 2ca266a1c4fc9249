/* Analysis and synthesis windows, folding of input frames and overlap-add.
 *
 * Sizes: n is the FFT size (a power of two), nw the window size (nw = n ×
 * window factor, so nw >= n in both objects), hop the frames' advance in
 * samples. Every array is 32-bit floats owned by the caller; nothing here
 * allocates. Windows have nw entries, FFT buffers n, input segments and output
 * accumulators nw.
 *
 * Constants: 2π is toolkit_two_pi_stored and π toolkit_pi (toolkit/constants.h;
 * the first is not exactly twice the second). Sums and factors are
 * formed in double precision; every window value is stored as a float after
 * every step. */
#ifndef TAMBERLYN_TOOLKIT_WINDOWS_H
#define TAMBERLYN_TOOLKIT_WINDOWS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Both builders write nw floats to analysis and to synthesis, in five steps:
 *  1. Shape w(i), i = 0 … nw−1, over nw − 1 intervals (so both end samples
 *     are the shape's end value), stored in both windows.
 *  2. Only when nw > n, for x = i − (nw − 1)/2 ≠ 0 (every sample for even nw,
 *     all but the middle one for odd nw): analysis[i] ×= n·sin(πx/n)/(πx);
 *     when hop ≠ 0 also synthesis[i] ×= hop·sin(πx/hop)/(πx).
 *  3. s = Σ analysis[i].
 *  4. analysis ×= 2/s, so the analysis window always sums to 2; synthesis
 *     ×= s/2 when nw > n, otherwise ×= 2/s.
 *  5. Only when nw <= n and hop ≠ 0: synthesis ×= 1/q (rounded to a float),
 *     q = Σ synthesis[i]² over i = 0, hop, 2·hop, … < nw; afterwards
 *     Σ analysis[i]·synthesis[i] over those i is 1.
 * hop = 0 switches off the synthesis steps of 2 and 5.
 * A step whose sum (s or q) is 0 leaves the windows unscaled: a Hann window
 * of nw = 2 stays all zeros, and with hop >= nw, where q holds only the Hann
 * window's zero end sample, the synthesis window stays the scaled shape.
 * Requires nw >= 2 (the shape divides by nw − 1) and n >= 1.
 * Calls trigonometric functions; for initialisation, not perform routines. */

/* Shape 0.54 − 0.46·cos(2π·i/(nw − 1)); end samples 0.08 before scaling. */
void make_hamming_windows(float *analysis, float *synthesis, int32_t nw, int32_t n, int32_t hop);

/* Shape 0.5·(cos(2π·i/(nw − 1) + π) + 1), end samples 0; with root ≠ 0 its
 * square root. */
void make_hann_windows(float *analysis, float *synthesis, int32_t nw, int32_t n, int32_t hop, int32_t root);

/* Clears buffer[0 … n−1], then adds input[i]·window[i] into
 * buffer[(time + i) mod n] for i = 0 … nw−1: the windowed segment time-aliased
 * into n samples and rotated so that input sample i lands at (time + i) mod n.
 * Callers pass as time the running input time of input[0], so every frame's
 * phase refers to the same time origin. Any nw >= 0 (not necessarily a
 * multiple of n; positions no sample reaches stay 0) and any time, negative
 * included; only time mod n matters (mathematical modulo, in [0, n)).
 * Requires n >= 1. input and window are read, buffer written; they must not
 * overlap. No allocation, bounded time. Both this and overlap_add_frame run
 * an AVX-512 form where the processor has it (cpu_features.h), with the same
 * results bit for bit. */
void fold_frame(const float *input, const float *window, int32_t nw, float *buffer, int32_t n, int32_t time);

/* Adds buffer[(time + i) mod n]·window[i] into output[i] for i = 0 … nw−1:
 * the n-sample frame read cyclically from time, windowed, accumulated.
 * Nothing is cleared; output is the caller's linear accumulator (not a ring),
 * which the caller shifts by the hop after every frame. buffer is not
 * changed. Any nw >= 0 and any time; requires n >= 1; output must not overlap
 * buffer or window. No allocation, bounded time. */
void overlap_add_frame(const float *buffer, int32_t n, const float *window, float *output, int32_t nw,
                       int32_t time);

#ifdef __cplusplus
}
#endif

#endif
