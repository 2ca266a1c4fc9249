// Steps shared by the commands: the search path, loading classes and creating
// instances with errors sorted into usage errors and failures, and durations.
#ifndef TAMBERLYN_CLI_LOADING_H
#define TAMBERLYN_CLI_LOADING_H

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/runtime.h"

namespace tamberlyn::cli {

// The runtime's default search path followed by `extra`.
std::vector<std::filesystem::path> search_path_with(std::span<const std::filesystem::path> extra);

// Loads the class from the runtime, whose search path is `search_path`.
// Throws UsageError for a name the runtime refuses or finds nowhere, Failure
// for a plug-in file that exists but does not load.
const ClassInfo &load_class(Runtime &runtime, std::string_view name,
                            std::span<const std::filesystem::path> search_path);

// Creates an instance of a loaded class; a refused creation is a UsageError.
InstanceId create_instance(Runtime &runtime, std::string_view class_name, std::span<const Value> arguments);

// Why the instance would refuse the message (a binding it lacks, arguments
// that do not fit, an inlet it does not have), or empty if it would take it.
std::string check_message_for(const Runtime &runtime, InstanceId id, const Message &message);

// Frames in `seconds` at `sampling_rate`, rounded; UsageError if too many.
std::int64_t frames_in(double seconds, double sampling_rate);

// Start in seconds of the last vector of a run of `frames` frames: a message
// timed after it is never delivered (negative for an empty run).
double last_vector_start(std::int64_t frames, double sampling_rate, int vector_size);

// The folder holding the running executable.
std::filesystem::path executable_folder();

}  // namespace tamberlyn::cli

#endif
