/*
 * Turns the host's Values into native calls of plug-in routines. Every routine is kept as a plain
 * Method, so its argument codes, or the helper that is used, decide which function type it is cast
 * back to. shape_of sorts code lists into shapes, check_arguments tests a message's arguments
 * against them, and the calls then pass either atoms or doubles. The calls do not repeat these
 * checks, so check_arguments has to have accepted the arguments first. Number calls go through
 * tables indexed by argument count, because C++ needs the exact signature at compile time.
 */
#include "host/runtime/dispatch.h"

#include <array>
#include <cstdint>
#include <utility>

namespace tamberlyn {

namespace {

bool is_number_code(int code) { return code == ARG_NUMBER || code == ARG_NUMBER_OR_ZERO; }

// Arguments that were left out stay 0.0, and integers are widened to double. A string here would
// make std::get throw, and more codes than MAX_NUMBER_ARGUMENTS would overrun the array;
// check_arguments rules out both.
std::array<double, MAX_NUMBER_ARGUMENTS> numbers_of(const std::vector<int> &codes,
                                                    std::span<const Value> arguments) {
    std::array<double, MAX_NUMBER_ARGUMENTS> numbers{};
    for (std::size_t i = 0; i < codes.size() && i < arguments.size(); ++i) {
        if (auto *integer = std::get_if<std::int32_t>(&arguments[i]))
            numbers[i] = *integer;
        else
            numbers[i] = std::get<double>(arguments[i]);
    }
    return numbers;
}

// The index values matter only for reading `a`; in the type each one just yields another double.
// With indexes 0 and 1, Routine is void *(*)(double, double) and is called with a[0] and a[1].
template <std::size_t... I>
void *create_with(Method create, const double *a, std::index_sequence<I...>) {
    using Routine = void *(*)(decltype((void)I, 0.0)...);
    return reinterpret_cast<Routine>(create)(a[I]...);
}

// As create_with, but the record goes in front of the doubles.
template <std::size_t... I>
void handle_with(Method handler, void *record, const double *a, std::index_sequence<I...>) {
    using Routine = void (*)(void *, decltype((void)I, 0.0)...);
    reinterpret_cast<Routine>(handler)(record, a[I]...);
}

template <std::size_t N>
void *create_numbers(Method create, const double *a) {
    return create_with(create, a, std::make_index_sequence<N>());
}

template <std::size_t N>
void handle_numbers(Method handler, void *record, const double *a) {
    handle_with(handler, record, a, std::make_index_sequence<N>());
}

// One table entry per argument count, so both call kinds stay in step.
template <std::size_t... N>
constexpr auto create_table(std::index_sequence<N...>) {
    // Entry N calls with exactly N doubles, so the position in the table is the argument count.
    return std::array<void *(*)(Method, const double *), sizeof...(N)>{&create_numbers<N>...};
}
template <std::size_t... N>
constexpr auto handle_table(std::index_sequence<N...>) {
    return std::array<void (*)(Method, void *, const double *), sizeof...(N)>{&handle_numbers<N>...};
}
// The extra entry is needed because counts run from 0 up to and including MAX_NUMBER_ARGUMENTS.
constexpr auto create_by_count = create_table(std::make_index_sequence<MAX_NUMBER_ARGUMENTS + 1>());
constexpr auto handle_by_count = handle_table(std::make_index_sequence<MAX_NUMBER_ARGUMENTS + 1>());

}  // namespace

// Symbols are not copied: each atom points into the string held by `arguments`, which must stay
// alive and unchanged while the atoms are in use.
std::vector<Atom> atoms_of(std::span<const Value> arguments) {
    std::vector<Atom> atoms(arguments.size());
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (auto *integer = std::get_if<std::int32_t>(&arguments[i])) {
            atoms[i].type = ATOM_INT;
            atoms[i].value.int_value = *integer;
        } else if (auto *number = std::get_if<double>(&arguments[i])) {
            atoms[i].type = ATOM_FLOAT;
            atoms[i].value.float_value = *number;
        } else {
            atoms[i].type = ATOM_SYMBOL;
            atoms[i].value.symbol = std::get<std::string>(arguments[i]).c_str();
        }
    }
    return atoms;
}

// ARG_LIST and ARG_HOST count only when they stand alone; next to another code they fail the
// number test and the whole list is unsupported.
ArgumentShape shape_of(const std::vector<int> &codes) {
    if (codes.empty()) return ArgumentShape::none;
    if (codes.size() == 1 && codes[0] == ARG_LIST) return ArgumentShape::list;
    if (codes.size() == 1 && codes[0] == ARG_HOST) return ArgumentShape::host;
    // Keeps numbers_of's array and the call tables within bounds.
    if (codes.size() > MAX_NUMBER_ARGUMENTS) return ArgumentShape::unsupported;
    for (int code : codes)
        if (!is_number_code(code)) return ArgumentShape::unsupported;
    return ArgumentShape::numbers;
}

