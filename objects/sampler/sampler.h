/* quellory~, the spectral sampler: records its input as amplitude-frequency
 * frames, one per signal vector, and plays them back through an oscillator
 * bank at any speed, position, transposition and frequency band.
 *
 * Sizes: D = vector_size (also the analysis hop), N = fft_size =
 * overlap × D (capped at REAL_FFT_MAX_SIZE), Nw = window_size =
 * winfac × overlap × D (capped at REAL_FFT_MAX_WINDOW_SIZE), R =
 * sampling_rate. Every buffer except the frame store is allocated once, at
 * creation, at its capacity; sampler_init only recomputes and clears. */
#ifndef TAMBERLYN_OBJECTS_SAMPLER_SAMPLER_H
#define TAMBERLYN_OBJECTS_SAMPLER_SAMPLER_H

#include <stdint.h>

#include "host/audio_api.h"
#include "host/description.h"
#include "host/object_api.h"
#include "toolkit/real_fft.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SAMPLER_TABLE_LENGTH = 8192,                       /* entries of the cosine table */
    SAMPLER_RESPONSE_STEPS = 32,                       /* window_response entries per bin of offset */
    SAMPLER_PEAK_CAPACITY = REAL_FFT_MAX_SIZE / 2 + 2, /* entries of each peak, slot and track array */
    SAMPLER_SYNTH_CAPACITY = 2 * REAL_FFT_MAX_SIZE     /* entries of the synthesis window and accumulators */
};

/* Where the resynthesis by inverse FFT stands (synth_state). */
enum SamplerSynthState {
    SAMPLER_SYNTH_OFF = 0,    /* the oscillator bank alone; the accumulators are all zero */
    SAMPLER_SYNTH_FADING = 1, /* both sound: the bank under the complement of the frames' window sum */
    SAMPLER_SYNTH_FULL = 2    /* frames on every vector of the last window: the bank is silent */
};

/* Modes of sampler_init. */
enum SamplerInitMode {
    SAMPLER_INIT_CREATE = 0, /* first time: allocate everything */
    SAMPLER_INIT_RESIZE = 1, /* new sizes: the frame store is rebuilt empty */
    SAMPLER_INIT_WINDOW = 2  /* new window factor: the stored frames are kept */
};

