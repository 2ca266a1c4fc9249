// whitenoise~ [SEED] [AMPLITUDE]: uniform white noise in [-AMPLITUDE,
// AMPLITUDE), the same sequence for the same integer SEED (default 0).
// AMPLITUDE defaults to 1.
#include <cmath>

#include "host/builtins/entries.h"
#include "host/builtins/source_forms.h"
#include "host/audio_api.h"
#include "host/description.h"
#include "toolkit/cpu_features.h"

namespace {

// Filled in by setup in noise_main and read by noise_new, so registration has to come before the
// first object is created.
HostClass *noise_class = nullptr;

using tamberlyn::builtins::write_noise_plain;

// The form of the samples' loop, chosen once when the program is loaded.
#if defined(__x86_64__)
const auto write_noise = cpu_has_avx512() ? tamberlyn::builtins::write_noise_avx512 : write_noise_plain;
#else
const auto write_noise = write_noise_plain;
#endif

struct NoiseObject {
    SignalObjectHeader header;
    // Carried from one block to the next, so the sequence runs on without a restart at block
    // borders.
    uint64_t state;   // generator state, set from the seed
    float amplitude;  // peak value; default 1
};

const PortDescription noise_ports[] = {
    {ASSIST_INLET, PORT_ANY_INDEX, "(nothing) Unused", PORT_ROLE_UNUSED},
    {ASSIST_OUTLET, PORT_ANY_INDEX, "(signal) White noise", PORT_ROLE_SIGNAL},
};

const ArgumentDescription noise_arguments[] = {
    {"", "SEED", "", "an integer", "0", "the same seed gives the same noise"},
    {"", "AMPLITUDE", "", "any", "1", "the noise is uniform in [-AMPLITUDE, AMPLITUDE)"},
};

}  // namespace

// The state is a plain counter: each sample adds noise_step, wrapping modulo 2^64, and only the
// mixed copy becomes output. Two calls of 64 samples therefore give the same noise as one call of
// 128, provided the final count is stored back.
void tamberlyn::builtins::write_noise_plain(uint64_t *state, int32_t count, float scale, float *out) {
    uint64_t z = *state;
    for (int32_t i = 0; i < count; ++i)
        out[i] = tamberlyn::builtins::noise_sample(
            tamberlyn::builtins::mixed(z += tamberlyn::builtins::noise_step), scale);
    *state = z;
}

extern "C" {

static void *noise_new(const char *, int32_t count, Atom *list) {
    auto *x = static_cast<NoiseObject *>(newobject(noise_class));
    if (x == nullptr) return nullptr;
    z_dsp_setup(&x->header, 1);
    // An int atom keeps all 32 bits of the seed; a float one is truncated.
    if (count > 0 && list[0].type == ATOM_INT) {
        // Widening through int64_t keeps the sign, so int -1 and float -1.0 both start from 2^64 -
        // 1 and give the same noise.
        x->state = static_cast<uint64_t>(static_cast<int64_t>(list[0].value.int_value));
    } else {
        const double seed = std::trunc(atom_getfloatarg(0, count, list));
        // The bound keeps the conversion to int64_t defined; a NaN fails the comparison too, so it
        // seeds 0 like an oversized value.
        x->state = std::fabs(seed) < 9.0e18 ? static_cast<uint64_t>(static_cast<int64_t>(seed)) : 0;
    }
    x->amplitude = count > 1 ? atom_getfloatarg(1, count, list) : 1.0f;
    outlet_new(x, "signal");
    return x;
}

static DspWord *noise_perform(DspWord *w) {
    auto *x = reinterpret_cast<NoiseObject *>(w[1]);
    auto *out = reinterpret_cast<float *>(w[2]);
    const auto n = static_cast<int32_t>(w[3]);
    // A disabled object leaves both the outlet and the state untouched, so the sequence later
    // resumes where it stopped. The 4 skips the routine's own word and its three arguments.
    if (x->header.disabled) return w + 4;
    write_noise(&x->state, n, x->amplitude / 8388608.0f, out);
    return w + 4;
}

static void noise_dsp(NoiseObject *x, SignalRecord **signals, int16_t *) {
    // signals[0] belongs to the unused inlet, which puts the outlet at index 1. The three words
    // must keep the order in which noise_perform reads w[1] to w[3].
    dsp_add(noise_perform, 3, reinterpret_cast<DspWord>(x), reinterpret_cast<DspWord>(signals[1]->samples),
            static_cast<DspWord>(signals[1]->vector_size));
}

static void noise_assist(NoiseObject *, void *, int32_t kind, int32_t index, char *text) {
    write_port_text(noise_ports, sizeof noise_ports / sizeof noise_ports[0],
                    kind == ASSIST_OUTLET ? ASSIST_OUTLET : ASSIST_INLET, index, text);
}

const ObjectDescription noise_description = {
    noise_ports,
    static_cast<int32_t>(sizeof noise_ports / sizeof noise_ports[0]),
    noise_arguments,
    static_cast<int32_t>(sizeof noise_arguments / sizeof noise_arguments[0]),
    nullptr,
    nullptr,
    0,
    nullptr};

int noise_main(void) {
    setup(&noise_class, (Method)noise_new, (Method)z_dsp_free, static_cast<int32_t>(sizeof(NoiseObject)),
          nullptr, ARG_LIST, ARG_END);
    addmess((Method)noise_dsp, "dsp", ARG_HOST, ARG_END);
    addmess((Method)noise_assist, "assist", ARG_HOST, ARG_END);
    z_add_signalmethod();
    return 0;
}

}  // extern "C"
