// ctlin~ CC [LOW HIGH [exp]] and notein~: MIDI as signals. A live host sends
// every controller event to each ctlin~ as "control CC VALUE" and every note
// event to each notein~ as "note NOTE VELOCITY" (a note-on of velocity 0 is a
// note-off); a patch may send the same messages itself.
//
// ctlin~ outputs LOW (default 0) until controller CC (0 to 127) moves, then
// LOW + (HIGH - LOW) * VALUE / 127 (HIGH default 1); with "exp" the mapping is
// exponential, LOW * (HIGH / LOW) ^ (VALUE / 127), for a frequency knob, and
// LOW and HIGH must be above 0.
//
// notein~ outputs, for the last note pressed: its frequency in Hz (equal
// temperament, note 69 = 440 Hz), its transposition factor against middle C
// (note 60 = 1, note 72 = 2) and its velocity / 127. Releasing that note sets
// the velocity outlet to 0 and keeps the pitch, so a release can ring on.
// Before the first note: 261.6 Hz, factor 1, velocity 0.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/builtins/entries.h"
#include "host/audio_api.h"
#include "host/description.h"

namespace {

HostClass *ctlin_class = nullptr;
HostClass *notein_class = nullptr;

constexpr int most_midi_value = 127;
constexpr int middle_c = 60;

struct ControllerObject {
    SignalObjectHeader header;
    int32_t controller;   // CC number, 0 to 127
    float low;            // output at value 0; default 0
    float high;           // output at value 127; default 1
    int16_t exponential;  // nonzero: LOW * (HIGH / LOW) ^ (VALUE / 127)
    float value;          // the current output
};

struct NoteObject {
    SignalObjectHeader header;
    int32_t note;     // last note pressed, 0 to 127; default 60
    float frequency;  // Hz of that note
    float factor;     // 2 ^ ((note - 60) / 12)
    float velocity;   // 0 to 1; 0 once the note is released
};

const PortDescription ctlin_ports[] = {
    {ASSIST_OUTLET, 0, "(signal) The controller's value mapped to LOW..HIGH", PORT_ROLE_SIGNAL},
};

const ArgumentDescription ctlin_arguments[] = {
    {"", "CC", "", "0 to 127", "", "the MIDI controller followed"},
    {"", "LOW", "", "any; above 0 with exp", "0", "output at controller value 0"},
    {"", "HIGH", "", "any; above 0 with exp", "1", "output at controller value 127"},
    {"", "exp", "", "the word exp", "", "map exponentially (for frequencies) instead of linearly"},
    {"control", "CC VALUE", "", "0 to 127 each", "", "a controller event; other controllers are ignored"},
};

const PortDescription notein_ports[] = {
    {ASSIST_OUTLET, 0, "(signal) Frequency in Hz", PORT_ROLE_SIGNAL},
    {ASSIST_OUTLET, 1, "(signal) Transposition factor, 1 at note 60", PORT_ROLE_SIGNAL},
    {ASSIST_OUTLET, 2, "(signal) Velocity, 0 to 1; 0 when released", PORT_ROLE_SIGNAL},
};

const ArgumentDescription notein_arguments[] = {
    {"note", "NOTE VELOCITY", "", "0 to 127 each", "",
     "a note event; velocity 0 releases the note (the pitch stays)"},
};

template <class T, std::size_t n>
constexpr int32_t count_of(const T (&)[n]) {
    return static_cast<int32_t>(n);
}

bool is_midi_value(double value) {
    return value >= 0 && value <= most_midi_value && value == std::trunc(value);
}

float controller_output(const ControllerObject *x, double value) {
    const double fraction = value / most_midi_value;
    if (x->exponential) return static_cast<float>(x->low * std::pow(x->high / x->low, fraction));
    return static_cast<float>(x->low + (x->high - x->low) * fraction);
}

// Copies `value` into every sample of the outlet: w[1] value, w[2] out, w[3] n.
DspWord *hold_perform(DspWord *w) {
    const float value = *reinterpret_cast<const float *>(w[1]);
    auto *out = reinterpret_cast<float *>(w[2]);
    const auto n = static_cast<int32_t>(w[3]);
    for (int32_t i = 0; i < n; ++i) out[i] = value;
    return w + 4;
}

void add_hold(const float *value, const SignalRecord *out) {
    dsp_add(hold_perform, 3, reinterpret_cast<DspWord>(value), reinterpret_cast<DspWord>(out->samples),
            static_cast<DspWord>(out->vector_size));
}

}  // namespace