typedef struct SamplerObject {
    SignalObjectHeader header;       /* host header; 4 signal inlets */
    int32_t sampling_rate;           /* R in Hz, truncated host rate; 0 becomes 44100 */
    int32_t fft_size;                /* N */
    int32_t half_fft_size;           /* N / 2 */
    int32_t window_size;             /* Nw */
    int32_t vector_size;             /* D; 0 becomes 256 */
    int32_t input_time;              /* running input time of the oldest ring sample; starts at -Nw */
    float *analysis_window;          /* Nw values (capacity 65536) */
    float *synthesis_window;         /* Nw values, filled with the analysis window, unused */
    float *input_ring;               /* the last Nw input samples, oldest first */
    float *fft_buffer;               /* N floats: folded frame, then its packed spectrum */
    float *output_ring;              /* oscillator-bank accumulator, Nw floats */
    float **frames;                  /* frame_count pointers to frames of N + 2 floats; the index and
                                        the frames are one allocation (null if it failed) */
    float read_location;             /* playback read point in frames, in [0, frame_count) */
    float *playback_channel;         /* working copy of the frame being played, N + 2 floats */
    int32_t frame_count;             /* frames in the store: at least 1, 0 only while the store is missing */
    float low_freq;                  /* lower band edge in Hz; default 0 */
    float high_freq;                 /* upper band edge in Hz; default 4000 */
    float fallback_high_freq;        /* 3000 Hz: replaces an upper edge below the fundamental */
    float transposition;             /* factor sampler_init derives pitch_increment from; 1 */
    int32_t low_bin;                 /* first bin of the band */
    int32_t high_bin;                /* bin after the last bin of the band */
    float interpolation_step;        /* 1 / D */
    float vector_size_float;         /* D as a float */
    float threshold;                 /* amplitude a bin must exceed to sound; default 0 */
    float pitch_increment;           /* cosine-table steps per sample per Hz: L × factor / R */
    float *cosine_table;             /* L entries: N × cos(2π i / L) */
    float *osc_table_position;       /* per bin: table position in [0, L) */
    float *osc_last_amp;             /* per bin: amplitude at the end of the last vector */
    float *osc_last_freq;            /* per bin: table increment at the end of the last vector */
    float pitch_base;                /* L / R: the pitch increment at factor 1 */
    int32_t table_length;            /* L = 8192 */
    float frame_increment;           /* frames advanced per playback vector; default 1 */
    float frame_position;            /* requested playback position, 0 to 1 */
    float last_position;             /* position of the last jump */
    float *last_phase;               /* per bin: previous phase, N/2 + 1 values */
    float fundamental;               /* R / N: bin spacing in Hz */
    float freq_factor;               /* R / (2π D): phase difference per vector to Hz */
    float output_scale;              /* 1 / N */
    FftTables fft_tables;            /* tables of the real FFT for N; capacity REAL_FFT_MAX_*_LENGTH */
    int32_t recording;               /* nonzero while frames are being recorded */
    int32_t frames_recorded;         /* frames written since recording began; 0 after the store is rebuilt */
    int16_t mute;                    /* nonzero: output silence, freeze everything */
    int16_t nothing_recorded;        /* nonzero from each (re)initialisation to the next recorded vector */
    int16_t playthrough;             /* nonzero: pass the input through while recording and waiting */
    int16_t increment_connected;     /* signal connected to inlet 1 */
    int16_t position_connected;      /* signal connected to inlet 2 */
    int16_t transposition_connected; /* signal connected to inlet 3 */
    int32_t overlap;                 /* N / D: power of two 1 to 8192; fallback 4 */
    int32_t winfac;                  /* Nw / N: power of two 1 to 8192; fallback 1 */
    float duration;                  /* store length in seconds; fallback 1 */
    int16_t busy;                    /* nonzero while sampler_init runs or after it failed: silence */
    int16_t verbose;                 /* nonzero: post progress lines */
    float sync_value;                /* last record-sync value; 0 until the first recording */
    int16_t phaselock;               /* nonzero: one oscillator per spectral peak (sampler_locked.cpp); 0 */
    int16_t formant;                 /* nonzero: transposition keeps the spectral envelope; 0 */
    int16_t locked_playing;          /* nonzero: the last playback vector was phase-locked; 0 after
                                        every (re)initialisation */
    float window_response[SAMPLER_RESPONSE_STEPS + 1]; /* peak-bin amplitude of a unit sine at offsets
                                                          0, 1/32 … 1 bin from the bin's centre */
    /* Peak tracking, in one allocation (peak_store) of SAMPLER_PEAK_CAPACITY entries per array. */
    float *peak_store;     /* the block the arrays below point into */
    int32_t *peak_bin;     /* this frame's peaks: bin, ascending */
    float *peak_amp;       /* amplitude of the sine the peak stands for */
    float *peak_freq;      /* frequency in Hz, as recorded */
    float *envelope_freq;  /* anchors of the spectral envelope: frequency in Hz, ascending */
    float *envelope_level; /* natural log of the anchor's amplitude */
    float *slot_frame;     /* this vector's oscillators as a channel frame (2 per slot) */
    float *slot_last_amp;  /* oscillator-bank state per slot */
    float *slot_last_freq;
    float *slot_position;
    int32_t *slot_bin;        /* the slot's peak bin; -1 for a track fading out */
    int32_t *track_bin;       /* oscillators carried to the next vector: peak bin, ascending */
    float *track_amp;         /* amplitude at the end of the last vector */
    float *track_freq;        /* table increment at the end of the last vector */
    float *track_position;    /* table position */
    int32_t track_count;      /* tracks carried; 0 after every (re)initialisation */
    int32_t ring_fill;        /* input samples taken into input_ring since the last
                                 (re)initialisation, up to Nw */
    int32_t first_full_frame; /* first frame of the last recording analysed from a full ring */
    int32_t envelope_count;   /* anchors of the current frame */
    /* Resynthesis by inverse FFT (sampler_fftsynth.cpp), in one allocation (synth_store). */
    int16_t fftsynth;        /* nonzero: playback by inverse FFT and overlap-add; 0 */
    int16_t synth_state;     /* a SamplerSynthState; off after every (re)initialisation */
    int32_t synth_length;    /* S, the synthesis frame: N, or 2N when N < 2D; 0 when N is no
                                transform size (the bank then plays) */
    int32_t synth_run;       /* consecutive playback vectors that added a frame */
    int32_t synth_idle;      /* playback vectors since the last frame */
    float synth_weight_sum;  /* Σ synth_window / D: what synth_weight holds once frames overlap fully */
    float synth_locked_gain; /* amplitude factor of phase-locked bins (see sampler_prepare_synthesis) */
    float *synth_store;      /* the block the arrays below point into */
    float *synth_window;     /* S: Hann window scaled so a steady partial keeps its level */
    float *synth_accum;      /* S: overlap-add accumulator; entry 0 is the next output sample */
    float *synth_weight;     /* S: overlap-add of the window alone, kept while fading */
    float *synth_spectrum;   /* N: this hop's packed spectrum, then its frame */
    float *synth_bins;       /* N + 2: this hop's bins as a channel frame, moved and transposed (Hz) */
    float *synth_phase;      /* N/2 + 1: phase per bin at the frame's centre, in cosine-table steps */
} SamplerObject;

