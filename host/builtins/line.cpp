// line~ [START]: a signal that moves through segments. "to TARGET MS
// [TARGET MS ...]" runs straight lines, each from where the last ended,
// reaching each TARGET exactly MS milliseconds after the one before;
// "exp TARGET MS [...]" does the same along exponential curves, even steps
// in pitch or level (150 Hz to 3500 Hz sounds as an even sweep), which need
// every value, the start included, of one sign and not 0. A number jumps
// there and drops pending segments; "stop" holds the current value. A new
// list replaces the segments not yet run. At most 32 segments per message.
#include <cmath>

#include "host/builtins/entries.h"
#include "host/audio_api.h"
#include "host/description.h"

namespace {

HostClass *line_class = nullptr;

constexpr int32_t max_segments = 32;

struct LineSegment {
    double target;    // value the segment ends on
    int64_t samples;  // its length; 0 jumps
};

struct LineObject {
    SignalObjectHeader header;
    double current;                      // value of the last sample output; creation argument, default 0
    double step;                         // per sample: an addend (straight) or a factor (exponential)
    int64_t remaining;                   // samples left in the running segment; 0 when between segments
    LineSegment segments[max_segments];  // the list being run
    int32_t segment_count;               // segments in the list
    int32_t next_segment;                // index of the next one to start
    int16_t exponential;                 // nonzero: the list runs along exponential curves
    double sampling_rate;                // Hz, from sys_getsr, then from "dsp"
};

// Starts the next segment of the list, if any; jumps land at once.
void start_segment(LineObject *x) {
    while (x->next_segment < x->segment_count) {
        const LineSegment &segment = x->segments[x->next_segment++];
        if (segment.samples <= 0) {
            x->current = segment.target;
            continue;
        }
        x->remaining = segment.samples;
        x->step = x->exponential
                      ? std::pow(segment.target / x->current, 1.0 / static_cast<double>(segment.samples))
                      : (segment.target - x->current) / static_cast<double>(segment.samples);
        return;
    }
}

const PortDescription line_ports[] = {
    {ASSIST_INLET, PORT_ANY_INDEX, "(float) Jump to value, (to/exp TARGET MS ...) Segments",
     PORT_ROLE_MESSAGES},
    {ASSIST_OUTLET, PORT_ANY_INDEX, "(signal) Line", PORT_ROLE_SIGNAL},
};

const ArgumentDescription line_arguments[] = {
    {"", "START", "", "any", "0", "the value output first"},
    {"float", "VALUE", "", "any", "", "jumps there and drops pending segments"},
    {"to", "TARGET MS ...", "ms for MS", "1 to 32 pairs", "",
     "straight segments, each from where the last ended"},
    {"exp", "TARGET MS ...", "ms for MS", "1 to 32 pairs; values of one sign, not 0", "",
     "exponential segments: even steps in pitch or level"},
    {"stop", "", "", "", "", "holds the current value"},
};

}  // namespace

extern "C" {

static void *line_new(double start) {
    auto *x = static_cast<LineObject *>(newobject(line_class));
    if (x == nullptr) return nullptr;
    z_dsp_setup(&x->header, 1);
    x->current = start;
    x->sampling_rate = sys_getsr();
    outlet_new(x, "signal");
    return x;
}

static DspWord *line_perform(DspWord *w) {
    auto *x = reinterpret_cast<LineObject *>(w[1]);
    auto *out = reinterpret_cast<float *>(w[2]);
    const auto n = static_cast<int32_t>(w[3]);
    if (x->header.disabled) return w + 4;
    for (int32_t i = 0; i < n; ++i) {
        if (x->remaining == 0) start_segment(x);
        if (x->remaining > 0) {
            // The last step lands on the target itself, free of rounding drift.
            const double target = x->segments[x->next_segment - 1].target;
            x->current =
                --x->remaining == 0 ? target : (x->exponential ? x->current * x->step : x->current + x->step);
        }
        out[i] = static_cast<float>(x->current);
    }
    return w + 4;
}

static void line_dsp(LineObject *x, SignalRecord **signals, int16_t *) {
    x->sampling_rate = signals[1]->sampling_rate;
    dsp_add(line_perform, 3, reinterpret_cast<DspWord>(x), reinterpret_cast<DspWord>(signals[1]->samples),
            static_cast<DspWord>(signals[1]->vector_size));
}

static void line_float(LineObject *x, double value) {
    x->current = value;
    x->remaining = 0;
    x->segment_count = 0;
    x->next_segment = 0;
}

static void line_stop(LineObject *x) { line_float(x, x->current); }

// Reads TARGET MS pairs into the segment list; on a bad list reports it and
// keeps the old one.
static void line_segments(LineObject *x, const char *selector, int32_t count, Atom *list, bool exponential) {
    if (count < 2 || count % 2 != 0 || count > 2 * max_segments) {
        error("line~: %s takes 1 to %d pairs of TARGET MS", selector, max_segments);
        return;
    }
    LineSegment segments[max_segments];
    double from = x->current;
    for (int32_t i = 0; i < count / 2; ++i) {
        const double target = atom_getfloatarg(2 * i, count, list);
        const double samples =
            std::round(atom_getfloatarg(2 * i + 1, count, list) * x->sampling_rate / 1000.0);
        if (exponential && !(from * target > 0.0 && std::isfinite(from * target))) {
            error("line~: exp needs values of one sign and not 0: %g to %g", from, target);
            return;
        }
        // A time under half a sample, or one too large to count (or NaN), is a jump.
        segments[i] = {target, samples >= 1.0 && samples < 9.0e18 ? static_cast<int64_t>(samples) : 0};
        from = target;
    }
    for (int32_t i = 0; i < count / 2; ++i) x->segments[i] = segments[i];
    x->segment_count = count / 2;
    x->next_segment = 0;
    x->remaining = 0;
    x->exponential = exponential ? 1 : 0;
}

static void line_to(LineObject *x, const char *selector, int32_t count, Atom *list) {
    line_segments(x, selector, count, list, false);
}

static void line_exp(LineObject *x, const char *selector, int32_t count, Atom *list) {
    line_segments(x, selector, count, list, true);
}

static void line_assist(LineObject *, void *, int32_t kind, int32_t index, char *text) {
    write_port_text(line_ports, sizeof line_ports / sizeof line_ports[0],
                    kind == ASSIST_OUTLET ? ASSIST_OUTLET : ASSIST_INLET, index, text);
}

const ObjectDescription line_description = {
    line_ports,
    static_cast<int32_t>(sizeof line_ports / sizeof line_ports[0]),
    line_arguments,
    static_cast<int32_t>(sizeof line_arguments / sizeof line_arguments[0]),
    nullptr,
    nullptr,
    0,
    nullptr};

int line_main(void) {
    setup(&line_class, (Method)line_new, (Method)z_dsp_free, static_cast<int32_t>(sizeof(LineObject)),
          nullptr, ARG_NUMBER_OR_ZERO, ARG_END);
    addmess((Method)line_dsp, "dsp", ARG_HOST, ARG_END);
    addmess((Method)line_assist, "assist", ARG_HOST, ARG_END);
    addmess((Method)line_to, "to", ARG_LIST, ARG_END);
    addmess((Method)line_exp, "exp", ARG_LIST, ARG_END);
    addmess((Method)line_stop, "stop", ARG_END);
    addfloat((Method)line_float);
    z_add_signalmethod();
    return 0;
}

}  // extern "C"
