// Messages as the runtime's callers build them: a selector, an inlet and
// arguments. Numbers into an inlet use the selectors "float" and "int";
// "bang" is a bang; any other selector is a named message.
#ifndef TAMBERLYN_HOST_RUNTIME_MESSAGE_H
#define TAMBERLYN_HOST_RUNTIME_MESSAGE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tamberlyn {

// One argument: an int, a float (held as a double) or a symbol.
using Value = std::variant<std::int32_t, double, std::string>;

struct Message {
    std::string selector;
    int inlet = 0;
    std::vector<Value> arguments;

    static Message number_float(int inlet, double value) { return {"float", inlet, {value}}; }
    static Message number_int(int inlet, std::int32_t value) { return {"int", inlet, {value}}; }
    static Message bang(int inlet = 0) { return {"bang", inlet, {}}; }
    static Message named(std::string selector, std::vector<Value> arguments = {}) {
        return {std::move(selector), 0, std::move(arguments)};
    }
};

// Reads a word as a patching host does: "500" is an int, "500.0", "1e3",
// "-0.5" are floats, anything else is a symbol. Ints outside 32 bits are
// floats. Throws std::invalid_argument naming the word for a number too
// large for a double ("1e999").
Value parse_value(std::string_view word);

// Reads "SELECTOR ARG..." or "INLET:NUMBER" (a number into an inlet) or
// "INLET:bang". Throws std::invalid_argument with a reason for an empty text,
// a bad inlet number or a number too large for a double.
Message parse_message(std::string_view text);

// "500", "0.5", "name": the text of a value as parse_value reads it back.
std::string format_value(const Value &value);

}  // namespace tamberlyn

#endif
