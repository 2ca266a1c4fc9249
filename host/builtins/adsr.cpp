// adsr~ [ATTACK-MS] [DECAY-MS] [SUSTAIN 0-1] [RELEASE-MS]: an envelope in
// straight segments, started by a message. A number above 0 into the inlet
// (or bang, as 1) starts it: from where it is up to that peak in ATTACK
// (default 10 ms), down to SUSTAIN × peak (default 0.7) in DECAY (default
// 100 ms), then holding; 0 or less releases it to 0 in RELEASE (default 300
// ms) from where it is. "attack", "decay", "sustain" and "release" change the
// settings for the next start or release. Multiply a sound by it with *~.
#include <algorithm>
#include <cmath>

#include "host/builtins/entries.h"
#include "host/audio_api.h"
#include "host/description.h"

namespace {

HostClass *adsr_class = nullptr;

enum AdsrStage : int16_t { stage_idle, stage_attack, stage_decay, stage_sustain, stage_release };

struct AdsrObject {
    SignalObjectHeader header;
    double attack_ms;      // default 10, 0 or more
    double decay_ms;       // default 100, 0 or more
    double sustain;        // share of the peak held, 0 to 1, default 0.7
    double release_ms;     // default 300, 0 or more
    double current;        // value of the last sample output
    double peak;           // of the running envelope
    double step;           // change per sample in the running stage
    int64_t remaining;     // samples left in the running stage
    int16_t stage;         // an AdsrStage
    double sampling_rate;  // Hz, from sys_getsr, then from "dsp"
};

double non_negative(double value) { return value > 0.0 ? value : 0.0; }  // a NaN becomes 0

// Moves from the current value to `target` in `milliseconds` (at least one sample).
void begin_stage(AdsrObject *x, AdsrStage stage, double target, double milliseconds) {
    const double samples = std::max(1.0, std::round(milliseconds * x->sampling_rate / 1000.0));
    x->stage = stage;
    x->remaining = samples < 9.0e18 ? static_cast<int64_t>(samples) : 1;
    x->step = (target - x->current) / static_cast<double>(x->remaining);
}

const PortDescription adsr_ports[] = {
    {ASSIST_INLET, PORT_ANY_INDEX, "(float/bang) Start at a peak above 0, release at 0", PORT_ROLE_MESSAGES},
    {ASSIST_OUTLET, PORT_ANY_INDEX, "(signal) Envelope", PORT_ROLE_SIGNAL},
};

const ArgumentDescription adsr_arguments[] = {
    {"", "ATTACK-MS", "ms", "0 or more", "10", "time to rise to the peak"},
    {"", "DECAY-MS", "ms", "0 or more", "100", "time to fall to the sustain level"},
    {"", "SUSTAIN", "share of the peak", "0 to 1", "0.7", "level held until the release"},
    {"", "RELEASE-MS", "ms", "0 or more", "300", "time to fall to 0"},
    {"float", "PEAK", "", "above 0 starts, 0 or less releases", "",
     "starts the envelope at this peak, or releases it"},
    {"bang", "", "", "", "", "starts the envelope at peak 1"},
    {"attack", "MS", "ms", "0 or more", "", "new attack time, from the next start"},
    {"decay", "MS", "ms", "0 or more", "", "new decay time"},
    {"sustain", "LEVEL", "share of the peak", "0 to 1", "", "new sustain level"},
    {"release", "MS", "ms", "0 or more", "", "new release time"},
};

}  // namespace

