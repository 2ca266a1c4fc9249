/*
 * Helpers between the command line and the runtime: they load classes, create instances, parse
 * arguments and work out times in frames and vectors. Runtime errors caught here pass through
 * throw_refusal, which sorts them into Failure or UsageError.
 */
#include "host/cli/loading.h"

#include <cmath>

#include "host/cli/errors.h"

namespace tamberlyn::cli {

// Never returns: three kinds become Failure, and the rest leave the switch to become UsageError. A
// new kind without a case would also end as UsageError.
void throw_refusal(const RuntimeError &refused, const std::string &prefix) {
    switch (refused.kind()) {
    case RuntimeErrorKind::failed_to_load:
    case RuntimeErrorKind::re_entry:
    case RuntimeErrorKind::broken_plugin: throw Failure(prefix + refused.what());
    case RuntimeErrorKind::bad_name:
    case RuntimeErrorKind::not_found:
    case RuntimeErrorKind::bad_arguments:
    case RuntimeErrorKind::refused_creation:
    case RuntimeErrorKind::bad_message:
    case RuntimeErrorKind::bad_port:
    case RuntimeErrorKind::graph_cycle:
    case RuntimeErrorKind::bad_setting: break;
    }
    throw UsageError(prefix + refused.what());
}

std::vector<std::filesystem::path> search_path_with(std::span<const std::filesystem::path> extra) {
    std::vector<std::filesystem::path> path = default_search_path();
    path.insert(path.end(), extra.begin(), extra.end());
    return path;
}

const ClassInfo &load_class(Runtime &runtime, std::string_view name) {
    try {
        return runtime.load_class(name);
    } catch (const RuntimeError &refused) {
        // Control cannot run off the end of the function, because throw_refusal throws on every
        // path.
        throw_refusal(refused);
    }
}

InstanceId create_instance(Runtime &runtime, std::string_view class_name, std::span<const Value> arguments) {
    try {
        return runtime.create(class_name, arguments);
    } catch (const RuntimeError &refused) {
        throw_refusal(refused);
    }
}

std::vector<Value> parse_arguments(std::span<const std::string> words) {
    std::vector<Value> arguments;
    for (const auto &word : words) {
        try {
            arguments.push_back(parse_value(word));
        } catch (const std::invalid_argument &bad) {
            throw UsageError(std::string("creation argument ") + bad.what());
        }
    }
    return arguments;
}

// Problems come back as text instead of being thrown. Inlets count from 0, so an object with 2
// takes 0 and 1; a bad inlet leaves `bound` untouched.
std::string bind_message_for(const Runtime &runtime, InstanceId id, const Message &message,
                             BoundMessage &bound) {
    if (message.inlet >= runtime.inlet_count(id))
        return runtime.class_of(id).name + " has no inlet " + std::to_string(message.inlet) + " (it has " +
               std::to_string(runtime.inlet_count(id)) + ")";
    return Runtime::check_message(runtime.class_of(id), message, &bound);
}

std::int64_t frames_in(double seconds, double sampling_rate) {
    const double frames = std::round(seconds * sampling_rate);
    // Far more than any sound file holds, and exact in a double.
    constexpr double most_frames = 9.0e15;
    // Written as a negated comparison so that NaN is refused too, before the cast to an integer.
    if (!(frames <= most_frames))
        throw UsageError("a duration of " + std::to_string(seconds) + " s is too long");
    return static_cast<std::int64_t>(frames);
}

double last_vector_start(std::int64_t frames, double sampling_rate, int vector_size) {
    // Rounds up, so a partly filled vector counts: 100 frames in vectors of 64 make (100 + 63) /
    // 64 = 2 vectors, the last starting at frame 64.
    const std::int64_t vectors = (frames + vector_size - 1) / vector_size;
    return static_cast<double>((vectors - 1) * vector_size) / sampling_rate;
}

bool comes_after_last_vector(double time, std::int64_t frames, double sampling_rate, int vector_size) {
    const std::int64_t vectors = (frames + vector_size - 1) / vector_size;
    // Strictly greater: with 100 frames and vectors of 64, first sample 64 is still in time and 65
    // is too late. With 0 frames the limit is -64, so even sample 0 comes after it.
    return first_sample_at(time, sampling_rate) > (vectors - 1) * vector_size;
}

std::filesystem::path executable_folder() {
    std::error_code error;
    // The error_code overload reports an unreadable link without throwing, and the current folder
    // then stands in.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : self.parent_path();
}

}  // namespace tamberlyn::cli
