/*
 * Pairs class names with entry routines and hands them to the runtime. A process-wide flag makes
 * the first call do the work, while calls arriving meanwhile wait until it is done.
 */
#include "builtins/builtins.h"

#include <mutex>

#include "builtins/entries.h"
#include "runtime/runtime.h"

namespace tamberlyn {

void register_builtins() {
    static std::once_flag registered;
    // Should a registration throw, the flag stays unset and the next call starts again from the
    // first class.
    std::call_once(registered, [] {
        register_builtin_class("constant~", constant_main);
        register_builtin_class("ramp~", ramp_main);
        register_builtin_class("sine~", sine_main);
        register_builtin_class("whitenoise~", noise_main);
        register_builtin_class(sound_reader_class, soundin_main);
        register_builtin_class(sound_writer_class, soundout_main);
        register_builtin_class(live_input_class, adc_main);
        register_builtin_class(live_output_class, dac_main);
        register_builtin_class(controller_class, ctlin_main);
        register_builtin_class(note_class, notein_main);
    });
}

}  // namespace tamberlyn
