// The Pd half of the adapter (see adapter.h): the one unit that includes Pd's
// headers. Compiled once per plug-in with TAMBERLYN_PD_CLASS (the class name)
// and TAMBERLYN_PD_SETUP (the setup entry's name).
#include <climits>
#include <string>
#include <vector>

#include "host/pd/adapter.h"

extern "C" {
#include <m_pd.h>
#include <g_canvas.h>
#include <m_imp.h>
}

// The plug-in's entry, linked into the same binary (C++ may not name `main`,
// so it is declared under another name).
extern "C" int plugin_entry(void) __asm__("main");

namespace tamberlyn::pd {

// Pd allocates this by the size given to class_new and runs no constructor, so new_object sets the
// fields itself. Members must stay plain data for that reason.
struct PdObject {
    t_object object;      // Pd's header: must come first
    t_float main_scalar;  // inlet 0's scalar (CLASS_MAINSIGNALIN); unused
    void *instance;       // the contract half's instance; null until set
    t_canvas *canvas;     // where the object lives, for counting connections
};

namespace {

// PdClass is never defined: a PdClass * is Pd's t_class *.
t_class *as_pd(PdClass *pd_class) { return reinterpret_cast<t_class *>(pd_class); }

// Pd's arguments as the contract half reads them. Symbols stay Pd's; other
// atom types (pointers, dollar signs) are passed as their text.
std::vector<Word> words_of(int argc, const t_atom *argv, std::vector<std::string> &texts) {
    std::vector<Word> words(static_cast<std::size_t>(argc > 0 ? argc : 0));
    // Reserving in full keeps the strings from moving as more are added; a move could invalidate
    // the c_str() pointers already stored in words. For the same reason the caller owns texts and
    // must keep it as long as the words.
    texts.reserve(words.size());
    for (int i = 0; i < argc; ++i) {
        const t_atom &atom = argv[i];
        Word &word = words[static_cast<std::size_t>(i)];
        if (atom.a_type == A_FLOAT) {
            word = {nullptr, atom.a_w.w_float};
        } else if (atom.a_type == A_SYMBOL) {
            word = {atom.a_w.w_symbol->s_name, 0.0f};
        } else {
            char text[MAXPDSTRING];
            atom_string(&atom, text, sizeof text);
            texts.emplace_back(text);
            word = {texts.back().c_str(), 0.0f};
        }
    }
    return words;
}

// The texts stay alive until create() has returned. A null result tells Pd that the creation
// failed.
void *new_routine(t_symbol *, int argc, t_atom *argv) {
    std::vector<std::string> texts;
    std::vector<Word> words = words_of(argc, argv, texts);
    return create(argc, words.data());
}

void free_routine(PdObject *x) {
    // The instance is still null when delete_object drops an unfinished object; discard() then
    // frees the rest itself.
    if (x->instance) destroy(x->instance);
}

void float_routine(PdObject *x, t_floatarg value) { number(x->instance, value); }

void bang_routine(PdObject *x) { bang(x->instance); }

// Serves every named message of the class: A_GIMME makes Pd pass the selector along, and the
// contract half finds the binding by it.
void message_routine(PdObject *x, t_symbol *selector, int argc, t_atom *argv) {
    std::vector<std::string> texts;
    std::vector<Word> words = words_of(argc, argv, texts);
    message(x->instance, selector->s_name, argc, words.data());
}

void dsp_routine(PdObject *x, t_signal **sp) {
    // The main signal inlet is included, and Pd orders the signals inlets first, then outlets: two
    // inlets and one outlet give sp[0] to sp[2].
    const int count = obj_nsiginlets(&x->object) + obj_nsigoutlets(&x->object);
    std::vector<SignalView> signals(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        signals[static_cast<std::size_t>(i)] = {sp[i]->s_vec, sp[i]->s_n, sp[i]->s_sr};
    dsp(x->instance, signals.data(), count);
}

}  // namespace

PdClass *new_class(const char *name) {
    t_class *made =
        class_new(gensym(name), reinterpret_cast<t_newmethod>(reinterpret_cast<void (*)(void)>(new_routine)),
                  reinterpret_cast<t_method>(free_routine), sizeof(PdObject), CLASS_DEFAULT, A_GIMME, A_NULL);
    return reinterpret_cast<PdClass *>(made);
}

void add_signal_methods(PdClass *pd_class) {
    // Tells Pd where in the object inlet 0's scalar lies, which turns the left inlet into a signal
    // inlet.
    CLASS_MAINSIGNALIN(as_pd(pd_class), PdObject, main_scalar);
    // A_CANT keeps a "dsp" message typed in a patch from reaching the routine, whose argument must
    // be Pd's signal array.
    class_addmethod(as_pd(pd_class), reinterpret_cast<t_method>(dsp_routine), gensym("dsp"), A_CANT, A_NULL);
}

void add_float_method(PdClass *pd_class) { class_addfloat(as_pd(pd_class), float_routine); }

void add_bang_method(PdClass *pd_class) { class_addbang(as_pd(pd_class), bang_routine); }

void add_message_method(PdClass *pd_class, const char *name) {
    class_addmethod(as_pd(pd_class), reinterpret_cast<t_method>(message_routine), gensym(name), A_GIMME,
                    A_NULL);
}

PdObject *new_object(PdClass *pd_class) {
    auto *x = reinterpret_cast<PdObject *>(pd_new(as_pd(pd_class)));
    if (!x) return nullptr;
    x->instance = nullptr;
    // Has to be asked during creation, while Pd's current canvas is the one receiving the object;
    // count_connections needs it later.
    x->canvas = canvas_getcurrent();
    return x;
}

void delete_object(PdObject *object) { pd_free(&object->object.ob_pd); }

void set_instance(PdObject *object, void *instance) { object->instance = instance; }

float *add_signal_inlet(PdObject *object, float initial) {
    signalinlet_new(&object->object, initial);
    // The newest inlet is the last one, and the main inlet counts as number 0: after the first
    // secondary inlet there are two, so index 1 is looked up.
    return obj_findsignalscalar(&object->object, obj_nsiginlets(&object->object) - 1);
}

void add_signal_outlet(PdObject *object) { outlet_new(&object->object, &s_signal); }

// The text goes through "%s" so that a percent sign in it is printed, not read as a format.
void post_line(const char *text) { post("%s", text); }

void error_line(const PdObject *object, const char *text) { pd_error(object, "%s", text); }

void add_perform(Perform routine, int count, std::intptr_t *words) {
    dsp_addv(reinterpret_cast<t_perfroutine>(routine), count, reinterpret_cast<t_int *>(words));
}

void count_connections(const PdObject *object, int inlets, std::int16_t *counts) {
    // Clearing comes first, so that without a canvas every inlet is reported as unconnected.
    for (int i = 0; i < inlets; ++i) counts[i] = 0;
    if (!object->canvas) return;
    t_linetraverser lines;
    linetraverser_start(&lines, object->canvas);
    while (linetraverser_next(&lines)) {
        // Keeps only lines that end at this object and start at a signal outlet. Two signals and a
        // number box wired to inlet 1 give a count of 2.
        if (lines.tr_ob2 != &object->object || !obj_issignaloutlet(lines.tr_ob, lines.tr_outno)) continue;
        // Pd numbers all inlets here, signal or not. The number serves as an index into counts
        // because the adapter creates signal inlets only.
        const int inlet = lines.tr_inno;
        if (inlet >= 0 && inlet < inlets && counts[inlet] < INT16_MAX) ++counts[inlet];
    }
}

float pd_sampling_rate() { return sys_getsr(); }

int pd_block_size() { return sys_getblksize(); }

}  // namespace tamberlyn::pd

extern "C" __attribute__((visibility("default"))) void TAMBERLYN_PD_SETUP(void) {
    tamberlyn::pd::load_plugin(TAMBERLYN_PD_CLASS, plugin_entry);
}
