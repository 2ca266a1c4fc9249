/*
 * Helpers that stand between the commands and the runtime. Their main work is sorting the
 * runtime's refusals into the two error types by who can mend them: the command line's wording, or
 * a plug-in file on disk. The rest converts durations to frames and vectors and locates folders.
 */
#include "cli/loading.h"


#include <cmath>

#include "cli/errors.h"

namespace tamberlyn::cli {

namespace {

// The name gets joined to a search folder, so a slash or two dots in a row, even in "a..b", rule
// it out.
bool plain_file_name(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos;
}

bool plugin_file_exists(std::string_view name, std::span<const std::filesystem::path> search_path) {
    if (!plain_file_name(name)) return false;
    std::error_code ignored;
    for (const auto &folder : search_path)
        if (std::filesystem::exists(folder / (std::string(name) + ".so"), ignored)) return true;
    return false;
}

}  // namespace

std::vector<std::filesystem::path> search_path_with(std::span<const std::filesystem::path> extra) {
    std::vector<std::filesystem::path> path = default_search_path();
    path.insert(path.end(), extra.begin(), extra.end());
    return path;
}

const ClassInfo &load_class(Runtime &runtime, std::string_view name,
                            std::span<const std::filesystem::path> search_path) {
    try {
        return runtime.load_class(name);
    } catch (const RuntimeError &refused) {
        // The file is looked for only after the runtime has refused, to tell a plug-in that is
        // present but does not load from a name that matches nothing.
        if (plugin_file_exists(name, search_path)) throw Failure(refused.what());
        throw UsageError(refused.what());
    }
}

InstanceId create_instance(Runtime &runtime, std::string_view class_name, std::span<const Value> arguments) {
    try {
        return runtime.create(class_name, arguments);
    } catch (const RuntimeError &refused) {
        throw UsageError(refused.what());
    }
}

std::string check_message_for(const Runtime &runtime, InstanceId id, const Message &message) {
    if (message.inlet >= runtime.inlet_count(id))
        return runtime.class_of(id).name + " has no inlet " + std::to_string(message.inlet) + " (it has " +
               std::to_string(runtime.inlet_count(id)) + ")";
    return Runtime::check_message(runtime.class_of(id), message);
}

std::int64_t frames_in(double seconds, double sampling_rate) {
    const double frames = std::round(seconds * sampling_rate);
    // Far more than any sound file holds, and exact in a double.
    constexpr double most_frames = 9.0e15;
    // Written as a negated comparison so that NaN is refused too, before the cast, which would be
    // undefined for it.
    if (!(frames <= most_frames)) throw UsageError("a duration of " + std::to_string(seconds) + " s is too long");
    return static_cast<std::int64_t>(frames);
}

double last_vector_start(std::int64_t frames, double sampling_rate, int vector_size) {
    // Rounds up, so a partial last vector counts. For 100 frames in vectors of 64 this gives 2,
    // and the last starts at frame 64; for 0 frames it gives 0, hence a start of -64 frames.
    const std::int64_t vectors = (frames + vector_size - 1) / vector_size;
    return static_cast<double>((vectors - 1) * vector_size) / sampling_rate;
}

std::filesystem::path executable_folder() {
    std::error_code error;
    // This link is how Linux names the running program; if it cannot be read, the current folder
    // stands in.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::current_path() : self.parent_path();
}

}  // namespace tamberlyn::cli
