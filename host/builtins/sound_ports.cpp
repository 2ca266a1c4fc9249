// soundin~ FILE CHANNELS and soundout~ FILE [CHANNELS]: the places where a
// patch meets its sound files; adc~ [CHANNELS] and dac~ [CHANNELS]: where a
// live patch meets the sound server's ports. Each copies signal inlet i to
// outlet i; the host program feeds the inlets of soundin~ (from FILE) and
// adc~ (from its input ports) and takes the outlets of soundout~ (into FILE)
// and dac~ (to its output ports), outside the perform routines. The objects
// ignore FILE; CHANNELS (default 1) sets the number of inlets and outlets.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/builtins/builtins.h"
#include "host/builtins/entries.h"
#include "host/audio_api.h"

namespace {

HostClass *soundin_class = nullptr;
HostClass *soundout_class = nullptr;
HostClass *adc_class = nullptr;
HostClass *dac_class = nullptr;

struct SoundPortObject {
    SignalObjectHeader header;
    int32_t channels;  // inlets and outlets, 1 to max_port_channels
};

}  // namespace

extern "C" {

static DspWord *port_perform(DspWord *w) {
    auto *x = reinterpret_cast<SoundPortObject *>(w[1]);
    const auto *in = reinterpret_cast<const float *>(w[2]);
    auto *out = reinterpret_cast<float *>(w[3]);
    const auto n = static_cast<size_t>(w[4]);
    if (!x->header.disabled && in != out) std::memcpy(out, in, n * sizeof(float));
    return w + 5;
}

static void port_dsp(SoundPortObject *x, SignalRecord **signals, int16_t *) {
    for (int32_t i = 0; i < x->channels; ++i) {
        const SignalRecord *in = signals[i];
        const SignalRecord *out = signals[x->channels + i];
        dsp_add(port_perform, 4, reinterpret_cast<DspWord>(x), reinterpret_cast<DspWord>(in->samples),
                reinterpret_cast<DspWord>(out->samples), static_cast<DspWord>(in->vector_size));
    }
}

// CHANNELS is list[channels_at], if given.
static void *port_new(HostClass *port_class, const char *class_name, int32_t channels_at, int32_t count,
                      Atom *list) {
    const float requested = count > channels_at ? atom_getfloatarg(channels_at, count, list) : 1.0f;
    if (count > channels_at + 1) {
        error("%s: takes at most %d creation argument%s", class_name, channels_at + 1,
              channels_at ? "s" : "");
        return nullptr;
    }
    if (!(requested >= 1.0f && requested <= tamberlyn::max_port_channels) ||
        requested != std::trunc(requested)) {
        error("%s: channel count must be a whole number from 1 to %d", class_name,
              tamberlyn::max_port_channels);
        return nullptr;
    }
    auto *x = static_cast<SoundPortObject *>(newobject(port_class));
    if (x == nullptr) return nullptr;
    x->channels = static_cast<int32_t>(requested);
    z_dsp_setup(&x->header, x->channels);
    for (int32_t i = 0; i < x->channels; ++i) outlet_new(x, "signal");
    return x;
}

static void *soundin_new(const char *, int32_t count, Atom *list) {
    return port_new(soundin_class, "soundin~", 1, count, list);
}

static void *soundout_new(const char *, int32_t count, Atom *list) {
    return port_new(soundout_class, "soundout~", 1, count, list);
}

static void *adc_new(const char *, int32_t count, Atom *list) {
    return port_new(adc_class, "adc~", 0, count, list);
}

static void *dac_new(const char *, int32_t count, Atom *list) {
    return port_new(dac_class, "dac~", 0, count, list);
}

static void soundin_assist(SoundPortObject *, void *, int32_t kind, int32_t index, char *text) {
    if (kind == ASSIST_OUTLET) {
        std::snprintf(text, ASSIST_TEXT_CAPACITY, "(signal) File channel %d", index + 1);
    } else {
        std::snprintf(text, ASSIST_TEXT_CAPACITY, "(signal) Fed from file channel %d", index + 1);
    }
}

static void soundout_assist(SoundPortObject *, void *, int32_t kind, int32_t index, char *text) {
    if (kind == ASSIST_OUTLET) {
        std::snprintf(text, ASSIST_TEXT_CAPACITY, "(signal) Written to file channel %d", index + 1);
    } else {
        std::snprintf(text, ASSIST_TEXT_CAPACITY, "(signal) File channel %d", index + 1);
    }
}

static void adc_assist(SoundPortObject *, void *, int32_t kind, int32_t index, char *text) {
    if (kind == ASSIST_OUTLET) {
        std::snprintf(text, ASSIST_TEXT_CAPACITY, "(signal) Input port %d", index + 1);
    } else {
        std::snprintf(text, ASSIST_TEXT_CAPACITY, "(signal) Fed from input port %d", index + 1);
    }
}

static void dac_assist(SoundPortObject *, void *, int32_t kind, int32_t index, char *text) {
    if (kind == ASSIST_OUTLET) {
        std::snprintf(text, ASSIST_TEXT_CAPACITY, "(signal) Sent to output port %d", index + 1);
    } else {
        std::snprintf(text, ASSIST_TEXT_CAPACITY, "(signal) Output port %d", index + 1);
    }
}

static void register_port(HostClass **port_class, Method create, Method assist) {
    setup(port_class, create, (Method)z_dsp_free, static_cast<int32_t>(sizeof(SoundPortObject)), nullptr,
          ARG_LIST, ARG_END);
    addmess((Method)port_dsp, "dsp", ARG_HOST, ARG_END);
    addmess(assist, "assist", ARG_HOST, ARG_END);
    z_add_signalmethod();
}

int soundin_main(void) {
    register_port(&soundin_class, (Method)soundin_new, (Method)soundin_assist);
    return 0;
}

int soundout_main(void) {
    register_port(&soundout_class, (Method)soundout_new, (Method)soundout_assist);
    return 0;
}

int adc_main(void) {
    register_port(&adc_class, (Method)adc_new, (Method)adc_assist);
    return 0;
}

int dac_main(void) {
    register_port(&dac_class, (Method)dac_new, (Method)dac_assist);
    return 0;
}

}  // extern "C"
