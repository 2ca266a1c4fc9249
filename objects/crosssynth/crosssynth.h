/* trembalk~: cross synthesis of a driver sound by a filter sound.
 *
 * Both inputs are analysed with the same windowed FFT once per signal vector.
 * Every bin whose filter amplitude exceeds the threshold takes the product of
 * both amplitudes; other bins keep the amplitude they last had. Every bin takes
 * the driver's phase. The result is resynthesized by inverse FFT and
 * overlap-add, optionally renormalised to the driver's amplitude sum.
 *
 * Inlets: 0 driver (signal), 1 filter (signal), 2 threshold (signal or float).
 * Outlet: 0 the cross-synthesized sound. */
#ifndef TAMBERLYN_OBJECTS_CROSSSYNTH_H
#define TAMBERLYN_OBJECTS_CROSSSYNTH_H

#include <stdint.h>

#include "host/audio_api.h"
#include "host/description.h"
#include "host/object_api.h"
#include "toolkit/real_fft.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One instance. D = vector_size, N = fft_size, Nw = window_size. Buffers are
 * allocated zero-filled at creation with the capacity noted and never
 * reallocated; a reinitialisation clears the prefix its sizes use.
 * Capacities are the toolkit's largest sizes (real_fft.h): REAL_FFT_MAX_SIZE
 * for N, REAL_FFT_MAX_WINDOW_SIZE for Nw.
 * fft_size 0 marks sizes that cannot be processed (a host vector size that is
 * not a power of two from 1 to REAL_FFT_MAX_SIZE, an FFT size below 2 or a
 * window size below 3): the output is silent until usable sizes arrive. */
typedef struct CrossSynthObject {
    SignalObjectHeader header;   /* host header; current_inlet read by the float handler */
    int32_t sampling_rate;       /* R in Hz, the host's rate truncated toward zero */
    int32_t fft_size;            /* N = overlap × D, capped; 0 when unusable */
    int32_t half_fft_size;       /* N / 2 */
    int32_t window_size;         /* Nw = overlap × D × winfac, capped */
    int32_t vector_size;         /* D, the hop; host_vector_size at the last (re)initialisation */
    float *driver_ring;          /* last Nw driver samples, oldest first; capacity Nw */
    float *driver_spectrum;      /* driver frame, then the cross result; capacity N */
    float *channel;              /* amplitude of bin k in [2k], k = 0 … N/2, held between frames;
                                    [2k+1] unused; capacity N + 2 */
    float *filter_ring;          /* last Nw filter samples, oldest first; capacity Nw */
    float *filter_spectrum;      /* filter frame; capacity N */
    int32_t input_time;          /* running time of the rings' first sample; −Nw after init */
    float *analysis_window;      /* Hann analysis window of Nw values; capacity Nw */
    float *synthesis_window;     /* Hann synthesis window of Nw values; capacity Nw */
    float *output_ring;          /* overlap-add accumulator of Nw samples; capacity Nw */
    float threshold;             /* threshold when inlet 2 has no signal; default 0.001 */
    int16_t threshold_connected; /* connection count of inlet 2 at the last "dsp" */
    float output_scale;          /* output multiplier 1/N; 0 when unusable */
    FftTables fft_tables;        /* capacity REAL_FFT_MAX_WORK_LENGTH ints, REAL_FFT_MAX_TRIG_LENGTH floats */
    int32_t overlap;             /* overlap factor, power of two 1 … 8192; default 4 */
    int32_t winfac;              /* window factor, at least 1; default 1 */
    int32_t host_vector_size;    /* the host's vector size as last seen */
    int16_t mute;                /* nonzero: silent output, nothing analysed; default 0 */
    int16_t autonorm;            /* nonzero: frames rescaled to the driver's amplitude sum; default 0 */
} CrossSynthObject;

/* The class handle, filled by setup in main. */
extern HostClass *crosssynth_class;

/* The inlets and the outlet with their "assist" texts, roles and the audio ports
 * a plug-in host connects; the plug-in's description shows the same table. */
extern const PortDescription crosssynth_ports[];
extern const int32_t crosssynth_port_count;

/* Creation (argument code list): overlap and window factor, both optional.
 * Returns null, after posting why, when the buffers cannot be allocated. */
void *crosssynth_new(const char *selector, int32_t argc, Atom *argv);

/* Sizes the object from overlap, winfac and host_vector_size and resets its
 * signal state. again = 0 at creation also sets threshold, mute and autonorm
 * to their defaults; later calls keep them. */