/* The class handle that setup fills. */
extern HostClass *sampler_class;

/* The inlets and outlets with their "assist" texts, roles and the audio ports
 * a plug-in host connects; the plug-in's description shows the same table. */
extern const PortDescription sampler_ports[];
extern const int32_t sampler_port_count;

/* Creation (argument code ARG_LIST): store length in ms, lower and upper band
 * edges in Hz, overlap, window factor. Returns null, refusing creation, when
 * the fixed buffers cannot be allocated. */
void *sampler_new(const char *selector, int32_t argc, Atom *argv);
void sampler_free(SamplerObject *x);

/* Derives every size from R, D and the settings and clears all state; mode is
 * a SamplerInitMode. On "memory error" (or a vector size beyond the maximum
 * FFT size) it returns with busy still set, so the object stays silent until
 * a later reinitialisation succeeds. */
void sampler_init(SamplerObject *x, int16_t mode);
void update_band_bins(SamplerObject *x);

/* Phase-locked and formant-keeping playback (sampler_locked.cpp). */

/* Fills window_response from the analysis window; sampler_init calls it. */
void sampler_measure_window_response(SamplerObject *x);
/* The frame phase-locked playback reads for store index i: frames of the last
 * recording analysed before the ring first filled (a window partly of the
 * zeros left by a reinitialisation) read as the first full one. */
int32_t sampler_locked_frame(const SamplerObject *x, int32_t i);
/* Fades every sounding oscillator of the per-bin playback out over one
 * vector (into output_ring), leaving their amplitudes at 0: the first
 * phase-locked vector cross-fades from them. */
void sampler_fade_bins(SamplerObject *x);
/* Fades every track out over one vector and drops them: the first per-bin
 * vector after phase-locked ones cross-fades from them. */
void sampler_fade_tracks(SamplerObject *x);
/* Plays one vector of `frame` (a stored frame, read only) into output_ring[0 … D−1]:
 * one oscillator per peak of the band, continued across vectors; pitch is the
 * table increment per Hz. With `formant` on, transposition keeps the envelope. */
void sampler_play_locked(SamplerObject *x, const float *frame, float pitch);
/* For the per-bin path with `formant` on: rescales the band amplitudes of
 * `channel` (the copy of the stored `frame`, frequencies still in Hz) so that
 * the transposition by `transposition` keeps the frame's spectral envelope. */
void sampler_keep_formants(SamplerObject *x, const float *frame, float *channel, float transposition);

/* The peaks of bins lo … hi − 1 of `frame` that phase-locked playback
 * sounds (local maxima above the threshold that stand out from their
 * neighbours), ascending, into peak_bin, peak_amp and peak_freq. */
int32_t sampler_find_peaks(SamplerObject *x, const float *frame, int32_t lo, int32_t hi);

/* Resynthesis by inverse FFT (sampler_fftsynth.cpp). */

