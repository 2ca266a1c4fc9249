// What our runtime is sent to stand for an LV2 plug-in's controls, from the
// object's own control table: the reference the LV2 tests compare with.
#ifndef TAMBERLYN_TESTS_LV2_REFERENCE_H
#define TAMBERLYN_TESTS_LV2_REFERENCE_H

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/description.h"
#include "host/runtime/message.h"

namespace tamberlyn::testing {

// The message a control's change from `previous` to `value` stands for; none
// for a trigger that does not rise from 0.
inline std::optional<Message> message_for(const ControlDescription &control, float value, float previous) {
    const std::string selector = control.message;
    if (control.kind == CONTROL_TRIGGER) {
        if (previous != 0.0f || value == 0.0f) return std::nullopt;
        return selector == "bang" ? Message::bang() : Message::named(selector);
    }
    if (selector == "float") return Message::number_float(control.inlet, value);
    if (control.kind == CONTROL_TOGGLE) return Message::named(selector, {value > 0.0f ? 1.0 : 0.0});
    return Message::named(selector, {static_cast<double>(value)});
}

// What the object has after the first activation: every setting (its value
// in `values`, else its default), the rebuilding ones first, since the
// plug-in delivers again what a rebuild reset; each group in table order;
// then the triggers set in `values`.
inline std::vector<Message> activation_messages(const ObjectDescription &description,
                                                const std::map<std::string, float> &values) {
    std::vector<Message> messages;
    for (const int group : {0, 1, 2}) {  // rebuilding settings, the other settings, triggers
        for (int i = 0; i < description.control_count; ++i) {
            const ControlDescription &control = description.controls[i];
            const int of = control.kind == CONTROL_TRIGGER                   ? 2
                           : rebuilds_buffers(&description, control.message) ? 0
                                                                             : 1;
            if (of != group) continue;
            const auto given = values.find(control.symbol);
            const float value = given != values.end() ? given->second : control.default_value;
            if (auto message = message_for(control, value, 0.0f)) messages.push_back(*message);
        }
    }
    return messages;
}

}  // namespace tamberlyn::testing

#endif
