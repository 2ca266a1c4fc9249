// Calling plug-in routines with the signatures their argument codes imply.
// Internal to the runtime.
#ifndef TAMBERLYN_HOST_RUNTIME_DISPATCH_H
#define TAMBERLYN_HOST_RUNTIME_DISPATCH_H

#include <array>
#include <span>
#include <string>
#include <vector>

#include "host/audio_api.h"
#include "host/runtime/console.h"
#include "host/runtime/message.h"

namespace tamberlyn {

// How a code list passes its arguments.
enum class ArgumentShape { none, numbers, list, host, unsupported };
ArgumentShape shape_of(const std::vector<int> &codes);

// Checks `arguments` against the codes; returns an empty string when they fit,
// else the reason ("missing number argument 1", ...).
std::string check_arguments(const std::vector<int> &codes, std::span<const Value> arguments);

// The arguments must have passed check_arguments.
void *call_create(Method create, const std::vector<int> &codes, std::span<const Value> arguments);
// The doubles a numeric code list passes for arguments that passed
// check_arguments (a missing optional one is 0).
std::array<double, MAX_NUMBER_ARGUMENTS> numbers_for(const std::vector<int> &codes,
                                                     std::span<const Value> arguments);
// A handler of `count` doubles (0 to MAX_NUMBER_ARGUMENTS).
void call_numbers(Method handler, void *record, const double *numbers, int count);
// The atoms of `arguments`, pointing into their strings: valid while the
// values live and stay where they are.
std::vector<Atom> atoms_of(std::span<const Value> arguments);
// A list handler: (record, selector, count, atoms). Handlers read the list
// only; the pointer is not const because the plug-in signature is C's.
void call_list(Method handler, void *record, const char *selector, std::int32_t count, const Atom *atoms);

// A free routine or a bang handler: the record alone.
void call_with_record(Method routine, void *record);
void call_float(Method handler, void *record, double value);
// A number as a host without int messages hands it over: to the float
// handler, else to the int handler if it fits an int. Returns null, or why
// the number was not taken. Allocates nothing.
const char *call_number(Method float_handler, Method int_handler, void *record, double value);
void call_int(Method handler, void *record, std::int32_t value);
void call_dsp(Method handler, void *record, SignalRecord **signals, std::int16_t *counts);
void call_assist(Method handler, void *record, std::int32_t kind, std::int32_t index, char *text);

}  // namespace tamberlyn

#endif
