// Steps shared by the commands: the search path, loading classes and creating
// instances with errors sorted into usage errors and failures, and durations.
#ifndef TAMBERLYN_HOST_CLI_LOADING_H
#define TAMBERLYN_HOST_CLI_LOADING_H

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/runtime/runtime.h"

namespace tamberlyn::cli {

// The runtime's default search path followed by `extra`.
std::vector<std::filesystem::path> search_path_with(std::span<const std::filesystem::path> extra);

// The command line's error for a refusal of the runtime, by its kind:
// a UsageError for what the user can mend in the command or the patch (a
// name, arguments, a message, a port, a cycle, a setting, a refused
// creation), a Failure for the rest (a plug-in that does not load or
// misbehaves). `prefix` goes before the runtime's text.
[[noreturn]] void throw_refusal(const RuntimeError &refused, const std::string &prefix = {});

// Loads the class from the runtime. Throws UsageError for a name the runtime
// refuses or finds nowhere, Failure for a plug-in file that does not load.
const ClassInfo &load_class(Runtime &runtime, std::string_view name);

// Creates an instance of a loaded class; a refused creation is a UsageError.
InstanceId create_instance(Runtime &runtime, std::string_view class_name, std::span<const Value> arguments);

// Creation arguments as typed: parse_value of each; UsageError for a number
// too large for a double.
std::vector<Value> parse_arguments(std::span<const std::string> words);

// Why the instance would refuse the message (a binding it lacks, arguments
// that do not fit, an inlet it does not have), or empty if it would take
// it; then `bound` holds it resolved, ready to schedule.
std::string bind_message_for(const Runtime &runtime, InstanceId id, const Message &message,
                             BoundMessage &bound);

// Frames in `seconds` at `sampling_rate`, rounded; UsageError if too many.
std::int64_t frames_in(double seconds, double sampling_rate);

// Start in seconds of the last vector of a run of `frames` frames (negative
// for an empty run).
double last_vector_start(std::int64_t frames, double sampling_rate, int vector_size);

// Whether a message at `time` comes due after the last vector of such a run
// starts, so that it is never delivered (by the runtime's sample clock).
bool comes_after_last_vector(double time, std::int64_t frames, double sampling_rate, int vector_size);

// The folder holding the running executable.
std::filesystem::path executable_folder();

}  // namespace tamberlyn::cli

#endif
