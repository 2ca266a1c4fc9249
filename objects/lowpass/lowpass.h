/* nimbrel~: a two-pole resonant lowpass filter.
 *
 * Inlets: 0 input signal; 1 cutoff frequency in Hz (signal or number);
 * 2 resonance 0 to 1 (signal or number). Outlet 0: the filtered signal.
 * A connected control signal is read once per vector, at its first sample;
 * otherwise the last number sent to that inlet is used.
 *
 * Filter: y[n] = gain * x[n] - a1 * y[n-1] - a2 * y[n-2] with pole radius
 * r = 0.882497 * e^(0.125 * resonance) as a float, at most the largest float
 * below 1 (0.99999994, reached near resonance 1) so that the filter stays
 * stable, a1 = -2 r cos(cutoff * 2pi / rate),
 * a2 = r * r and gain = 1 + a1 + a2 (unity gain at 0 Hz). A result that is
 * subnormal, infinite or NaN is output as 0 and restarts the filter from rest. */
#ifndef TAMBERLYN_OBJECTS_LOWPASS_LOWPASS_H
#define TAMBERLYN_OBJECTS_LOWPASS_LOWPASS_H

#include <stdint.h>

#include "host/audio_api.h"
#include "host/description.h"
#include "host/object_api.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct LowpassObject {
    SignalObjectHeader header;   /* host header; its disabled flag stops the perform routines */
    float cutoff;                /* Hz, last applied; unlimited (default 0) */
    float resonance;             /* last applied; at most 1, limited to 0..1 by perform (default 0) */
    float a1;                    /* first feedback coefficient, -2 * pole_radius * cos_theta */
    float a2;                    /* second feedback coefficient, pole_radius^2 */
    float y1;                    /* last output sample; 0 after "dsp" and "clear" */
    float y2;                    /* output sample before y1; 0 after "dsp" and "clear" */
    float cos_theta;             /* cos(cutoff * radians_per_hz) */
    float pole_radius;           /* 0.882497 * e^(0.125 * resonance), below 1 */
    float radians_per_hz;        /* 2pi / sampling rate */
    int16_t resonance_connected; /* nonzero: resonance comes from the signal on inlet 2 */
    int16_t cutoff_connected;    /* nonzero: cutoff comes from the signal on inlet 1 */
} LowpassObject;

/* Class handle filled by `setup` in the plug-in's entry point. */
extern HostClass *lowpass_class;

/* The inlets and the outlet with their "assist" texts, roles and the audio ports
 * a plug-in host connects; the plug-in's description shows the same table. */
extern const PortDescription lowpass_ports[];
extern const int32_t lowpass_port_count;

/* Creation routine (two optional numbers): cutoff in Hz, resonance (values of
 * 1 or more are stored as 1). Returns null if the host has no record. */
void *lowpass_new(double cutoff, double resonance);

/* Recomputes pole_radius, cos_theta, a1 and a2 from the stored cutoff and
 * resonance, without limiting either. */
void lowpass_update_coefficients(LowpassObject *x);

/* "dsp": takes the sampling rate and connection counts, zeroes the filter
 * state and adds lowpass_perform (vectors under 4 samples) or
 * lowpass_perform4 with the words described below. */
void lowpass_dsp(LowpassObject *x, SignalRecord **signals, int16_t *counts);

/* Perform routines. Words: w[1] input buffer, w[2] output buffer (may be the
 * input buffer), w[3] the object, w[4] inlet 1 buffer, w[5] inlet 2 buffer,
 * w[6] the number of samples. lowpass_perform4 runs groups of four samples
 * and the one-sample recursion over any remainder; both give bit-identical
 * output and return w + 7. Nothing is written while the object is disabled. */
DspWord *lowpass_perform(DspWord *w);
DspWord *lowpass_perform4(DspWord *w);

/* The recursion over n samples from the record's coefficients and state,
 * written back at the end: the two paths behind the perform routines, the
 * same bit for bit. lowpass_filter_fma needs a processor with AVX2 and FMA
 * (cpu_has_avx2_fma in toolkit/cpu_features.h), which the perform routines
 * use where present (chosen once, at load). */
void lowpass_filter_scalar(LowpassObject *x, const float *in, float *out, long n);
void lowpass_filter_fma(LowpassObject *x, const float *in, float *out, long n);

/* A number on inlet 1 sets the cutoff, on inlet 2 the resonance (values of 1
 * or more become 1); other inlets ignore it. Coefficients follow at once. */
void lowpass_float(LowpassObject *x, double value);
void lowpass_int(LowpassObject *x, int32_t value);

/* "clear": zeroes y1 and y2. */
void lowpass_clear(LowpassObject *x);

/* "assist": kind ASSIST_OUTLET describes the outlet; any other kind the inlet
 * `index` (0 to 2; other indexes leave the text untouched). */
void lowpass_assist(LowpassObject *x, void *ignored, int32_t kind, int32_t index, char *text);

#ifdef __cplusplus
}
#endif

#endif
