/*
 * Ties each built-in class name to the main routine that sets the class up and, for most of them,
 * to the description of its ports and arguments.
 */
#include "host/builtins/builtins.h"

#include <mutex>

#include "host/builtins/entries.h"
#include "host/runtime/runtime.h"

namespace tamberlyn {

void register_builtins() {
    static std::once_flag registered;
    // Callers on other threads wait until the whole list is registered. If a registration throws,
    // the flag stays unset and the next call starts again from the top.
    std::call_once(registered, [] {
        register_builtin_class("constant~", constant_main, &constant_description);
        register_builtin_class("ramp~", ramp_main, &ramp_description);
        register_builtin_class("sine~", sine_main, &sine_description);
        register_builtin_class("whitenoise~", noise_main, &noise_description);
        register_builtin_class("*~", times_main, &times_description);
        register_builtin_class("+~", plus_main, &plus_description);
        register_builtin_class("phasor~", phasor_main, &phasor_description);
        register_builtin_class("saw~", saw_main, &saw_description);
        register_builtin_class("pulse~", pulse_main, &pulse_description);
        register_builtin_class("line~", line_main, &line_description);
        register_builtin_class("adsr~", adsr_main, &adsr_description);
        // The four signal port classes are registered without a description. Their names come from
        // the constants in builtins.h, which other code can compare against.
        register_builtin_class(sound_reader_class, soundin_main);
        register_builtin_class(sound_writer_class, soundout_main);
        register_builtin_class(live_input_class, adc_main);
        register_builtin_class(live_output_class, dac_main);
        register_builtin_class(controller_class, ctlin_main, &ctlin_description);
        register_builtin_class(note_class, notein_main, &notein_description);
    });
}

}  // namespace tamberlyn