/* S for FFT size n and vector size d: n, or 2n when n < 2d; 0 when n is
 * no transform size or S would exceed SAMPLER_SYNTH_CAPACITY. */
int32_t sampler_synth_length(int32_t n, int32_t d);
/* Sets synth_length and the synthesis window for the current sizes and
 * clears the synthesis state; sampler_init calls it after the windows. */
void sampler_prepare_synthesis(SamplerObject *x);
/* Adds one frame resynthesized from `frame` (a stored frame, read only) into
 * synth_accum (and its window into synth_weight while fading): band bins
 * above the threshold moved to bin k × transposition, phases advanced by
 * each bin's frequency over the hop (with `phaselock`, the bins around each
 * peak take the peak's phase; with `formant`, transposition keeps the
 * envelope), one inverse FFT and a windowed overlap-add. pitch is the table
 * increment per Hz. */
void sampler_synthesize(SamplerObject *x, const float *frame, float pitch);

void sampler_dsp(SamplerObject *x, SignalRecord **signals, int16_t *counts);
/* Words: record, inlets 0-3, outlet 0 (output), outlet 1 (record sync), n. */
DspWord *sampler_perform(DspWord *w);

void sampler_assist(SamplerObject *x, void *ignored, int32_t kind, int32_t index, char *text);
void sampler_float(SamplerObject *x, double value);
void sampler_int(SamplerObject *x, int32_t value);
void sampler_bang(SamplerObject *x);
void sampler_acquire_sample(SamplerObject *x);
void sampler_mute(SamplerObject *x, double value);
void sampler_playthrough(SamplerObject *x, double value);
void sampler_verbose(SamplerObject *x, double value);
void sampler_abs_thresh(SamplerObject *x, double value);
void sampler_phaselock(SamplerObject *x, double value);
void sampler_formant(SamplerObject *x, double value);
void sampler_fftsynth(SamplerObject *x, double value);
void sampler_low_freq(SamplerObject *x, double value);
void sampler_high_freq(SamplerObject *x, double value);
void sampler_size(SamplerObject *x, double value);
void sampler_overlap(SamplerObject *x, double value);
void sampler_winfac(SamplerObject *x, double value);
void sampler_fftinfo(SamplerObject *x);

/* The whole state for a host's session (StateRoutines in host/description.h),
 * in this format (version 2), every value 4 bytes little-endian, int32 or
 * IEEE float:
 *   "quellory~ state" and a NUL (16 bytes), the version (int32);
 *   sampling_rate, vector_size, overlap, winfac (int32); duration, low_freq,
 *   high_freq, threshold (float) -- the settings, which size everything;
 *   fft_size N, window_size Nw, frame_count (int32) -- checked against what
 *   the settings give;
 *   the running scalars: input_time (int32), read_location, frame_increment,
 *   frame_position, last_position, pitch_increment, transposition,
 *   sync_value (float), recording, frames_recorded (int32), mute,
 *   nothing_recorded, playthrough, verbose, busy, phaselock, formant,
 *   locked_playing (each an int32), ring_fill, first_full_frame, track_count
 *   (int32);
 *   the arrays: input_ring and output_ring (Nw floats each), fft_buffer (N),
 *   playback_channel (N + 2), osc_table_position, osc_last_amp and
 *   osc_last_freq (N + 1 each), last_phase (N/2 + 1), then the store:
 *   frame_count frames of N + 2 floats, then the phase-locked tracks:
 *   track_count times bin (int32), amplitude, increment, position (float);
 *   then (version 2; a version 1 state restores with fftsynth off) fftsynth,
 *   synth_state, synth_run, synth_idle (int32), synth_accum and
 *   synth_weight (S floats each, S = sampler_synth_length(N, D)) and
 *   synth_phase (N/2 + 1).
 * Restoring rebuilds the store for the saved settings (it allocates) and
 * needs the same sampling rate and vector size. */
int64_t sampler_state_size(const void *record);
int64_t sampler_state_save(const void *record, void *bytes, int64_t capacity);
int32_t sampler_state_restore(void *record, const void *bytes, int64_t size);

#ifdef __cplusplus
}
#endif

#endif
