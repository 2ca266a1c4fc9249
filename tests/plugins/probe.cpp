// probe~: a test object that records what the host hands it. Two signal
// inlets, two signal outlets: out0 = in0 + in1, out1 = number of vectors run.
#include <cstdio>
#include <cstring>

#include "host/audio_api.h"
#include "tests/support/test_plugins.h"

namespace {

using ProbeObject = ProbeRecord;

// Gives tests a view of the host from inside an object. The host creates a record, sends it "dsp",
// and probe_dsp then queues probe_perform with the buffers it was handed. The message handlers
// store their arguments in that same zero-filled record, which tests read back through the
// runtime. The perform routine advances vectors_run, and the handlers copy such counters to show
// when they ran relative to the audio.
HostClass *probe_class;

void *probe_new(const char *, int32_t count, Atom *list) {
    auto *x = static_cast<ProbeObject *>(newobject(probe_class));
    if (!x) return nullptr;
    z_dsp_setup(&x->header, 2);
    outlet_new(x, "signal");
    outlet_new(x, "signal");
    x->argument_count = count;
    // A symbol adds 0 here, so the arguments 1, 2.5 and "name" give a sum of 3.5.
    for (int32_t i = 0; i < count; ++i) x->argument_sum += atom_getfloatarg(i, count, list);
    // Refusal comes last, after the inlets and outlets have been made, so the host sees a null
    // result from a routine that had already created its object.
    if (count > 0 && list[0].type == ATOM_SYMBOL && std::strcmp(list[0].value.symbol, "refuse") == 0)
        return nullptr;
    return x;
}

DspWord *probe_perform(DspWord *w) {
    auto *x = reinterpret_cast<ProbeObject *>(w[1]);
    const float *in0 = reinterpret_cast<const float *>(w[2]);
    const float *in1 = reinterpret_cast<const float *>(w[3]);
    float *out0 = reinterpret_cast<float *>(w[4]);
    float *out1 = reinterpret_cast<float *>(w[5]);
    int32_t n = static_cast<int32_t>(w[6]);
    // Counted before the loop, so out1 carries 1 during the first vector, not 0.
    ++x->vectors_run;
    for (int32_t i = 0; i < n; ++i) {
        float sum = in0[i] + in1[i];  // both read before out0 (in place: out0 is in0)
        out0[i] = sum;
        out1[i] = static_cast<float>(x->vectors_run);
    }
    // The next position lies past one leading slot and the six arguments, hence 7. After
    // "misbehave" it is w + 1, which points into this routine's own arguments.
    return x->wrong_return ? w + 1 : w + 7;
}

void probe_dsp(ProbeObject *x, SignalRecord **signals, int16_t *counts) {
    ++x->dsp_calls;
    x->counts[0] = counts[0];
    x->counts[1] = counts[1];
    x->vector_size = signals[0]->vector_size;
    x->sampling_rate = signals[0]->sampling_rate;
    // Signals are ordered inlets first, then outlets: 0 and 1 are read, 2 and 3 are written. Equal
    // pointers for 0 and 2 mean the host runs the object in place.
    x->aliased = signals[0]->samples == signals[2]->samples;
    dsp_add(probe_perform, 6, reinterpret_cast<DspWord>(x), reinterpret_cast<DspWord>(signals[0]->samples),
            reinterpret_cast<DspWord>(signals[1]->samples), reinterpret_cast<DspWord>(signals[2]->samples),
            reinterpret_cast<DspWord>(signals[3]->samples), static_cast<DspWord>(signals[0]->vector_size));
}

void probe_assist(ProbeObject *, void *, int32_t kind, int32_t index, char *text) {
    std::snprintf(text, ASSIST_TEXT_CAPACITY, "%s %d", kind == ASSIST_INLET ? "in" : "out", index);
}

void probe_float(ProbeObject *x, double value) {
    x->last_number = value;
    x->last_inlet = proxy_getinlet(x);
}

void probe_bang(ProbeObject *x) {
    ++x->bangs;
    x->dsp_calls_at_bang = x->dsp_calls;
}

void probe_set(ProbeObject *x, double value) {
    x->last_number = value;
    // Reads the header directly, where probe_float asks proxy_getinlet, so both ways of learning
    // the inlet get exercised.
    x->last_inlet = x->header.current_inlet;
    x->set_at_vector = x->vectors_run;
}

// Packs both arguments into one number: 3 and 4 give 3004, and a missing second argument leaves
// 3000.
void probe_pair(ProbeObject *x, double first, double second) { x->last_number = first * 1000 + second; }

void probe_list(ProbeObject *x, const char *selector, int32_t count, Atom *list) {
    std::snprintf(x->last_selector, sizeof x->last_selector, "%s", selector);
    // Keeps the last element; an empty list is marked by -1.
    x->last_number = count > 0 ? atom_getfloatarg(count - 1, count, list) : -1;
}

void probe_say(ProbeObject *, double value) { post("probe~: %f", value); }

void probe_complain(ProbeObject *) { error("probe~: complaint"); }

void probe_misbehave(ProbeObject *x) { x->wrong_return = 1; }

}  // namespace

PLUGIN_ENTRY int main(void) {
    // The binding calls below name no class, so setup has to come first. Their order is visible in
    // the class's binding list, which the loading tests compare.
    setup(&probe_class, (Method)probe_new, (Method)z_dsp_free, sizeof(ProbeObject), nullptr, ARG_LIST,
          ARG_END);
    addmess((Method)probe_dsp, "dsp", ARG_HOST, ARG_END);
    addmess((Method)probe_assist, "assist", ARG_HOST, ARG_END);
    addfloat((Method)probe_float);
    addbang((Method)probe_bang);
    addmess((Method)probe_set, "set", ARG_NUMBER, ARG_END);
    addmess((Method)probe_pair, "pair", ARG_NUMBER_OR_ZERO, ARG_NUMBER_OR_ZERO, ARG_END);
    addmess((Method)probe_list, "list", ARG_LIST, ARG_END);
    addmess((Method)probe_say, "say", ARG_NUMBER, ARG_END);
    addmess((Method)probe_complain, "complain", ARG_END);
    addmess((Method)probe_misbehave, "misbehave", ARG_END);
    z_add_signalmethod();
    post("probe~ loaded");
    return 0;
}