extern "C" {

static void *adsr_new(const char *, int32_t count, Atom *list) {
    auto *x = static_cast<AdsrObject *>(newobject(adsr_class));
    if (x == nullptr) return nullptr;
    z_dsp_setup(&x->header, 1);
    x->attack_ms = count > 0 ? non_negative(atom_getfloatarg(0, count, list)) : 10.0;
    x->decay_ms = count > 1 ? non_negative(atom_getfloatarg(1, count, list)) : 100.0;
    x->sustain = count > 2 ? std::clamp(non_negative(atom_getfloatarg(2, count, list)), 0.0, 1.0) : 0.7;
    x->release_ms = count > 3 ? non_negative(atom_getfloatarg(3, count, list)) : 300.0;
    x->sampling_rate = sys_getsr();
    outlet_new(x, "signal");
    return x;
}

static DspWord *adsr_perform(DspWord *w) {
    auto *x = reinterpret_cast<AdsrObject *>(w[1]);
    auto *out = reinterpret_cast<float *>(w[2]);
    const auto n = static_cast<int32_t>(w[3]);
    if (x->header.disabled) return w + 4;
    for (int32_t i = 0; i < n; ++i) {
        if (x->remaining > 0) {
            x->current += x->step;
            if (--x->remaining == 0) {
                // Each stage ends on its target exactly, then the next begins.
                switch (x->stage) {
                case stage_attack:
                    x->current = x->peak;
                    begin_stage(x, stage_decay, x->sustain * x->peak, x->decay_ms);
                    break;
                case stage_decay:
                    x->current = x->sustain * x->peak;
                    x->stage = stage_sustain;
                    break;
                case stage_release:
                    x->current = 0.0;
                    x->stage = stage_idle;
                    break;
                default: break;
                }
            }
        }
        out[i] = static_cast<float>(x->current);
    }
    return w + 4;
}

static void adsr_dsp(AdsrObject *x, SignalRecord **signals, int16_t *) {
    x->sampling_rate = signals[1]->sampling_rate;
    dsp_add(adsr_perform, 3, reinterpret_cast<DspWord>(x), reinterpret_cast<DspWord>(signals[1]->samples),
            static_cast<DspWord>(signals[1]->vector_size));
}

static void adsr_float(AdsrObject *x, double value) {
    if (value > 0.0 && std::isfinite(value)) {
        x->peak = value;
        begin_stage(x, stage_attack, value, x->attack_ms);
    } else if (x->stage != stage_idle) {
        begin_stage(x, stage_release, 0.0, x->release_ms);
    }
}

static void adsr_bang(AdsrObject *x) { adsr_float(x, 1.0); }
static void adsr_attack(AdsrObject *x, double ms) { x->attack_ms = non_negative(ms); }
static void adsr_decay(AdsrObject *x, double ms) { x->decay_ms = non_negative(ms); }
static void adsr_sustain(AdsrObject *x, double level) {
    x->sustain = std::clamp(non_negative(level), 0.0, 1.0);
}
static void adsr_release(AdsrObject *x, double ms) { x->release_ms = non_negative(ms); }

static void adsr_assist(AdsrObject *, void *, int32_t kind, int32_t index, char *text) {
    write_port_text(adsr_ports, sizeof adsr_ports / sizeof adsr_ports[0],
                    kind == ASSIST_OUTLET ? ASSIST_OUTLET : ASSIST_INLET, index, text);
}

const ObjectDescription adsr_description = {
    adsr_ports,
    static_cast<int32_t>(sizeof adsr_ports / sizeof adsr_ports[0]),
    adsr_arguments,
    static_cast<int32_t>(sizeof adsr_arguments / sizeof adsr_arguments[0]),
    nullptr,
    nullptr,
    0,
    nullptr};

int adsr_main(void) {
    setup(&adsr_class, (Method)adsr_new, (Method)z_dsp_free, static_cast<int32_t>(sizeof(AdsrObject)),
          nullptr, ARG_LIST, ARG_END);
    addmess((Method)adsr_dsp, "dsp", ARG_HOST, ARG_END);
    addmess((Method)adsr_assist, "assist", ARG_HOST, ARG_END);
    addfloat((Method)adsr_float);
    addbang((Method)adsr_bang);
    addmess((Method)adsr_attack, "attack", ARG_NUMBER, ARG_END);
    addmess((Method)adsr_decay, "decay", ARG_NUMBER, ARG_END);
    addmess((Method)adsr_sustain, "sustain", ARG_NUMBER, ARG_END);
    addmess((Method)adsr_release, "release", ARG_NUMBER, ARG_END);
    z_add_signalmethod();
    return 0;
}

}  // extern "C"