extern "C" {

static void *ctlin_new(const char *, int32_t count, Atom *list) {
    const bool exponential =
        count == 4 && list[3].type == ATOM_SYMBOL && std::strcmp(list[3].value.symbol, "exp") == 0;
    const bool numbers = count >= 1 && list[0].type != ATOM_SYMBOL &&
                         (count < 2 || list[1].type != ATOM_SYMBOL) &&
                         (count < 3 || list[2].type != ATOM_SYMBOL);
    if (!numbers || count == 2 || (count == 4 && !exponential) || count > 4) {
        error("ctlin~: takes a controller number, then optionally LOW HIGH and 'exp': ctlin~ CC [LOW HIGH "
              "[exp]]");
        return nullptr;
    }
    const double controller = atom_getfloatarg(0, count, list);
    if (!is_midi_value(controller)) {
        error("ctlin~: controller number must be a whole number from 0 to 127, got %f", controller);
        return nullptr;
    }
    const float low = count > 1 ? atom_getfloatarg(1, count, list) : 0.0f;
    const float high = count > 1 ? atom_getfloatarg(2, count, list) : 1.0f;
    if (exponential && !(low > 0.0f && high > 0.0f)) {
        error("ctlin~: an exponential range needs LOW and HIGH above 0, got %f and %f", low, high);
        return nullptr;
    }
    auto *x = static_cast<ControllerObject *>(newobject(ctlin_class));
    if (x == nullptr) return nullptr;
    z_dsp_setup(&x->header, 0);
    outlet_new(x, "signal");
    x->controller = static_cast<int32_t>(controller);
    x->low = low;
    x->high = high;
    x->exponential = exponential ? 1 : 0;
    x->value = low;
    return x;
}

static void ctlin_control(ControllerObject *x, double controller, double value) {
    if (!is_midi_value(controller) || !is_midi_value(value)) {
        error("ctlin~: control: controller and value must be whole numbers from 0 to 127, got %f %f",
              controller, value);
        return;
    }
    if (static_cast<int32_t>(controller) == x->controller) x->value = controller_output(x, value);
}

static void ctlin_dsp(ControllerObject *x, SignalRecord **signals, int16_t *) {
    add_hold(&x->value, signals[0]);
}

static void ctlin_assist(ControllerObject *, void *, int32_t kind, int32_t index, char *text) {
    write_port_text(ctlin_ports, count_of(ctlin_ports), kind, index, text);
}

const ObjectDescription ctlin_description = {
    ctlin_ports, count_of(ctlin_ports), ctlin_arguments, count_of(ctlin_arguments), nullptr, nullptr, 0,
    nullptr};

static void set_note(NoteObject *x, int32_t note) {
    x->note = note;
    x->frequency = static_cast<float>(440.0 * std::exp2((note - 69) / 12.0));
    x->factor = static_cast<float>(std::exp2((note - middle_c) / 12.0));
}

static void *notein_new(void) {
    auto *x = static_cast<NoteObject *>(newobject(notein_class));
    if (x == nullptr) return nullptr;
    z_dsp_setup(&x->header, 0);
    for (int outlet = 0; outlet < 3; ++outlet) outlet_new(x, "signal");
    set_note(x, middle_c);
    x->velocity = 0.0f;
    return x;
}

static void notein_note(NoteObject *x, double note, double velocity) {
    if (!is_midi_value(note) || !is_midi_value(velocity)) {
        error("notein~: note: note and velocity must be whole numbers from 0 to 127, got %f %f", note,
              velocity);
        return;
    }
    if (velocity > 0) {
        set_note(x, static_cast<int32_t>(note));
        x->velocity = static_cast<float>(velocity / most_midi_value);
    } else if (static_cast<int32_t>(note) == x->note) {
        x->velocity = 0.0f;
    }
}

static void notein_dsp(NoteObject *x, SignalRecord **signals, int16_t *) {
    add_hold(&x->frequency, signals[0]);
    add_hold(&x->factor, signals[1]);
    add_hold(&x->velocity, signals[2]);
}

static void notein_assist(NoteObject *, void *, int32_t kind, int32_t index, char *text) {
    write_port_text(notein_ports, count_of(notein_ports), kind, index, text);
}

const ObjectDescription notein_description = {
    notein_ports, count_of(notein_ports), notein_arguments, count_of(notein_arguments), nullptr, nullptr, 0,
    nullptr};

int ctlin_main(void) {
    setup(&ctlin_class, (Method)ctlin_new, (Method)z_dsp_free, static_cast<int32_t>(sizeof(ControllerObject)),
          nullptr, ARG_LIST, ARG_END);
    addmess((Method)ctlin_control, "control", ARG_NUMBER, ARG_NUMBER, ARG_END);
    addmess((Method)ctlin_dsp, "dsp", ARG_HOST, ARG_END);
    addmess((Method)ctlin_assist, "assist", ARG_HOST, ARG_END);
    z_add_signalmethod();
    return 0;
}

int notein_main(void) {
    setup(&notein_class, (Method)notein_new, (Method)z_dsp_free, static_cast<int32_t>(sizeof(NoteObject)),
          nullptr, ARG_END);
    addmess((Method)notein_note, "note", ARG_NUMBER, ARG_NUMBER, ARG_END);
    addmess((Method)notein_dsp, "dsp", ARG_HOST, ARG_END);
    addmess((Method)notein_assist, "assist", ARG_HOST, ARG_END);
    z_add_signalmethod();
    return 0;
}

}  // extern "C"