void crosssynth_init(CrossSynthObject *x, int16_t again);

/* "dsp": notes the threshold inlet's connection, reinitialises when the
 * host's vector size or truncated sampling rate changed, adds the perform
 * routine with 6 words: record, driver in, filter in, threshold in, output,
 * vector size. */
void crosssynth_dsp(CrossSynthObject *x, SignalRecord **signals, int16_t *counts);

/* One vector of cross synthesis; returns w + 7. */
DspWord *crosssynth_perform(DspWord *w);

/* The cross step of one frame, on driver_spectrum and filter_spectrum as the
 * forward transforms left them. A bin whose filter amplitude is above
 * threshold (strictly; NaN never is) stores the product of both amplitudes
 * in channel[2k], the others keep their amplitude. Each bin is rebuilt in
 * driver_spectrum as the driver's bin scaled to its new length (its
 * direction, no angle needed): a crossed bin times the filter's amplitude as
 * a float (length: the product before it is rounded for storing), a held bin
 * times held amplitude / driver amplitude. A driver bin of length 0, or a length or
 * amplitude that is not finite, is rebuilt from the driver's angle as
 * A·cos φ, −A·sin φ with φ = −atan2(im, re). A frame whose driver is wholly
 * zero stays zero (the amplitudes are still updated), so silence in gives
 * silence out. The phase slots channel[2k+1] are not written.
 * Amplitudes are the driver's and the filter's lengths sqrt(re² + im²) in
 * double; against the angle-based rebuild of every bin, amplitudes differ by
 * one float rounding and rebuilt parts by at most 2^-22 of the amplitude.
 * Runs the widest path the processor has (chosen once, at load; see
 * toolkit/cpu_features.h): AVX-512 (eight bins per register), AVX2 and FMA
 * (four), or scalar. All give the same results bit for bit and can be called
 * by name, each only where the processor has its instructions. */
void crosssynth_cross(CrossSynthObject *x, float threshold);
void crosssynth_cross_scalar(CrossSynthObject *x, float threshold);
void crosssynth_cross_avx2(CrossSynthObject *x, float threshold);
void crosssynth_cross_avx512(CrossSynthObject *x, float threshold);

/* On/off switches: the argument truncated toward zero to 32 bits (saturating),
 * its low 16 bits kept (objects/common/controls.h). */
void crosssynth_mute(CrossSynthObject *x, double value);
void crosssynth_autonorm(CrossSynthObject *x, double value);

/* Size factors: accepted when the value truncates to a power of two from 1 to
 * 8192, then the object reinitialises; otherwise an error line saying the
 * value is not a power of two or is too large, and no change. */
void crosssynth_overlap(CrossSynthObject *x, double value);
void crosssynth_winfac(CrossSynthObject *x, double value);

/* Posts FFT size, hop size and window size. */
void crosssynth_fftinfo(CrossSynthObject *x);

/* A float on inlet 2 sets threshold (any value); on inlets 0 and 1 it is ignored. */
void crosssynth_float(CrossSynthObject *x, double value);

/* Inlet and outlet descriptions, written into text (ASSIST_TEXT_CAPACITY bytes). */
void crosssynth_assist(CrossSynthObject *x, void *ignored, int32_t kind, int32_t index, char *text);

/* The whole state for a host's session (StateRoutines in host/description.h),
 * in this format (version 1), every value 4 bytes little-endian, int32 or
 * IEEE float:
 *   "trembalk~ state" and a NUL (16 bytes), the version (int32);
 *   sampling_rate, host_vector_size, overlap, winfac (int32) -- the settings,
 *   which size everything; fft_size N, window_size Nw (int32) -- checked
 *   against what the settings give (both 0 for sizes that cannot be
 *   processed);
 *   threshold (float), mute, autonorm, input_time (int32);
 *   driver_ring, filter_ring, output_ring (Nw floats each), channel (N + 2:
 *   the amplitudes held between frames), driver_spectrum and
 *   filter_spectrum (N each).
 * Restoring needs the same sampling rate and vector size; it reinitialises
 * the sizes (no allocation) and then takes the saved values. */
int64_t crosssynth_state_size(const void *record);
int64_t crosssynth_state_save(const void *record, void *bytes, int64_t capacity);
int32_t crosssynth_state_restore(void *record, const void *bytes, int64_t size);

/* Releases the host's signal resources, then every buffer. */
void crosssynth_free(CrossSynthObject *x);

#ifdef __cplusplus
}
#endif

#endif