// For the codes ARG_NUMBER, ARG_NUMBER_OR_ZERO, the single argument 5 passes and the routine gets
// 5.0 and 0.0. No arguments gives "needs a number as argument 1", and three give "takes 2
// arguments, got 3". A list accepts anything, strings included.
std::string check_arguments(const std::vector<int> &codes, std::span<const Value> arguments) {
    switch (shape_of(codes)) {
    case ArgumentShape::list: return {};
    case ArgumentShape::host: return "is sent by the host only";
    case ArgumentShape::unsupported: return "has argument codes this host does not support";
    case ArgumentShape::none:
    case ArgumentShape::numbers: break;
    }
    if (arguments.size() > codes.size())
        return "takes " + std::to_string(codes.size()) + " argument" + (codes.size() == 1 ? "" : "s") +
               ", got " + std::to_string(arguments.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i >= arguments.size()) {
            if (codes[i] == ARG_NUMBER) return "needs a number as argument " + std::to_string(i + 1);
            continue;
        }
        if (std::holds_alternative<std::string>(arguments[i]))
            return "argument " + std::to_string(i + 1) + " ('" + echo(std::get<std::string>(arguments[i])) +
                   "') is not a number";
    }
    return {};
}

void *call_create(Method create, const std::vector<int> &codes, std::span<const Value> arguments) {
    if (shape_of(codes) == ArgumentShape::list) {
        // The atoms live only until this call returns, so the creation routine must copy what it
        // wants to keep.
        auto atoms = atoms_of(arguments);
        using Routine = void *(*)(const char *, std::int32_t, Atom *);
        return reinterpret_cast<Routine>(create)(nullptr, static_cast<std::int32_t>(atoms.size()),
                                                 atoms.data());
    }
    auto numbers = numbers_of(codes, arguments);
    // Indexed by the number of codes, not of arguments, so the routine receives every parameter it
    // declares even when optional ones were left out.
    return create_by_count[codes.size()](create, numbers.data());
}

std::array<double, MAX_NUMBER_ARGUMENTS> numbers_for(const std::vector<int> &codes,
                                                     std::span<const Value> arguments) {
    return numbers_of(codes, arguments);
}

// `count` is not checked: it must lie between 0 and MAX_NUMBER_ARGUMENTS and equal the handler's
// number of codes, with at least that many numbers to read.
void call_numbers(Method handler, void *record, const double *numbers, int count) {
    handle_by_count[static_cast<std::size_t>(count)](handler, record, numbers);
}

void call_list(Method handler, void *record, const char *selector, std::int32_t count, const Atom *atoms) {
    using Routine = void (*)(void *, const char *, std::int32_t, Atom *);
    // The handler's type takes a mutable list, so the const is cast away; a handler that writes to
    // its atoms changes the caller's.
    reinterpret_cast<Routine>(handler)(record, selector, count, const_cast<Atom *>(atoms));
}

void call_with_record(Method routine, void *record) { reinterpret_cast<void (*)(void *)>(routine)(record); }

void call_float(Method handler, void *record, double value) {
    reinterpret_cast<void (*)(void *, double)>(handler)(record, value);
}

const char *call_number(Method float_handler, Method int_handler, void *record, double value) {
    if (float_handler) {
        call_float(float_handler, record, value);
    } else if (!int_handler) {
        return "no method for numbers";
    } else if (!(value >= INT32_MIN && value <= INT32_MAX)) {
        return "number out of int range";
    } else {
        call_int(int_handler, record, static_cast<std::int32_t>(value));
    }
    return nullptr;
}

// The value travels as a 32-bit integer, not a double, so the number tables cannot serve here.
void call_int(Method handler, void *record, std::int32_t value) {
    reinterpret_cast<void (*)(void *, std::int32_t)>(handler)(record, value);
}

void call_dsp(Method handler, void *record, SignalRecord **signals, std::int16_t *counts) {
    reinterpret_cast<void (*)(void *, SignalRecord **, std::int16_t *)>(handler)(record, signals, counts);
}

// The handler's type has an extra pointer between the record and the kind, and this host passes
// null for it.
void call_assist(Method handler, void *record, std::int32_t kind, std::int32_t index, char *text) {
    reinterpret_cast<void (*)(void *, void *, std::int32_t, std::int32_t, char *)>(handler)(
        record, nullptr, kind, index, text);
}

}  // namespace tamberlyn
