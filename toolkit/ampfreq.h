/* Amplitude-frequency conversion of spectra and the oscillator bank.
 *
 * Channel frame: n + 2 floats for an FFT of size n, one pair per bin
 * k = 0 … n/2: [2k] amplitude, [2k+1] frequency in Hz (or, as the oscillator
 * bank's input, the increment per sample through its waveform table).
 *
 * Per-bin state arrays (last phase; last amplitude, last increment, table
 * position) hold at least n/2 + 1 floats, are owned by the caller and must be
 * set to zero by it whenever the analysis or the playback starts afresh.
 *
 * Constants: π is toolkit_pi and 2π toolkit_two_pi_stored (toolkit/constants.h;
 * not exactly twice π). Nothing here allocates, locks or makes system calls. */
#ifndef TAMBERLYN_TOOLKIT_AMPFREQ_H
#define TAMBERLYN_TOOLKIT_AMPFREQ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Turns the packed spectrum of one forward transform (n = 2·half floats, see
 * real_fft.h; read only) into a channel frame (2·half + 2 floats, every entry
 * written). For each bin k = 0 … half:
 *   re = spectrum[2k] (spectrum[1] for k = half), im = spectrum[2k+1]
 *   (0 for DC and Nyquist); frame[2k] = hypot(re, im);
 *   when that amplitude is not 0: phase = −atan2(im, re), the argument of the
 *   usual DFT value; d = phase − last_phase[k], brought into [−π, π] by
 *   subtracting 2π while d > π, then adding it while d < −π (a difference of
 *   exactly ±π is kept); last_phase[k] = phase;
 *   when it is 0: d = 0 and last_phase[k] is kept;
 *   frame[2k+1] = k·fundamental + d·factor.
 * So a silent bin reports its centre frequency, and DC and Nyquist have phase
 * 0 when positive and −π when negative. last_phase (half + 1 floats, radians)
 * is read and updated. fundamental is the bin spacing in Hz (sampling rate /
 * n); factor turns a phase advance over one hop into Hz (sampling rate /
 * (2π·hop)). half >= 1. Calls hypot and atan2 once per bin. */
void convert_to_ampfreq(const float *spectrum, float *frame, int32_t half, float *last_phase,
                        float fundamental, float factor);

/* Adds one hop of additive synthesis into output[0 … count−1]: one
 * table-lookup oscillator for each bin k = lo … hi−1 of frame whose amplitude
 * frame[2k] is greater than threshold and whose increment is below half the
 * table per sample. frame[2k+1] must already be an increment in table
 * entries per sample (Hz × table_length / sampling rate, times any
 * transposition); any value is accepted, non-finite included.
 * A playing bin starts from its saved amplitude a = last_amp[k], increment
 * f = last_freq[k] and position p = position[k], and for each sample adds
 * a·table[⌊p⌋] (no interpolation), then advances p by f, wrapped into
 * [0, table_length), and moves a and f by (new − saved)·step; with step =
 * 1/count they would reach the frame's values one sample after the hop. It
 * then saves the frame's amplitude and increment themselves (not the last
 * interpolated ones) and its position.
 * A bin is skipped entirely, adding nothing and keeping its state so that it
 * resumes later from where it stopped, when its amplitude is at or below
 * threshold (NaN amplitudes too) or when |increment| >= table_length / 2 (NaN
 * too): such an oscillator would sound at or above half the sampling rate and
 * alias back down. count = 0 adds nothing but still saves the state of the
 * playing bins.
 * Positions: every saved position is in [0, table_length) and is read back as
 * such; wrapping takes bounded time for any increment, a position that rounds
 * up to table_length is kept as 0 and a non-finite one restarts at 0.
 * Amplitude, increment and position are carried in double precision within
 * one call and saved as floats; each bin's terms a·table[⌊p⌋] are those
 * doubles' exact products, rounded once. How the terms of several bins are
 * summed is the path's (below): the sums differ in their last bits only.
 * Requires 0 <= lo <= hi <= n/2 + 1, table_length >= 1, a table of
 * table_length floats (one period of the waveform), count >= 0 and state
 * arrays of at least hi floats whose positions lie in [0, table_length).
 * output is added into, never cleared. No trigonometric calls. Runs the
 * widest path the processor has (chosen once, at load; cpu_features.h):
 * AVX-512, AVX2 and FMA, or scalar. */
void oscillator_bank(const float *frame, float *output, int32_t count, float step, float *last_freq,
                     float *last_amp, float *position, const float *table, int32_t table_length,
                     float threshold, int32_t lo, int32_t hi);

/* The three paths behind oscillator_bank, same arguments and contract, for
 * tests and benchmarks to call one by name.
 * oscillator_bank_scalar, for every x86-64: one bin after the other, each
 * term added into the float output sample and rounded there, so a sample of
 * B sounding bins carries up to B float roundings.
 * oscillator_bank_avx2, only where cpu_has_avx2_fma() (cpu_features.h): the
 * sounding bins sixteen at a time in double lanes, each group's terms summed
 * in double and added into the float output sample once per group, so a
 * sample carries ⌈B/16⌉ float roundings; a bin whose state or increments could
 * need more than one wrap per sample runs as in the scalar path.
 * oscillator_bank_avx512, only where cpu_has_avx512(): two of those groups
 * side by side in registers of eight doubles, with the AVX2 path's results
 * bit for bit. Every path saves the same state bit for bit. */
void oscillator_bank_scalar(const float *frame, float *output, int32_t count, float step, float *last_freq,
                            float *last_amp, float *position, const float *table, int32_t table_length,
                            float threshold, int32_t lo, int32_t hi);
void oscillator_bank_avx2(const float *frame, float *output, int32_t count, float step, float *last_freq,
                          float *last_amp, float *position, const float *table, int32_t table_length,
                          float threshold, int32_t lo, int32_t hi);
void oscillator_bank_avx512(const float *frame, float *output, int32_t count, float step, float *last_freq,
                            float *last_amp, float *position, const float *table, int32_t table_length,
                            float threshold, int32_t lo, int32_t hi);

#ifdef __cplusplus
}
#endif

#endif
